#!/usr/bin/env bash
# The encoder's tests and the oracle tests under libjpeg-turbo 3, as Debian's next release ships it: its
# source package is fetched from sid with an apt source list of this script's own (the system's sources,
# lists and packages stay as they are), built into a private prefix, and the project built against it;
# then the main build's tests, made with the system's libjpeg-turbo 2, are run against it too, as a
# program built on one release runs on the next, with the fuzz target's two encoders over its corpus and a
# whole conversion of 12 megapixels over bands. cjpeg and djpeg, the oracles, are the same build's.
# Skips, saying so, only when the source package cannot be fetched (no Debian mirror in the system's apt
# sources, or the network to it is down); any other failure fails.
#
#   scripts/test-turbo3.sh [MAIN_BUILD]   (default build; KELVOR_TURBO3_DIR holds everything it makes,
#                                          default build-turbo3)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
main_build=${1:-build}
work=$(realpath -m "${KELVOR_TURBO3_DIR:-build-turbo3}")
apt_dir=$work/apt
prefix=$work/prefix
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$work/source"

skip() {
    echo "test-turbo3: skipped, libjpeg-turbo 3's source cannot be fetched: $*"
    exit 0
}

# The Debian mirror the system itself uses: the archive whose Release file says "Label: Debian", or,
# before any apt-get update, the first source whose path ends in /debian.
mirror=$(apt-get indextargets --format '$(LABEL) $(REPO_URI)' 2> /dev/null | awk '$1 == "Debian" { print $2; exit }')
if [ -z "$mirror" ]; then
    mirror=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources 2> /dev/null |
        grep -oE '(https?|file)://[^ ]*/debian/?( |$)' | head -n 1 | tr -d ' ' || true)
fi
[ -n "$mirror" ] || skip "no Debian mirror among the system's apt sources"
echo "deb-src ${mirror%/} sid main" > "$apt_dir/sources.list"

apt_options=(
    -o "Dir::Etc::sourcelist=$apt_dir/sources.list" -o "Dir::Etc::sourceparts=$apt_dir/none"
    -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
    # The files land in folders of whoever runs this; apt's own user could not write them.
    -o "APT::Sandbox::User=$(id -un)"
)
# apt-get update exits 0 when a source could not be reached, with a warning: the index must be there.
rm -f "$apt_dir/lists"/*Sources*
apt-get "${apt_options[@]}" -qq update > "$work/apt-update.log" 2>&1 || true
compgen -G "$apt_dir/lists/*Sources*" > /dev/null ||
    skip "apt-get update of sid's sources from $mirror fetched no index: $(tail -n 3 "$work/apt-update.log")"
rm -rf "$work/source"/*
(cd "$work/source" && apt-get "${apt_options[@]}" -qq source --download-only libjpeg-turbo) \
    > "$work/apt-source.log" 2>&1 || skip "apt-get source libjpeg-turbo failed: $(tail -n 3 "$work/apt-source.log")"

# Unpacked with Debian's patches, built as Debian builds it (SIMD with nasm), without Java and TurboJPEG.
dsc=$(ls "$work/source"/libjpeg-turbo_*.dsc)
# apt checked the files against sid's signed index; the .dsc's own signature needs debian-keyring, which
# says nothing more.
dpkg-source -x "$dsc" "$work/source/tree" > "$work/dpkg-source.log" 2>&1 || { cat "$work/dpkg-source.log" >&2; exit 1; }
cmake -S "$work/source/tree" -B "$work/library" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib -DWITH_JAVA=0 -DWITH_TURBOJPEG=0 \
    -DENABLE_STATIC=0 -DREQUIRE_SIMD=1 > "$work/library-configure.log"
cmake --build "$work/library" > "$work/library-build.log"
cmake --install "$work/library" > /dev/null
# Debian's libjpeg.pc (its own patch) looks for jconfig.h in the multiarch folder, where its package puts it.
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
mkdir -p "$prefix/include/$multiarch"
mv "$prefix/include/jconfig.h" "$prefix/include/$multiarch/"
version=$(awk '/define LIBJPEG_TURBO_VERSION / { print $3 }' "$prefix/include/$multiarch/jconfig.h")
echo "test-turbo3: libjpeg-turbo $version from ${dsc##*/}"
case $version in
3.*) ;;
*)
    echo "test-turbo3: sid's libjpeg-turbo is $version, not 3.x: update this script and the layouts" >&2
    exit 1
    ;;
