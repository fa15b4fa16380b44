#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang-19, AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz/ and runs each on a copy of its seed
# corpus. Findings and the grown corpora stay in build-fuzz/fuzz-runs/<target>/.
#
#   scripts/fuzz.sh [seconds per target, default 600; 0 builds only] [target ...]
#
# Targets: ArchiveReader RpcBlock DiscoveryMessage XmlDom ToolOutput
# SceneObjectStream XmlHeader
# XmlMetaEntries MaterialDescription CarPaintBrdfText CarPaintBTFChunks
# LegacyContainer Bwf Dfmf Dpvf Cpac Svbrdf XmlHeaderImport (default
# all). KELMIRO_FUZZ_PARALLEL targets run at a time (default 2),
# KELMIRO_JOBS compile jobs (default 3).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

seconds=${1:-600}
shift || true
targets=("$@")
if ((${#targets[@]} == 0)); then
  targets=(ArchiveReader RpcBlock DiscoveryMessage XmlDom ToolOutput SceneObjectStream XmlHeader)
  targets+=(XmlMetaEntries MaterialDescription CarPaintBrdfText CarPaintBTFChunks)
  targets+=(LegacyContainer Bwf Dfmf Dpvf Cpac Svbrdf XmlHeaderImport)
fi

"$root/scripts/install-dependencies.sh" --fuzz

export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-include_file_mtime,include_file_ctime,time_macros}"

build_dir="${KELMIRO_FUZZ_BUILD_DIR:-$root/build-fuzz}"
jobs="${KELMIRO_JOBS:-3}"
parallel="${KELMIRO_FUZZ_PARALLEL:-2}"

# Every library gets coverage instrumentation and both sanitizers, so the
# fuzzers see into the code they drive; only the fuzz executables link
# libFuzzer itself.
sanitizers="-fsanitize=address,undefined -fno-sanitize-recover=undefined"
flags="$sanitizers -fsanitize=fuzzer-no-link -fno-omit-frame-pointer -g"
cmake -S "$root" -B "$build_dir" -G Ninja \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="$sanitizers" \
  -DKELMIRO_BUILD_TESTS=OFF -DKELMIRO_BUILD_BENCHMARKS=OFF -DKELMIRO_BUILD_FUZZERS=ON

build_targets=()
for target in "${targets[@]}"; do
  build_targets+=("${target}_fuzzer")
done
cmake --build "$build_dir" --parallel "$jobs" --target "${build_targets[@]}"
if ((seconds == 0)); then
  exit 0
fi

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

run_target() {
  local target=$1
  local work="$build_dir/fuzz-runs/$target"
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/artifacts"
  cp "$root/fuzz/corpus/$target/"* "$work/corpus/"
  local status=0
  "$build_dir/fuzz/${target}_fuzzer" "$work/corpus" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/" >"$work/fuzz.log" 2>&1 || status=$?
  local executions
  executions=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/fuzz.log" | grep -o '[0-9]*$' || true)
  if ((status == 0)); then
    echo "$target: no finding in ${seconds}s, ${executions:-?} executions"
  else
    echo "$target: FINDING (exit $status), see $work/fuzz.log and $work/artifacts/"
  fi
  return "$status"
}

failed=0
running=0
pids=()
for target in "${targets[@]}"; do
  run_target "$target" &
  pids+=($!)
  running=$((running + 1))
  if ((running >= parallel)); then
    wait -n || failed=1
    running=$((running - 1))
  fi
done
while ((running > 0)); do
  wait -n || failed=1
  running=$((running - 1))
done
exit "$failed"
