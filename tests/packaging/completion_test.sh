#!/usr/bin/env bash
# Completes command lines with the bash completion of vezo and vezo-drive and checks what it
# offers against the programs' own --help: every command, every option of every command, option
# values and file arguments.
#
#   completion_test.sh COMPLETION_SCRIPT VEZO VEZO_DRIVE
set -uo pipefail
script=$(realpath "$1") vezo=$(realpath "$2") drive=$(realpath "$3")

# shellcheck source=/dev/null
source /usr/share/bash-completion/bash_completion
# shellcheck source=/dev/null
source "$script"

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# Prints what the completion offers for a command line, with the cursor at its end.
offered() {
    local function=$1 line=$2
    COMP_LINE=$line
    COMP_POINT=${#line}
    read -ra COMP_WORDS <<<"$line"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    "$function"
    printf '%s\n' "${COMPREPLY[@]}"
}

# Checks that the completion of the line offers every one of the words (and, with --only, nothing
# else).
expect() {
    local only=0
    [[ $1 == --only ]] && { only=1; shift; }
    local function=$1 line=$2
    shift 2
    local got word
    got=$(offered "$function" "$line")
    for word in "$@"; do
        grep -qxF -- "$word" <<<"$got" || fail "'$line' does not offer '$word' (offers: ${got//$'\n'/ })"
    done
    if ((only)) && [[ $(grep -c . <<<"$got") -ne $# ]]; then
        fail "'$line' offers '${got//$'\n'/ }', expected only '$*'"
    fi
}

# The options a help text lists at the start of its lines ("  --name", "  -x, --name").
listed_options() {
    grep -oE -- '^[[:space:]]+(-[[:alnum:]], )?--[a-z0-9-]+' | grep -oE -- '--[a-z0-9-]+$'
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir folder
touch "a file.txt" notes.md

help=$("$vezo" --help)
mapfile -t commands < <(sed -n '/^Commands:/,/^$/p' <<<"$help" | grep -E '^  [a-z]' | awk '{print $1}')
expect _vezo "$vezo " upload login logout recent status "${commands[@]}"
mapfile -t global < <(listed_options <<<"$help")
expect _vezo "$vezo --" --help --version "${global[@]}"

for command in "${commands[@]}"; do
    mapfile -t options < <(
        "$vezo" "$command" --help 2>/dev/null | listed_options
        grep -E "^  $command( |$)" <<<"$help" | grep -oE -- '--[a-z0-9-]+'
    )
    expect _vezo "$vezo $command --" --help "${options[@]}"
done
expect _vezo "$vezo login --" --password-stdin
expect _vezo "$vezo upload " "a file.txt" notes.md folder
expect --only _vezo "$vezo logout "

mapfile -t drive_options < <("$drive" --help | listed_options)
expect _vezo_drive "$drive --" --help --version --password-file --data --store "${drive_options[@]}"
expect --only _vezo_drive "$drive --store " local s3
expect _vezo_drive "$drive --password-file " "a file.txt" notes.md folder
expect --only _vezo_drive "$drive --data " folder
expect --only _vezo_drive "$drive --listen "

if ((failures)); then
    echo "$failures completion check(s) failed" >&2
    exit 1
fi
echo "bash completion: every command and option of the programs' help is offered"
