#!/usr/bin/env bash
# Checks the watch unit of an unpacked package, as far as it can be without systemd as the service manager:
#   scripts/check-unit.sh ROOT     (ROOT holds usr/bin/kelvor-convert and usr/lib/systemd/user/)
# systemd-analyze rates its sandbox (at most 5.0, with no network, no new privileges, a read-only system
# and a system-call filter) and verifies it; then a deleting run, a trashing run and a watch of the packaged
# command are traced, and every system call they make must pass the unit's filter.
set -euo pipefail
root=$(realpath "$1")
unit="$root/usr/lib/systemd/user/kelvor-convert-watch@.service"
tool="$root/usr/bin/kelvor-convert"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0

rating=$(cd "$(dirname "$unit")" && systemd-analyze security --offline=yes --threshold=50 --no-pager \
    "$(basename "$unit")" 2>&1) || { echo "$rating" >&2; echo "the watch unit's sandbox rates above 5.0" >&2; status=1; }
tail -n 1 <<< "$rating"
for setting in PrivateNetwork= NoNewPrivileges= SystemCallFilter=~@privileged SystemCallArchitectures= \
               'RestrictAddressFamilies=~AF_(INET|INET6)'; do
    grep -qF "✓ $setting " <<< "$rating" || { echo "the watch unit lacks $setting" >&2; status=1; }
done
grep -qxE 'ProtectSystem=(full|strict)' "$unit" || { echo "the watch unit leaves the system writable" >&2; status=1; }
grep -qxE 'ProtectHome=.*' "$unit" && { echo "the watch unit hides the home folder it works in" >&2; status=1; }

# The unit as packaged, its command at the package's path (systemd looks for a bare name in its own path).
# A user manager's view, which needs a runtime folder; any word from the check is a finding.
mkdir -p "$work/units" "$work/runtime"
sed "s|^ExecStart=kelvor-convert |ExecStart=$tool |" "$unit" > "$work/units/kelvor-convert-watch@check.service"
verified=$(XDG_RUNTIME_DIR="$work/runtime" systemd-analyze verify --user --man=no \
    "$work/units/kelvor-convert-watch@check.service" 2>&1) || status=1
[ -z "$verified" ] || { echo "$verified" >&2; echo "systemd-analyze verify: the watch unit has findings" >&2; status=1; }

# The names of a system-call group of systemd's, its nested groups expanded.
expand() {
    local line
    while read -r line; do
        case "$line" in
            '' | '#'* | "$1") ;;
            @*) expand "$line" ;;
            *) echo "$line" ;;
        esac
    done < <(systemd-analyze syscall-filter --no-pager "$1")
}
allowed=$(comm -23 <(expand @system-service | sort -u) <(expand @privileged | sort -u))

# Runs as the watch runs them: a deleting run with a log and a manifest on two jobs, a trashing one, and a
# watch that takes an arrival and stops at SIGTERM. Each call's name, from every thread.
mkdir -p "$work/in" "$work/out" "$work/home" "$work/inbox"
for i in 1 2 3; do convert -size 40x30 xc:red "BMP3:$work/in/p$i.bmp"; done
trace() { strace -f -qq -o "$work/calls.$1" -- "${@:2}"; }
trace delete "$tool" -j 2 --delete-sources --log "$work/log" --manifest "$work/manifest" -o "$work/out" \
    "$work/in" 2> /dev/null
for i in 1 2; do convert -size 40x30 xc:blue "BMP3:$work/in/t$i.bmp"; done
HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" trace trash "$tool" --trash -o "$work/out" "$work/in" \
    2> /dev/null
(sleep 1; convert -size 40x30 xc:green "BMP3:$work/inbox/w.bmp") &
trace watch timeout -s TERM 4 "$tool" --watch --settle 0.2 --poll 0.5 --delete-sources -o "$work/out" \
    "$work/inbox" 2> /dev/null || true
wait
[ -e "$work/out/w.jpg" ] || { echo "the traced watch converted nothing" >&2; status=1; }
made=$(cat "$work"/calls.* | sed -nE 's/^[0-9]+ +([a-z0-9_]+)\(.*/\1/p' | sort -u)
outside=$(comm -23 <(echo "$made") <(echo "$allowed"))
[ -z "$outside" ] ||
    { echo "system calls outside the watch unit's filter: $(echo $outside)" >&2; status=1; }
[ "$status" -eq 0 ] && echo "watch unit ok: $(wc -l <<< "$made") system calls traced, all within its filter"
exit "$status"
