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
# LegacyContainer Bwf Dfmf Dpvf Cpac Svbrdf XmlHeaderImport ChipDefinition
# YmfFile OpenExrImage FreeImageFile MetaDataDefinitions CsvMeasurements CxFFile
# (default all).
# KELMIRO_FUZZ_PARALLEL targets run at a time (default 2), KELMIRO_JOBS
# compile jobs (default 3).
#
# Each target runs with -fork=1 -ignore_crashes=1: a crash is saved and the
# run goes on. HDF5 1.10 and OpenEXR crash on some corrupted files by
# themselves, so every crash is sorted by the first frame of its stack that
# is not the sanitizers' own: in the project's sources it is a finding,
# elsewhere it is listed as a library crash.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

seconds=${1:-600}
shift || true
targets=("$@")
if ((${#targets[@]} == 0)); then
  targets=(ArchiveReader RpcBlock DiscoveryMessage XmlDom ToolOutput SceneObjectStream XmlHeader)
  targets+=(XmlMetaEntries MaterialDescription CarPaintBrdfText CarPaintBTFChunks)
  targets+=(LegacyContainer Bwf Dfmf Dpvf Cpac Svbrdf XmlHeaderImport ChipDefinition)
  targets+=(YmfFile OpenExrImage FreeImageFile MetaDataDefinitions CsvMeasurements CxFFile)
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
# Crash sites are sorted by their source file, so stacks must be symbolized.
if [[ -z "${ASAN_SYMBOLIZER_PATH:-}" && -x /usr/lib/llvm-19/bin/llvm-symbolizer ]]; then
  export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-19/bin/llvm-symbolizer
fi

run_target() {
  local target=$1
  local work="$build_dir/fuzz-runs/$target"
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/artifacts"
  cp "$root/fuzz/corpus/$target/"* "$work/corpus/"
  local status=0
  (cd "$work" && "$build_dir/fuzz/${target}_fuzzer" "$work/corpus" \
    -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/" >"$work/fuzz.log" 2>&1) || status=$?
  # In fork mode the parent reports its progress as "#<runs>: cov: ...".
  local executions
  executions=$(grep -o '^#[0-9]*' "$work/fuzz.log" | tail -n 1 | tr -d '#' || true)
  # The children's reports do not reach the parent's log: each saved input
  # (crash, leak, timeout, out of memory) is run again alone and sorted by
  # where its report points.
  local project=0 library=0 unreproduced=0 artifact site
  for artifact in "$work/artifacts/"*; do
    [[ -e "$artifact" ]] || continue
    site=$(site_of "$target" "$artifact")
    case "$site" in
      project*) project=$((project + 1)) ;;
      library*) library=$((library + 1)) ;;
      *) unreproduced=$((unreproduced + 1)) ;;
    esac
    echo "$target: $(basename "$artifact"): ${site:-not reproduced alone}" >>"$work/sites.txt"
  done
  local summary="$library library finding(s), $unreproduced not reproduced alone"
  ((library + unreproduced == 0)) || summary+=" (see $work/sites.txt)"
  if ((project > 0)); then
    echo "$target: $project FINDING(S) in the project, $summary in ${seconds}s," \
      "${executions:-?} executions; see $work/sites.txt and $work/artifacts/"
    return 1
  fi
  if ((status != 0 && library + unreproduced == 0)); then
    echo "$target: FAILED to run (exit $status), see $work/fuzz.log"
    return "$status"
  fi
  echo "$target: no finding in the project in ${seconds}s, ${executions:-?} executions, $summary"
  return 0
}

# Runs one saved input and prints "project <frame>" when a report it gives
# points into the project's sources, else "library <frame>" for the first
# report, else nothing. A report points where the first frame of its stack
# lies that is not the sanitizers', an allocator or copy interceptor, libc's
# or libFuzzer's own (a timeout's stack starts in libFuzzer's alarm handler).
site_of() {
  local target=$1 artifact=$2
  (cd "$(dirname "$artifact")" && timeout 120 "$build_dir/fuzz/${target}_fuzzer" -timeout=10 \
    -rss_limit_mb=2048 "$artifact" 2>&1) | awk -v root="$root" -v build="$build_dir" '
    /ERROR: |runtime error:|Direct leak|Indirect leak/ { looking = 1; next }
    looking && /^ *#[0-9]+ 0x/ {
      if ($0 ~ /compiler-rt|__asan|__ubsan|__interceptor|__sanitizer|libclang_rt|asan_|ubsan_|fuzzer::/) next
      if ($0 ~ / in (malloc|calloc|realloc|free|memcpy|memmove|memset|memcmp|strlen|strdup|strcpy|strncpy|strcmp|strncmp|operator new|operator delete)/) next
      if ($0 ~ /libc\.so|libstdc\+\+\.so|in __restore_rt|in main |[ .](string|libio|sysdeps|stdio-common|nptl)\//) next
      looking = 0
      frame = $0
      sub(/^ *#[0-9]+ 0x[0-9a-f]+ /, "", frame)
      if (index($0, root "/src/") || index($0, root "/fuzz/") || index($0, build "/")) {
        print "project " frame; found = 1; exit
      }
      if (first == "") first = "library " frame
    }
    END { if (!found && first != "") print first }'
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
