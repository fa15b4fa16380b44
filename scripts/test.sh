#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test. The fuzz
# targets are built too (with clang-19, in build-fuzz/, none run), so that a
# change clang refuses fails here and not only in scripts/fuzz.sh.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# The fuzz build's packages too, before anything is built: an install that fails
# (a package lock held past the wait) then costs no build.
"$root/scripts/install-dependencies.sh" --fuzz
"$root/scripts/build.sh"
build_dir="${KELMIRO_BUILD_DIR:-$root/build}"
jobs="${KELMIRO_JOBS:-$(nproc)}"
KELMIRO_JOBS="$jobs" "$root/scripts/fuzz.sh" 0
cd "$build_dir"
ctest --output-on-failure --parallel "$jobs" --timeout 300 "$@"
