#!/usr/bin/env bash
# Installs every Debian package that building, testing and running the program need; does nothing
# when they are all present already.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config
    libjpeg62-turbo-dev libjpeg-turbo-progs
    # scripts/test-turbo3.sh builds libjpeg-turbo 3 from Debian's source package: apt-get source unpacks it
    # with dpkg-source (dpkg-dev, below), and its SIMD code is assembled with nasm, as Debian builds it.
    nasm
    libgtest-dev libgmock-dev libbenchmark-dev
    qt6-base-dev qt6-base-dev-tools
    # Qt's own texts (the boxes' standard buttons, the folder dialog) in the system's language.
    qt6-translations-l10n
    # The preview asks GIO for the file type's applications, as the desktop's own launchers do.
    libglib2.0-dev
    # The window's texts are Chinese; without a CJK font they render as boxes.
    fonts-wqy-microhei
    # The file manager and the preview are opened through xdg-open.
    xdg-utils
    xvfb x11-apps x11-utils xauth imagemagick
    clang libclang-rt-14-dev clang-format
    valgrind time dpkg-dev file parallel
    # The flush test counts the system calls that reach the disk.
    strace
    # Checksums: XXH3 of what a deleting run read and wrote, SHA-256 for the manifest.
    libxxhash-dev nettle-dev
    # File systems in FUSE for the tests: our own that lies (tests/support/testfs.py, on fusepy), and exFAT.
    python3-fusepy fuse3 exfat-fuse
    # The power-cut harness (tests/powercut) replays crash states of ext4, xfs and btrfs disks.
    e2fsprogs xfsprogs btrfs-progs
    # The package check validates the menu entry and the AppStream metainfo, offline.
    desktop-file-utils appstream
    # The package check runs lintian over the package and rates the watch unit's sandbox.
    lintian systemd
    # The completion test sources the completion as bash-completion would load it.
    bash-completion
    # The --trash test restores with gio, which reaches the Trash through gvfs in a D-Bus session.
    libglib2.0-bin gvfs dbus
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
