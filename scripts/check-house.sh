#!/usr/bin/env bash
# Checks that keep the house as it is, over every C++ file of the repository:
#   - clang-format (the checked-in .clang-format) would change nothing;
#   - no file outside window/, tests/window/ and the qt/ folders includes a Qt header, so the engine and
#     the batch command build without Qt;
#   - nothing in platform/ includes conversion/, sourcelist/, window/ or cli/: the arrows point one way.
# Names every offending file, then exits with status 1 if there was one. Warnings as errors are the
# build's part (KELVOR_WERROR, on in scripts/build.sh).
#   scripts/check-house.sh
set -euo pipefail
cd "$(dirname "$0")/.."

if git rev-parse --is-inside-work-tree > /dev/null 2>&1; then
    # Tracked files and new ones not yet added, without what .gitignore leaves out (the build folders).
    mapfile -t sources < <(git ls-files --cached --others --exclude-standard -- \
        '*.cpp' '*.h' '*.hpp' '*.cc' '*.cxx' | sort -u)
else
    mapfile -t sources < <(find . -path './build*' -prune -o -path './.git' -prune -o -type f \
        \( -name '*.cpp' -o -name '*.h' -o -name '*.hpp' -o -name '*.cc' -o -name '*.cxx' \) -print |
        sed 's|^\./||' | sort)
fi
if [ ${#sources[@]} -eq 0 ]; then
    echo "check-house.sh: no C++ files found" >&2
    exit 1
fi
command -v clang-format > /dev/null || { echo "check-house.sh: clang-format is missing (scripts/setup.sh)" >&2; exit 1; }

status=0

present=()
for file in "${sources[@]}"; do
    [ -f "$file" ] && present+=("$file") # a file deleted in the work tree may still be in the index
done
sources=("${present[@]}")

# One run over every file; each place it would change is reported as FILE:LINE:COL: error: ...
unformatted=()
mapfile -t unformatted < <(clang-format --dry-run --Werror "${sources[@]}" 2>&1 |
    awk -F: '/: error: code should be clang-formatted/ { print $1 }' | sort -u)
if [ ${#unformatted[@]} -gt 0 ]; then
    echo "not formatted as .clang-format says (clang-format -i FILE):"
    printf '  %s\n' "${unformatted[@]}"
    status=1
fi

# The forms a Qt header is included by: <QWidget>, <QtWidgets/QWidget>, <qglobal.h>, and the headers uic
# generates (ui_Unit1.h).
qt_include='^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](Qt[A-Za-z]*/|Q[A-Za-z0-9_]*[>"]|q[a-z0-9_]*\.h>|ui_[A-Za-z0-9_]*\.h[>"])'
qt_allowed='^(window|tests/window)/|(^|/)qt/'
qt_offenders=()
for file in "${sources[@]}"; do
    [[ $file =~ $qt_allowed ]] && continue
    while IFS= read -r line; do
        qt_offenders+=("$file:$line")
    done < <(grep -nE "$qt_include" "$file" || true)
done
if [ ${#qt_offenders[@]} -gt 0 ]; then
    echo "Qt included outside window/, tests/window/ and the qt/ folders:"
    printf '  %s\n' "${qt_offenders[@]}"
    status=1
fi

upward_include='^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](\.\./)*(conversion|sourcelist|window|cli)/'
upward_offenders=()
for file in "${sources[@]}"; do
    [[ $file == platform/* ]] || continue
    while IFS= read -r line; do
        upward_offenders+=("$file:$line")
    done < <(grep -nE "$upward_include" "$file" || true)
done
if [ ${#upward_offenders[@]} -gt 0 ]; then
    echo "platform/ includes a folder that builds on it (conversion/, sourcelist/, window/, cli/):"
    printf '  %s\n' "${upward_offenders[@]}"
    status=1
fi

[ "$status" -eq 0 ] && echo "house ok: ${#sources[@]} C++ files formatted, Qt and platform/ includes in place"
exit "$status"
