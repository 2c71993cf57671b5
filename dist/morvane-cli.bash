# Bash completion for morvane-cli: its commands, their options and option values, and PCA files
# where a command expects one. Installed as bash-completion's morvane-cli completion.

# The arguments of each command, one word per positional argument: pca (a PCA file), number,
# picture, dir, or a kind ending in "..." that repeats to the end.
_morvane_cli_arguments() {
    case $1 in
    info | check) echo pca ;;
    recode) echo pca pca ;;
    export) echo pca dir ;;
    replace) echo pca number picture pca ;;
    pack) echo pca picture... ;;
    esac
}

_morvane_cli_options() {
    case $1 in
    info) echo --json ;;
    recode | replace | pack) echo --raw ;;
    esac
}

_morvane_cli() {
    local cur prev words cword
    _init_completion || return

    if ((cword == 1)); then
        mapfile -t COMPREPLY < <(compgen -W \
            'info check recode export replace pack --help --version' -- "$cur")
        return
    fi
    local command=${words[1]}
    local kinds
    read -ra kinds <<<"$(_morvane_cli_arguments "$command")"
    ((${#kinds[@]} > 0)) || return

    local ended=false position=0 i
    for ((i = 2; i < cword; i++)); do
        if ! $ended && [[ ${words[i]} == -- ]]; then
            ended=true
        elif $ended || [[ ${words[i]} != -?* ]]; then
            ((position++))
        fi
    done
    if ! $ended && [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$(_morvane_cli_options "$command") --help --" \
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
    dir) _filedir -d ;;
    picture) _filedir ;;
    esac
}

complete -F _morvane_cli morvane-cli
