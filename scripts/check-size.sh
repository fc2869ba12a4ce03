#!/usr/bin/env bash
# Reports what has grown past the house's sizes, over every C++ file of the repository (fuzz/corpus/ aside):
#   - a file of more than 500 lines;
#   - a function (also a TEST or TEST_F) whose body holds more than 60 lines between its braces.
# With the checked-in .clang-format a function's body, at namespace scope or in a class body, opens with "{"
# alone on its line and closes with "}" at the same indentation, which is all this looks at. A function that is a table is exempt when the line right before
# its signature (before a "template" line, if it has one) is the comment
#   // size: table
# Only reports: names every file and function over its size, then exits with status 1 if there was one.
# scripts/check-house.sh runs it, and so does CI through it.
#   scripts/check-size.sh
set -euo pipefail
cd "$(dirname "$0")/.."

readonly max_file_lines=500
readonly max_body_lines=60

if git rev-parse --is-inside-work-tree > /dev/null 2>&1; then
    # Tracked files and new ones not yet added, without what .gitignore leaves out (the build folders).
    mapfile -t sources < <(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h' ':!fuzz/corpus' |
        sort -u)
else
    mapfile -t sources < <(find . \( -path './build*' -o -path './.git' -o -path './fuzz/corpus' \) -prune -o \
        -type f \( -name '*.cpp' -o -name '*.h' \) -print | sed 's|^\./||' | sort)
fi
present=()
for file in "${sources[@]}"; do
    [ -f "$file" ] && present+=("$file") # a file deleted in the work tree may still be in the index
done
if [ ${#present[@]} -eq 0 ]; then
    echo "check-size.sh: no C++ files found" >&2
    exit 1
fi

mapfile -t long_files < <(for file in "${present[@]}"; do
    lines=$(wc -l < "$file")
    [ "$lines" -gt "$max_file_lines" ] && echo "$file: $lines lines"
done)

# FILE:LINE: SIGNATURE: N lines, LINE being where the signature starts.
mapfile -t long_functions < <(awk -v limit="$max_body_lines" '
    function indentOf(line) { match(line, /^[[:space:]]*/); return RLENGTH }
    FNR == 1 { open = 0 }
    { text[FNR] = $0 }
    # Only a function body opens with a brace alone on its line, at any depth (a class body, a namespace,
    # a control statement and a lambda open theirs on the line they begin). Inside a body nothing opens
    # another: a local class or a bare block counts to the function that holds it.
    /^[[:space:]]*\{[[:space:]]*$/ && !open {
        open = FNR
        depth = indentOf($0)
        # The signature: the lines up to the brace that continue it (indented deeper) and a template line.
        start = FNR - 1
        while (start > 1 && indentOf(text[start]) > depth) start--
        if (start > 1 && text[start - 1] ~ /^[[:space:]]*template[[:space:]]*</ && indentOf(text[start - 1]) == depth)
            start--
        signature = text[start]
        sub(/^[[:space:]]*/, "", signature)
        exempt = start > 1 && text[start - 1] ~ /^[[:space:]]*\/\/ size: table[[:space:]]*$/
        next
    }
    /^[[:space:]]*\}/ && open && indentOf($0) == depth {
        body = FNR - open - 1
        if (body > limit && !exempt) {
            sub(/[[:space:]]*$/, "", signature)
            if (length(signature) > 100) signature = substr(signature, 1, 97) "..."
            printf "%s:%d: %s: %d lines\n", FILENAME, start, signature, body
        }
        open = 0
    }
' "${present[@]}")

status=0
if [ ${#long_files[@]} -gt 0 ]; then
    echo "files over $max_file_lines lines:"
    printf '  %s\n' "${long_files[@]}"
    status=1
fi
if [ ${#long_functions[@]} -gt 0 ]; then
    echo "function bodies over $max_body_lines lines (a table may be marked \"// size: table\"):"
    printf '  %s\n' "${long_functions[@]}"
    status=1
fi
[ "$status" -eq 0 ] && echo "size ok: ${#present[@]} C++ files, none over $max_file_lines lines, no function body over $max_body_lines"
exit "$status"
