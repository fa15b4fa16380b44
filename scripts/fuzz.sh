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
# themselves, so every saved input is run again alone and sorted by the first
# frame of its report's stack that is not the sanitizers', the C and C++
# runtimes' or a failed check's own: in the project's sources it is a finding,
# elsewhere it is listed as a library finding. Every target prints one line
# with its counts, whatever its inputs do. The exit status is 1 when a target
# has a finding in the project, else 2 when a target could not run, else 0;
# the last line names those targets.
#
# Sourcing the script only defines its functions (its tests drive them with a
# stand-in fuzzer).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir="${KELMIRO_FUZZ_BUILD_DIR:-$root/build-fuzz}"

all_targets=(ArchiveReader RpcBlock DiscoveryMessage XmlDom ToolOutput SceneObjectStream XmlHeader)
all_targets+=(XmlMetaEntries MaterialDescription CarPaintBrdfText CarPaintBTFChunks)
all_targets+=(LegacyContainer Bwf Dfmf Dpvf Cpac Svbrdf XmlHeaderImport ChipDefinition)
all_targets+=(YmfFile OpenExrImage FreeImageFile MetaDataDefinitions CsvMeasurements CxFFile)

# Runs one target for $seconds on a copy of its seeds and prints its line.
# Returns 1 for a finding in the project, 2 when the target could not run.
run_target() {
  local target=$1
  local work="$build_dir/fuzz-runs/$target"
  local fuzzer="$build_dir/fuzz/${target}_fuzzer"
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/artifacts" "$work/reports"
  if [[ ! -x "$fuzzer" ]]; then
    echo "$target: FAILED to run: $fuzzer is missing"
    return 2
  fi
  if ! cp "$root/fuzz/corpus/$target/"* "$work/corpus/"; then
    echo "$target: FAILED to run: no seeds in $root/fuzz/corpus/$target/"
    return 2
  fi
  local status=0
  (cd "$work" && "$fuzzer" "$work/corpus" \
    -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/" >"$work/fuzz.log" 2>&1) || status=$?
  # In fork mode the parent reports its progress as "#<runs>: cov: ...".
  local executions
  executions=$(grep -o '^#[0-9]*' "$work/fuzz.log" | tail -n 1 | tr -d '#' || true)
  # The parent's log holds only the first line of a child's report: each
  # saved input (crash, leak, timeout, out of memory) is run again alone and
  # sorted by where its report points; the reports stay in reports/.
  local project=0 library=0 unreproduced=0 artifact site name
  : >"$work/sites.txt"
  for artifact in "$work/artifacts/"*; do
    [[ -e "$artifact" ]] || continue
    name=$(basename "$artifact")
    site=$(site_of "$target" "$artifact" "$work/reports/$name.txt")
    case "$site" in
      project*) project=$((project + 1)) ;;
      library*) library=$((library + 1)) ;;
      *) unreproduced=$((unreproduced + 1)) ;;
    esac
    echo "$target: $name: ${site:-not reproduced alone}" >>"$work/sites.txt"
  done
  local summary="$library library finding(s), $unreproduced not reproduced alone"
  ((library + unreproduced == 0)) || summary+=" (see $work/sites.txt)"
  if ((project > 0)); then
    echo "$target: $project FINDING(S) in the project, $summary in ${seconds}s," \
      "${executions:-?} executions; see $work/sites.txt and $work/reports/"
    return 1
  fi
  # With crashes ignored the fuzzer may still exit with a child's status, so
  # a failure only counts when it saved nothing to explain it.
  if ((status != 0 && library + unreproduced == 0)); then
    echo "$target: FAILED to run (exit $status), see $work/fuzz.log"
    return 2
  fi
  echo "$target: no finding in the project in ${seconds}s, ${executions:-?} executions, $summary"
  return 0
}

# Runs one saved input alone, keeps its output in the report file and prints
# where the report points: "project <frame>" in the project's sources or
# build, else "library <frame>"; nothing when the input does not reproduce.
# A reproducing input whose report names no frame is listed as a project
# finding, so that it is looked at. Never fails: a reproducing input is what
# it looks for.
site_of() {
  local target=$1 artifact=$2 report=$3
  local status=0
  (cd "$(dirname "$artifact")" && timeout 120 "$build_dir/fuzz/${target}_fuzzer" -timeout=10 \
    -rss_limit_mb=2048 "$artifact") >"$report" 2>&1 || status=$?
  ((status != 0)) || return 0
  local site
  site=$(site_in_report <"$report")
  if [[ -z "$site" ]]; then
    local first
    first=$(grep -m 1 -E 'ERROR: |runtime error:' "$report" || true)
    site="project, no frame in its report (exit $status)${first:+: $first}"
  fi
  echo "$site"
}

