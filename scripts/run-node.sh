#!/usr/bin/env bash
# Installs what is missing, builds the node and starts it with the given options.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# A build folder of its own, without tests and benchmarks.
export KELMIRO_BUILD_DIR="${KELMIRO_BUILD_DIR:-$root/build-node}"
"$root/scripts/build.sh" -DKELMIRO_BUILD_TESTS=OFF -DKELMIRO_BUILD_BENCHMARKS=OFF
build_dir="$KELMIRO_BUILD_DIR"
node="$build_dir/src/node/kelmiro-node"
if [[ ! -x "$node" ]]; then
  echo "kelmiro-node is not part of the build yet; the libraries were built." >&2
  exit 0
fi
exec "$node" "$@"
