#!/usr/bin/env bash
# The bash completion of kelvor-convert, asked as bash asks it: COMP_WORDS and COMP_CWORD set, the
# completion function called, COMPREPLY read.
#   tests/cli/BashCompletionTest.sh COMPLETION_FILE KELVOR_CONVERT
set -u
completion=$(realpath "$1")
tool=$(realpath "$2")
# shellcheck source=/dev/null
source "$completion"
complete -p kelvor-convert > /dev/null || { echo "the file does not register a completion" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir out1 out2 'scans dir' sub.bmp
touch outfile.bmp notes.txt SCAN.BMP a.bmp ./-x.bmp

failures=0
# check EXPECTED WORD...: the completions of the last WORD, sorted and joined by "|", are EXPECTED. The
# words are given as bash splits them, "=" apart.
check() {
    local expected=$1
    shift
    COMP_WORDS=(kelvor-convert "$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _kelvor_convert
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd '|')
    if [[ $got != "$expected" ]]; then
        echo "completing '$*': expected '$expected', got '$got'" >&2
        failures=$((failures + 1))
    fi
}

# Options.
check '--trash' --tr
check '--delete-sources' --de
check '--keep-dates|--keep-density|--keep-going|--keep-icc' --keep
check '-0' -0
# A folder, and only a folder, after -o.
check 'out1|out2' -o ou
check 'out1|out2' --output = ou
check 'out1|out2|scans dir|sub.bmp' -o ''
# The values of --sample.
check '1x1|2x1|2x2' --sample ''
check '2x1|2x2' --sample = 2
check '' -q ''
# A file after --log, --manifest and --files-from; nothing after a number of seconds.
check 'notes.txt' --manifest = no
check '' --poll ''
# Sources: folders and bitmaps in any letter case; after "--" also a name that begins with "-".
check '-x.bmp|SCAN.BMP|a.bmp|out1|out2|outfile.bmp|scans dir|sub.bmp' -o out1 ''
check 'scans dir' -o out1 sc
check '-x.bmp' -o out1 -- -

# Every long option that --help names is offered.
mapfile -t helped < <("$tool" --help | grep -oE '^(  -[0-9a-zA-Z], |      )--[a-z0-9-]+' | grep -oE -- '--[a-z0-9-]+$')
[[ ${#helped[@]} -gt 20 ]] || { echo "--help names only ${#helped[@]} long options" >&2; failures=$((failures + 1)); }
COMP_WORDS=(kelvor-convert --)
COMP_CWORD=1
COMPREPLY=()
_kelvor_convert
for option in "${helped[@]}"; do
    [[ " ${COMPREPLY[*]} " == *" $option "* ]] || { echo "not offered: $option" >&2; failures=$((failures + 1)); }
done

[[ $failures -eq 0 ]] && echo "bash completion ok"
exit $((failures > 0))
