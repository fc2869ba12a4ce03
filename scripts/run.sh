#!/usr/bin/env bash
# Installs what is missing, builds the window alone (the tests' targets are built by scripts/test.sh), and
# starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh --window
exec ./build/kelvor "$@"