# Reads a report and prints "project <frame>" when a stack in it points into
# the project's sources or build, else "library <frame>" for the first stack,
# else nothing. A stack points where its first frame lies that is not the
# sanitizers', an allocator or copy interceptor, libc's (abort, raise and the
# assertion machinery included), the C++ runtime's (its headers and
# std::terminate included) or libFuzzer's own (a timeout's stack starts in
# libFuzzer's alarm handler). A report of a failed check (an abort after the
# target printed the broken rule) also gives the last line printed before it.
site_in_report() {
  awk -v root="$root" -v build="$build_dir" '
    /^Running: / { running = 1; printed = ""; next }
    /ERROR: |runtime error:|Direct leak|Indirect leak/ {
      if (!reported) {
        reported = 1
        if ($0 ~ /ERROR: libFuzzer: deadly signal/ && printed != "") rule = printed
      }
      looking = 1; next
    }
    running && !reported && NF { printed = $0; sub(/^[ \t]+/, "", printed) }
    looking && /^ *#[0-9]+ 0x/ {
      frame = $0
      sub(/^ *#[0-9]+ 0x[0-9a-f]+ /, "", frame)
      if ($0 ~ /compiler-rt|__asan|__ubsan|__interceptor|__sanitizer|libclang_rt|asan_|ubsan_|fuzzer::/) next
      if ($0 ~ / in (malloc|calloc|realloc|free|memcpy|memmove|memset|memcmp|strlen|strdup|strcpy|strncpy|strcmp|strncmp|operator new|operator delete)/) next
      if ($0 ~ / in (abort|raise|gsignal|pthread_kill|__pthread_kill_implementation|__pthread_kill_internal|__GI_abort|__GI_raise|__libc_message|__assert_fail|__assert_fail_base|__assert_perror_fail|__GI___assert_fail)[ (]/) next
      if ($0 ~ / in (std::terminate|__cxa_throw|__cxa_rethrow|__cxxabiv1::|__gnu_cxx::__verbose_terminate_handler)/) next
      if ($0 ~ /libc\.so|libstdc\+\+|libsupc\+\+|\/include\/c\+\+\/|in __restore_rt|in main |in _start /) next
      if ($0 ~ /[ .\/](string|libio|sysdeps|stdio-common|nptl|signal|stdlib|assert)\//) next
      looking = 0
      # A frame given only as "(module+offset)" has no source line; the
      # fuzzer executable itself lies in the build folder.
      if (index($0, root "/src/") || index($0, root "/fuzz/") || (index($0, build "/") && !index($0, "(" build "/"))) {
        print "project " frame (rule != "" ? ": " rule : ""); found = 1; exit
      }
      if (first == "") first = "library " frame (rule != "" ? ": " rule : "")
    }
    END { if (!found && first != "") print first }'
}

# Runs the targets, $parallel at a time, and ends with a line naming those
# that have a finding in the project or could not run.
run_targets() {
  local -A names=()
  local pids=() findings=() unable=() target pid alive status
  for target in "$@"; do
    while true; do
      alive=0
      for pid in "${pids[@]}"; do
        if kill -0 "$pid" 2>/dev/null; then alive=$((alive + 1)); fi
      done
      ((alive >= parallel)) || break
      # Returns when a target ends. A job that ended before it is called is
      # not reported to it, so the statuses are taken by pid below.
      wait -n 2>/dev/null || true
    done
    run_target "$target" &
    pids+=("$!")
    names[$!]=$target
  done
  for pid in "${pids[@]}"; do
    status=0
    wait "$pid" || status=$?
    case $status in
      0) ;;
      1) findings+=("${names[$pid]}") ;;
      *) unable+=("${names[$pid]}") ;;
    esac
  done
  if ((${#findings[@]} > 0)); then
    echo "FINDINGS in the project: ${findings[*]}${unable[*]:+; could not run: ${unable[*]}}"
    return 1
  fi
  if ((${#unable[@]} > 0)); then
    echo "Could not run: ${unable[*]}"
    return 2
  fi
  return 0
}

main() {
  cd "$root"
  seconds=${1:-600}
  shift || true
  local targets=("$@")
  ((${#targets[@]} > 0)) || targets=("${all_targets[@]}")

  "$root/scripts/install-dependencies.sh" --fuzz

  export CCACHE_BASEDIR="$root"
  export CCACHE_NOHASHDIR=1
  export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-include_file_mtime,include_file_ctime,time_macros}"

  local jobs="${KELMIRO_JOBS:-3}"
  parallel="${KELMIRO_FUZZ_PARALLEL:-2}"

  # Every library gets coverage instrumentation and both sanitizers, so the
  # fuzzers see into the code they drive; only the fuzz executables link
  # libFuzzer itself.
  local sanitizers="-fsanitize=address,undefined -fno-sanitize-recover=undefined"
  local flags="$sanitizers -fsanitize=fuzzer-no-link -fno-omit-frame-pointer -g"
  cmake -S "$root" -B "$build_dir" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$sanitizers" \
    -DKELMIRO_BUILD_TESTS=OFF -DKELMIRO_BUILD_BENCHMARKS=OFF -DKELMIRO_BUILD_FUZZERS=ON

  cmake --build "$build_dir" --parallel "$jobs" --target "${targets[@]/%/_fuzzer}"
  if ((seconds == 0)); then
    return 0
  fi

  export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
  # Crash sites are sorted by their source file, so stacks must be symbolized.
  if [[ -z "${ASAN_SYMBOLIZER_PATH:-}" && -x /usr/lib/llvm-19/bin/llvm-symbolizer ]]; then
    export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-19/bin/llvm-symbolizer
  fi
  run_targets "${targets[@]}"
}

# Exits within this line, so an edit of the file during a long run is never
# read by the running shell.
if [[ "${BASH_SOURCE[0]}" == "$0" ]]; then main "$@"; exit; fi
