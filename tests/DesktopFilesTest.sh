#!/usr/bin/env bash
# Checks of the files a desktop install adds to the programs, run by CTest:
#   DesktopFilesTest.sh version PROGRAM EXPECTED    `PROGRAM --version` prints EXPECTED, without
#                                                  a display
#   DesktopFilesTest.sh nodisplay PROGRAM            without a display, `PROGRAM --help` prints
#                                                  its usage and PROGRAM alone fails in one line
#   DesktopFilesTest.sh man PAGE.1                 man renders PAGE.1 without a warning
#   DesktopFilesTest.sh covers CLI PAGE.scd        the man page names every command and option
#                                                  that CLI's help lists, each option on the
#                                                  line of every command that takes it
#   DesktopFilesTest.sh completion CLI SCRIPT      the completion offers those commands and
#                                                  options, and PCA files where one is expected
set -uo pipefail

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The commands of `CLI --help` (the first word of its indented lines), one a line; none is a
# failure, so that a broken CLI cannot pass for one without commands.
commands_of() {
    local list
    list=$("$1" --help | sed -n 's/^  \([a-z][a-z-]*\).*/\1/p')
    [ -n "$list" ] || fail "$1 --help lists no commands"
    echo "$list"
}

# The options of `CLI COMMAND --help`, one a line.
options_of() {
    "$1" "$2" --help | sed -n 's/^  \(--[a-z-]*\).*/\1/p'
}

check_version() {
    local output status
    output=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$1" --version 2>&1)
    status=$?
    [ "$status" -eq 0 ] || fail "$1 --version exited with $status: $output"
    [ "$output" = "$2" ] || fail "$1 --version printed '$output', expected '$2'"
}

check_nodisplay() {
    local output status
    output=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$1" --help 2>&1)
    status=$?
    [ "$status" -eq 0 ] || fail "$1 --help exited with $status: $output"
    [[ $output == "usage: $(basename "$1") "* ]] || fail "$1 --help printed '$output'"
    output=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$1" 2>&1 </dev/null)
    status=$?
    [ "$status" -eq 1 ] || fail "$1 without a display exited with $status: $output"
    [[ $output == "$(basename "$1"): "* && $output != *$'\n'* ]] ||
        fail "$1 without a display printed '$output', not one line"
}

check_man() {
    local errors text
    errors=$(mktemp)
    text=$(MANWIDTH=80 man --warnings -l "$1" 2>"$errors") || fail "man -l $1 failed: $(cat "$errors")"
    if [ -s "$errors" ]; then
        cat "$errors" >&2
        rm -f "$errors"
        fail "man reports warnings for $1"
    fi
    rm -f "$errors"
    grep -q '^EXIT STATUS' <<<"$text" || fail "$1 has no EXIT STATUS section"
}

check_covers() {
    local cli=$1 page=$2 missing=() commands command option
    commands=$(commands_of "$cli") || exit 1
    for command in $commands; do
        grep -q "^\*$command\*" "$page" || missing+=("command $command")
        for option in $(options_of "$cli" "$command"); do
            grep -q -- "^\*$option\*" "$page" || missing+=("option $option of $command")
            # The command's own line in COMMANDS shows every option it takes, as its usage does.
            [ "$option" = --help ] || grep "^\*$command\*" "$page" | grep -q -- "\*$option\*" ||
                missing+=("option $option on the line of $command")
        done
    done
    grep -q '^\*--version\*' "$page" || missing+=("option --version")
    # Each command's line in COMMANDS is its usage line, in bold and italics.
    local usage plain
    plain=$(sed 's/[*_]//g' "$page")
    while IFS= read -r usage; do
        grep -q -x -F -- "$usage" <<<"$plain" || missing+=("the usage line '$usage'")
    done < <("$cli" --help | sed -n 's/^  \([a-z].*\)/\1/p')
    [ ${#missing[@]} -eq 0 ] ||
        fail "$page does not describe: ${missing[*]} (a line starting *NAME* in COMMANDS or OPTIONS)"
}

check_completion() {
    local cli script
    cli=$(realpath "$1") && script=$(realpath "$2") || fail "no such file: $1 or $2"
    # shellcheck disable=SC1091
    source /usr/share/bash-completion/bash_completion || fail "bash-completion is not installed"
    # shellcheck disable=SC1090
    source "$script"
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    cd "$work" || fail "cannot enter $work"
    touch a.pca B.PCA notes.txt film.gif
    mkdir frames

    # Prints the candidates for the command line $1 (completing its last word), sorted, on one line.
    complete_line() {
        local -a COMP_WORDS COMPREPLY=()
        local COMP_LINE=$1 COMP_POINT=${#1} COMP_CWORD
        read -ra COMP_WORDS <<<"$1"
        [[ $1 == *' ' ]] && COMP_WORDS+=("")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        _morvane_cli morvane-cli "${COMP_WORDS[-1]}" "${COMP_WORDS[-2]}"
        printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' '
    }
    expect() {
        local got
        got=$(complete_line "$1")
        [ "$got" = "$2" ] || fail "completing '$1': got '$got', expected '$2' (see $script)"
    }

    local commands sorted command options
    commands=$(commands_of "$cli") || exit 1
    sorted=$(printf '%s\n' $commands help --help -h --version | sort | tr '\n' ' ')
    expect "morvane-cli " "$sorted"
    for command in $commands; do
        options=$( (options_of "$cli" "$command" && printf '%s\n' -h --) | sort -u | tr '\n' ' ')
        expect "morvane-cli $command -" "$options"
    done
    local pca="B.PCA a.pca frames " any="B.PCA a.pca film.gif frames notes.txt "
    expect "morvane-cli info " "$pca"
    expect "morvane-cli recode --raw a.pca " "$pca"
    expect "morvane-cli export a.pca " "frames "
    expect "morvane-cli export --format " "bmp png "
    expect "morvane-cli export --format png a.pca " "frames "
    expect "morvane-cli export --format=png a.pca " "frames "
    expect "morvane-cli animate --fps 5 " "$pca"
    expect "morvane-cli animate --fps 5 a.pca " "film.gif frames "
    expect "morvane-cli animate --loop " " "
    expect "morvane-cli replace a.pca 2 " "$any"
    expect "morvane-cli replace a.pca 2 logo.bmp " "$pca"
    expect "morvane-cli replace a.pca 2 logo.bmp out.pca " " "
    expect "morvane-cli pack out.pca one.bmp " "$any"
    expect "morvane-cli check -- " "$pca"
    expect "morvane-cli help re" "recode replace "
}

case "${1:-}" in
version) check_version "$2" "$3" ;;
nodisplay) check_nodisplay "$2" ;;
man) check_man "$2" ;;
covers) check_covers "$2" "$3" ;;
completion) check_completion "$2" "$3" ;;
*) fail "usage: DesktopFilesTest.sh version|nodisplay|man|covers|completion ARGUMENTS" ;;
esac
