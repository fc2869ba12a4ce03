#!/usr/bin/env bash
# Checks that keep the house as it is, over every C++ file of the repository:
#   - clang-format (the checked-in .clang-format) would change nothing;
#   - no file outside window/, tests/window/ and the qt/ folders includes a Qt header, so the engine and
#     the batch command build without Qt;
#   - the arrows point one way: platform/ includes none of the other rooms, jpeg/ only platform/, bitmap/
#     only jpeg/ and platform/, and none of them conversion/, sourcelist/, window/ or cli/;
#   - no file of platform/ includes a libjpeg header: the encoder is jpeg/'s;
#   - no file outside platform/ (tests/, bench/ and fuzz/ aside) calls the system's file, folder, descriptor,
#     inotify, statfs, terminal or signal functions itself: platform/ names what each call does and keeps
#     its errno;
#   - no file over 500 lines and no function body over 60 outside a marked table (scripts/check-size.sh).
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

# Reports the lines under the heading $1; notes the failure.
report() {
    local heading=$1
    shift
    [ $# -eq 0 ] && return
    echo "$heading"
    printf '  %s\n' "$@"
    status=1
}

present=()
for file in "${sources[@]}"; do
    [ -f "$file" ] && present+=("$file") # a file deleted in the work tree may still be in the index
done
sources=("${present[@]}")

# One run over every file; each place it would change is reported as FILE:LINE:COL: error: ...
mapfile -t unformatted < <(clang-format --dry-run --Werror "${sources[@]}" 2>&1 |
    awk -F: '/: error: code should be clang-formatted/ { print $1 }' | sort -u)
report "not formatted as .clang-format says (clang-format -i FILE):" "${unformatted[@]}"

# Prints FILE:LINE:TEXT for every line that matches the pattern $1 in a file of sources whose path
# matches $2 and does not match $3 (bash regular expressions; an empty $3 excludes nothing).
matching_includes() {
    local file
    for file in "${sources[@]}"; do
        [[ $file =~ $2 ]] || continue
        [[ -n $3 && $file =~ $3 ]] && continue
        grep -HnE "$1" "$file" || true
    done
}

include='^[[:space:]]*#[[:space:]]*include[[:space:]]*'
# The forms a Qt header is included by: <QWidget>, <QtWidgets/QWidget>, <qglobal.h>, and the headers uic
# generates (ui_Unit1.h).
qt_header='[<"](Qt[A-Za-z]*/|Q[A-Za-z0-9_]*[>"]|q[a-z0-9_]*\.h>|ui_[A-Za-z0-9_]*\.h[>"])'
mapfile -t lines < <(matching_includes "$include$qt_header" '.' '^(window|tests/window)/|(^|/)qt/')
report "Qt included outside window/, tests/window/ and the qt/ folders:" "${lines[@]}"

above='(conversion|sourcelist|window|cli)/'
mapfile -t lines < <(matching_includes "$include"'[<"](\.\./)*(bitmap/|jpeg/|'"$above"')' '^platform/' '')
report "platform/ includes a folder that builds on it (bitmap/, jpeg/, conversion/, sourcelist/, window/, cli/):" \
    "${lines[@]}"
mapfile -t lines < <(matching_includes "$include"'[<"](\.\./)*(bitmap/|'"$above"')' '^jpeg/' '')
report "jpeg/ includes a folder that builds on it (bitmap/, conversion/, sourcelist/, window/, cli/):" "${lines[@]}"
mapfile -t lines < <(matching_includes "$include"'[<"](\.\./)*'"$above" '^bitmap/' '')
report "bitmap/ includes a folder that builds on it (conversion/, sourcelist/, window/, cli/):" "${lines[@]}"
mapfile -t lines < <(matching_includes "$include"'[<"](jpeglib|jerror|jconfig|jmorecfg)\.h[>"]' '^platform/' '')
report "platform/ includes a libjpeg header (the encoder is jpeg/'s):" "${lines[@]}"

# Prints FILE:LINE:TEXT for every line, its // comment left out, that matches the pattern $1 in a file of
# sources whose path does not match $2.
matching_code() {
    local file
    for file in "${sources[@]}"; do
        [[ $file =~ $2 ]] && continue
        sed -E 's#//.*##' "$file" | grep -nE "$1" | sed "s|^|$file:|" || true
    done
}

# A common name (open, read, write...) counts only called as the global one, "::read(" (or "std::rename("),
# since members and methods of that name are no call of the system's; a name that only the system uses
# counts also bare.
common='open|read|write|close|stat|rename|unlink|remove|mkdir|rmdir|poll|select|signal|kill|raise|sync|access'
common+='|chmod|chown|lseek|dup|pipe|truncate|link|symlink|readlink|realpath|fopen'
distinct='openat|openat2|creat|pread|pwrite|preadv|pwritev|readv|writev|fstat|fstatat|lstat|statx|renameat2?'
distinct+='|unlinkat|mkdirat|fsync|fdatasync|syncfs|sync_file_range|inotify_[a-z0-9_]+|posix_fadvise'
distinct+='|posix_fallocate|fallocate|fcntl|statv?fs|fstatv?fs|fdopendir|readdir|closedir|rewinddir|dirfd'
distinct+='|getdents(64)?|ftruncate|linkat|symlinkat|readlinkat|utimensat|futimens|flock|sigaction|sigprocmask'
distinct+='|pthread_sigmask|pthread_kill|sigtimedwait|sigwaitinfo|signalfd|ioctl|isatty|dup2|dup3|pipe2|ppoll'
distinct+='|epoll_[a-z]+|mmap|munmap|madvise|faccessat|fchmod|fchmodat|fchown|fchownat|copy_file_range'
distinct+='|sendfile|[fl]?[gs]etxattr|opendir|mkfifo|mkfifoat'
system_call="(^|[^A-Za-z0-9_.>:])::($common)[[:space:]]*\\(|(^|[^A-Za-z0-9_.>:])std::(rename|signal|raise|fopen)[[:space:]]*\\("
system_call+="|(^|[^A-Za-z0-9_.>:])(::)?($distinct)[[:space:]]*\\("
mapfile -t lines < <(matching_code "$system_call" '^(platform|tests|bench|fuzz)/')
report "a system call outside platform/ (give it a platform/ function that names what it does and keeps its errno):" \
    "${lines[@]}"

# check-size.sh names what is too long under headings of its own, in this script's style.
if ! sizes=$(bash scripts/check-size.sh); then
    [ -n "$sizes" ] && echo "$sizes"
    status=1
fi

[ "$status" -eq 0 ] &&
    echo "house ok: ${#sources[@]} C++ files formatted, Qt includes, the arrows and the system calls in place, none over its size"
exit "$status"
