#!/usr/bin/env bash
# Builds the Debian package from a built tree and checks what it holds and declares:
#   scripts/check-package.sh [BUILD_DIR]     (default build/; scripts/build.sh makes it)
# lintian passes it without an error or a warning; the watch unit's sandbox is rated and the command's
# system calls held to its filter. Also installs with `cmake --install` into a temporary prefix and checks
# the same files are there.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
[ -f "$build/CPackConfig.cmake" ] || { echo "check-package.sh: $build is not configured" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" > "$work/cpack.log" ||
    { cat "$work/cpack.log" >&2; exit 1; }
deb=$(ls "$work"/*.deb)
echo "built $(basename "$deb")"

expected=(./usr/bin/kelvor-convert ./usr/share/man/man1/kelvor-convert.1.gz
          ./usr/lib/systemd/user/kelvor-convert-watch@.service
          ./usr/share/bash-completion/completions/kelvor-convert
          ./usr/share/doc/kelvor/copyright ./usr/share/doc/kelvor/changelog.gz)
window=false
if grep -q '^KELVOR_WINDOW:BOOL=ON' "$build/CMakeCache.txt"; then
    window=true
    expected+=(./usr/bin/kelvor ./usr/share/man/man1/kelvor.1.gz ./usr/share/applications/org.example.kelvor.desktop
               ./usr/share/metainfo/org.example.kelvor.metainfo.xml
               ./usr/share/icons/hicolor/64x64/apps/kelvor.png)
fi
contents=$(dpkg-deb --contents "$deb" | awk '{ print $NF }')
status=0
for file in "${expected[@]}"; do
    grep -qx -- "$file" <<< "$contents" || { echo "missing from the package: $file" >&2; status=1; }
done
depends=$(dpkg-deb --field "$deb" Depends)
# The command carries its own C++ runtime; the window takes the system's, as Qt does.
needed=(libc6 libjpeg62-turbo)
$window && needed+=(libstdc++6)
for package in "${needed[@]}"; do
    grep -q "$package" <<< "$depends" || { echo "not declared in Depends: $package" >&2; status=1; }
done
echo "Depends: $depends"

# The packaged command runs, and its manual page is readable.
dpkg-deb -x "$deb" "$work/root"
"$work/root/usr/bin/kelvor-convert" --version
gzip -t "$work/root/usr/share/man/man1/kelvor-convert.1.gz"
bash -n "$work/root/usr/share/bash-completion/completions/kelvor-convert"
# The menu entry and the software centre's entry as packaged; the metainfo's URLs are data, never fetched.
if $window; then
    entry="$work/root/usr/share/applications/org.example.kelvor.desktop"
    desktop-file-validate "$entry" || { echo "the menu entry is not valid" >&2; status=1; }
    # A menu shows an entry under each of its main categories, so one alone shows it once.
    main=$(grep '^Categories=' "$entry" | cut -d= -f2 | tr ';' '\n' |
           grep -cxE 'AudioVideo|Audio|Video|Development|Education|Game|Graphics|Network|Office|Science|Settings|System|Utility' || true)
    [ "$main" -eq 1 ] || { echo "the menu entry has $main main categories, not one" >&2; status=1; }
    appstreamcli validate --no-net "$work/root/usr/share/metainfo/org.example.kelvor.metainfo.xml" ||
        { echo "the AppStream metainfo is not valid" >&2; status=1; }
fi

# The manual pages read without a warning from groff, and the changelog is this version's.
for page in "$work"/root/usr/share/man/man1/*.1.gz; do
    warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 > /dev/null)
    [ -z "$warnings" ] || { echo "$(basename "$page"): $warnings" >&2; status=1; }
done
version=$(dpkg-deb --field "$deb" Version)
logged=$(gzip -dc "$work/root/usr/share/doc/kelvor/changelog.gz" | dpkg-parsechangelog -l - -S Version)
[ "$logged" = "$version" ] || { echo "the changelog is of $logged, the package of $version" >&2; status=1; }

# Debian's own checks of the package: no error and no warning (the informational tags are shown).
# lintian says once that it runs as root; that line is no finding.
findings=$(lintian --fail-on error,warning --display-info "$deb" 2>&1) ||
    { echo "lintian reports errors or warnings" >&2; status=1; }
grep -v 'running with root privileges' <<< "$findings" || true

bash scripts/check-unit.sh "$work/root" || status=1

cmake --install "$build" --prefix "$work/prefix" > /dev/null
for file in "${expected[@]}"; do
    [ -e "$work/prefix/${file#./usr/}" ] || { echo "missing after cmake --install: ${file#./usr/}" >&2; status=1; }
done
[ "$status" -eq 0 ] && echo "package ok"
exit "$status"
