#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/build.sh"
build_dir="${KELMIRO_BUILD_DIR:-$root/build}"
jobs="${KELMIRO_JOBS:-$(nproc)}"
cd "$build_dir"
ctest --output-on-failure --parallel "$jobs" --timeout 300 "$@"