esac

export PATH=$prefix/bin:$PATH
export LD_LIBRARY_PATH=$prefix/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
cjpeg -version 2>&1 | grep -q "libjpeg-turbo version $version" || {
    echo "test-turbo3: the cjpeg found is not libjpeg-turbo $version's" >&2
    exit 1
}

# The library's loaded by the tests: $1 is a test program.
check_loads_prefix() {
    ldd "$1" | grep -q "$prefix/lib/libjpeg.so" || {
        echo "test-turbo3: $1 does not load $prefix/lib/libjpeg.so" >&2
        exit 1
    }
}

# The encoder's tests and the oracle tests of the test programs in the build folder $1.
run_tests() {
    check_loads_prefix "$1/tests/test_jpeg"
    check_loads_prefix "$1/tests/test_conversion"
    "$1/tests/test_jpeg" --gtest_brief=1
    "$1/tests/test_conversion" --gtest_brief=1 --gtest_filter='Oracle*'
}

# The project built against libjpeg-turbo 3's headers (its version macro).
PKG_CONFIG_PATH=$prefix/lib/pkgconfig cmake -S "$root" -B "$work/project" -G Ninja -DKELVOR_WERROR=ON \
    -DKELVOR_WINDOW=OFF -DKELVOR_BENCH=OFF > /dev/null
cmake --build "$work/project" --target test_jpeg test_conversion > "$work/project-build.log" ||
    { tail -n 30 "$work/project-build.log" >&2; exit 1; }
grep -q "LIBJPEG_INCLUDEDIR:INTERNAL=$prefix/include" "$work/project/CMakeCache.txt" ||
    { echo "test-turbo3: the project was not configured with $prefix's libjpeg" >&2; exit 1; }
echo "test-turbo3: built against libjpeg-turbo $version"
run_tests "$work/project"

# The main build, made with the system's libjpeg-turbo 2, running with 3.
if [ -x "$main_build/tests/test_jpeg" ] && [ -x "$main_build/tests/test_conversion" ]; then
    echo "test-turbo3: $main_build, built against the system's libjpeg-turbo, running with $version"
    run_tests "$main_build"
    # The fuzz target's two encoders, the single pass and the bands, over its corpus.
    if [ -x "$main_build/fuzz/fuzz_bitmap_replay" ]; then
        "$main_build/fuzz/fuzz_bitmap_replay" fuzz/corpus/bitmap fuzz/regressions/bitmap > "$work/fuzz.log" 2>&1 ||
            { cat "$work/fuzz.log" >&2; exit 1; }
        echo "test-turbo3: fuzz replay, $(tail -n 1 "$work/fuzz.log")"
    fi
    # The whole program on a 12-megapixel picture over bands, which crashed with a layout taken for 2.x.
    convert -size 4000x3000 gradient:navy-orange -swirl 720 -type TrueColor "BMP3:$work/photo.bmp"
    rm -rf "$work/photo-out" && mkdir "$work/photo-out"
    "$main_build/kelvor-convert" -j 4 -o "$work/photo-out" "$work/photo.bmp" 2> "$work/photo.err" ||
        { cat "$work/photo.err" >&2; exit 1; }
    if grep -q "one thread" "$work/photo.err"; then
        cat "$work/photo.err" >&2
        exit 1
    fi
    cjpeg -dct float -quality 100 -baseline -outfile "$work/photo-cjpeg.jpg" "$work/photo.bmp"
    cmp "$work/photo-out/photo.jpg" "$work/photo-cjpeg.jpg"
    echo "test-turbo3: kelvor-convert -j 4 on 12 megapixels writes cjpeg's bytes"
else
    echo "test-turbo3: $main_build has no test programs; only the build against $version was tested"
fi
echo "test-turbo3: passed under libjpeg-turbo $version"
