#!/usr/bin/env bash
# Builds the Debian package from a built tree and checks what it holds and declares:
#   scripts/check-package.sh [BUILD_DIR]     (default build/; scripts/build.sh makes it)
# Also installs with `cmake --install` into a temporary prefix and checks the same files are there.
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
          ./usr/share/bash-completion/completions/kelvor-convert)
window=false
if grep -q '^KELVOR_WINDOW:BOOL=ON' "$build/CMakeCache.txt"; then
    window=true
    expected+=(./usr/bin/kelvor ./usr/share/applications/org.example.kelvor.desktop
               ./usr/share/metainfo/org.example.kelvor.metainfo.xml
               ./usr/share/icons/hicolor/64x64/apps/kelvor.png)
fi
contents=$(dpkg-deb --contents "$deb" | awk '{ print $NF }')
status=0
for file in "${expected[@]}"; do
    grep -qx -- "$file" <<< "$contents" || { echo "missing from the package: $file" >&2; status=1; }
done
depends=$(dpkg-deb --field "$deb" Depends)
for package in libc6 libstdc++6 libjpeg62-turbo; do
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
    desktop-file-validate "$work/root/usr/share/applications/org.example.kelvor.desktop" ||
        { echo "the menu entry is not valid" >&2; status=1; }
    appstreamcli validate --no-net "$work/root/usr/share/metainfo/org.example.kelvor.metainfo.xml" ||
        { echo "the AppStream metainfo is not valid" >&2; status=1; }
fi

cmake --install "$build" --prefix "$work/prefix" > /dev/null
for file in "${expected[@]}"; do
    [ -e "$work/prefix/${file#./usr/}" ] || { echo "missing after cmake --install: ${file#./usr/}" >&2; status=1; }
done
[ "$status" -eq 0 ] && echo "package ok"
exit "$status"
