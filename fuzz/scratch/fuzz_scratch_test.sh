#!/usr/bin/env bash
# The fuzz targets that hand their input to readers as a file leave nothing
# in the temporary folder: neither when a run ends, nor when its process is
# killed halfway, as a fork-mode fuzzer's jobs and a crashing input are.
#
#   fuzz_scratch_test.sh <replay executable> <seed> [<replay executable> <seed>]...
set -euo pipefail

temp=$(mktemp -d "${TMPDIR:-/tmp}/fuzz-scratch.XXXXXX")
trap 'rm -rf "$temp"' EXIT
failures=0

# Waits up to 10 s for the temporary folder to be empty (the run's root goes
# by a process of its own once the run's process is gone), else says what
# is left.
expect_empty() {
  local what=$1
  for _ in $(seq 100); do
    [[ -z "$(ls -A "$temp/tmp")" ]] && return 0
    sleep 0.1
  done
  echo "FAILED: $what left:"
  find "$temp/tmp" -mindepth 1 | sed 's/^/    /'
  failures=$((failures + 1))
  rm -rf "$temp/tmp" && mkdir "$temp/tmp"
}

while (($# >= 2)); do
  replay=$1 seed=$2
  shift 2
  target=$(basename "$replay")
  rm -rf "$temp/tmp" "$temp/inputs"
  mkdir "$temp/tmp" "$temp/inputs"

  TMPDIR=$temp/tmp "$replay" "$seed" >"$temp/output" 2>&1 || {
    echo "FAILED: $target did not replay $seed:"
    sed 's/^/    /' "$temp/output"
    failures=$((failures + 1))
  }
  expect_empty "$target ending"

  # The seed, then a FIFO nobody writes: opening it waits for ever, once the
  # process has made its folder for the seed.
  cp "$seed" "$temp/inputs/a-seed"
  mkfifo "$temp/inputs/b-waits"
  TMPDIR=$temp/tmp "$replay" "$temp/inputs/a-seed" "$temp/inputs/b-waits" >"$temp/output" 2>&1 &
  pid=$!
  for _ in $(seq 200); do
    [[ -n "$(find "$temp/tmp" -type d -name 'kelmiro-test-*' ! -name 'kelmiro-test-children-*')" ]] && break
    sleep 0.05
  done
  if [[ -z "$(find "$temp/tmp" -type d -name 'kelmiro-test-*' ! -name 'kelmiro-test-children-*')" ]]; then
    echo "FAILED: $target made no scratch folder for its input"
    failures=$((failures + 1))
  fi
  kill -KILL "$pid"
  wait "$pid" 2>/dev/null || true
  expect_empty "$target killed"
done

((failures == 0)) || exit 1
echo "nothing left"
