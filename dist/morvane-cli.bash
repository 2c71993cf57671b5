# Bash completion for morvane-cli: its commands, their options and option values, and PCA files
# where a command expects one. Installed as bash-completion's morvane-cli completion.

# The arguments of each command, one word per positional argument: pca (a PCA file), number,
# picture, dir, animation (a .gif, .webp or .png file), or a kind ending in "..." that repeats
# to the end.
_morvane_cli_arguments() {
    case $1 in
    info | check) echo pca ;;
    recode) echo pca pca ;;
    export) echo pca dir ;;
    animate) echo pca animation ;;
    replace) echo pca number picture pca ;;
    pack) echo pca picture... ;;
    esac
}

_morvane_cli_options() {
    case $1 in
    info) echo --json ;;
    recode) echo --raw --max-memory ;;
    replace) echo --raw --size --fit --scaler --background --dither --max-memory ;;
    pack) echo --raw --size --fit --scaler --background --dither --fps --start --duration --max-memory ;;
    export) echo --format --max-memory ;;
    animate) echo --fps --scale --loop --max-memory ;;
    esac
}

# The words an option's value can be; "-" for a free value (a number); nothing for a flag.
_morvane_cli_values() {
    case $1 in
    --format) echo bmp png ;;
    --fit) echo contain cover stretch ;;
    --scaler) echo smooth nearest ;;
    --dither) echo none ordered diffusion ;;
    --fps | --scale | --loop | --size | --background | --max-memory | --start | --duration) echo - ;;
    esac
}

_morvane_cli() {
    local cur prev words cword
    _init_completion -n = || return

    local commands='info check recode export animate replace pack'
    if ((cword == 1)); then
        mapfile -t COMPREPLY < <(compgen -W "$commands help --help -h --version" -- "$cur")
        return
    fi
    local command=${words[1]}
    if [[ $command == help ]]; then
        ((cword == 2)) && mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$cur")
        return
    fi
    local kinds
    read -ra kinds <<<"$(_morvane_cli_arguments "$command")"
    ((${#kinds[@]} > 0)) || return

    # Count the positional arguments before the cursor; a value given apart belongs to its option.
    local ended=false position=0 i values
    for ((i = 2; i < cword; i++)); do
        if $ended || [[ ${words[i]} != -?* ]]; then
            ((position++))
        elif [[ ${words[i]} == -- ]]; then
            ended=true
        elif [[ -n $(_morvane_cli_values "${words[i]}") ]]; then
            ((i++))
        fi
    done
    if ! $ended && [[ $prev == --* ]]; then
        values=$(_morvane_cli_values "$prev")
        if [[ -n $values ]]; then
            [[ $values != - ]] && mapfile -t COMPREPLY < <(compgen -W "$values" -- "$cur")
            return
        fi
    fi
    if ! $ended && [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$(_morvane_cli_options "$command") --help -h --" \
            -- "$cur")
        return
    fi

    local kind=${kinds[-1]}
    if ((position < ${#kinds[@]})); then
        kind=${kinds[position]}
    elif [[ $kind != *... ]]; then
        return
    fi
    case ${kind%...} in
    pca) _filedir '@(pca|PCA)' ;;
    animation) _filedir '@(gif|GIF|webp|WEBP|png|PNG)' ;;
    dir) _filedir -d ;;
    picture) _filedir ;;
    esac
}

complete -F _morvane_cli morvane-cli
