#!/usr/bin/env bash
# Configures and builds the project in build/ (shared by run-node.sh and test.sh).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

"$root/scripts/install-dependencies.sh"

# ccache keyed on paths relative to the checkout, so a fresh clone hits the cache;
# pch_defines and time_macros let it cache the precompiled headers of the tests.
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-include_file_mtime,include_file_ctime,time_macros,pch_defines}"

build_dir="${KELMIRO_BUILD_DIR:-$root/build}"
jobs="${KELMIRO_JOBS:-$(nproc)}"

cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="${KELMIRO_BUILD_TYPE:-Release}" "$@"
cmake --build "$build_dir" --parallel "$jobs"
