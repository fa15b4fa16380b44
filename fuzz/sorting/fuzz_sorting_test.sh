#!/usr/bin/env bash
# Drives the functions of scripts/fuzz.sh with a stand-in fuzzer that prints
# saved reports: each kind of saved input is sorted where its report points,
# every target prints its counts whatever its inputs do, and the status names
# the targets with a finding in the project or that could not run.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# Also takes the command's shell options (set -euo pipefail).
source "$here/../../scripts/fuzz.sh"

temp=$(mktemp -d "${TMPDIR:-/tmp}/fuzz-sorting.XXXXXX")
trap 'rm -rf "$temp"' EXIT
build_dir=$temp/build
seconds=1
parallel=2
export STAND_IN_ROOT=$root STAND_IN_BUILD=$build_dir STAND_IN_RUNS=$temp/runs
mkdir -p "$build_dir/fuzz" "$STAND_IN_RUNS"
at_root=$(sed 's/[][\.*^$+?(){}|]/\\&/g' <<<"$root")

failures=0
# expect <what> <text> <extended regular expression a line of the text matches>
expect() {
  if ! grep -qE -- "$3" <<<"$2"; then
    echo "FAILED: $1: no line matches /$3/ in:"
    sed 's/^/    /' <<<"$2"
    failures=$((failures + 1))
  fi
}

# Runs a function of the script as the command does: in a shell of its own
# with the command's options in force (a "||" or "$(...)" around the call would
# switch off errexit inside it). Sets status and output.
call() {
  status=0
  "$@" >"$temp/output" 2>&1 &
  wait $! || status=$?
  output=$(<"$temp/output")
}

# stand_in <target> <exit status of its run> [<saved input> <report> <status alone>]...
stand_in() {
  local target=$1
  ln -sf "$here/stand-in-fuzzer" "$build_dir/fuzz/${target}_fuzzer"
  echo "$2" >"$STAND_IN_RUNS/$target.status"
  shift 2
  : >"$STAND_IN_RUNS/$target"
  while (($# > 0)); do
    echo "$1 $2 $3" >>"$STAND_IN_RUNS/$target"
    shift 3
  done
}

# One target that saved an input of every kind: the first one that reproduces
# must not end its report.
stand_in SceneObjectStream 77 \
  crash-check own-check.txt 77 \
  crash-library library-segv.txt 134 \
  crash-overflow project-overflow.txt 134 \
  crash-std project-in-std-headers.txt 77 \
  timeout-alone passes.txt 0
call run_target SceneObjectStream
expect "mixed target's status" "status $status" '^status 1$'
expect "mixed target's line" "$output" \
  '^SceneObjectStream: 3 FINDING\(S\) in the project, 1 library finding\(s\), 1 not reproduced alone .* 4096 executions'
sites=$(cat "$build_dir/fuzz-runs/SceneObjectStream/sites.txt" 2>/dev/null || true)
expect "a target's own failed check points at the target and names its rule" "$sites" \
  "^SceneObjectStream: crash-check: project .*$at_root/fuzz/SceneObjectStream_fuzz\.cpp:[0-9]+:[0-9]+: scene-object stream: an incomplete mesh was taken$"
expect "a crash inside a library" "$sites" \
  '^SceneObjectStream: crash-library: library in inflate \(/lib/x86_64-linux-gnu/libz\.so\.1\+0x[0-9a-f]+\)'
expect "a sanitizer report in project code" "$sites" \
  "^SceneObjectStream: crash-overflow: project in reader::sumRecord\(unsigned char const\*\) $at_root/src/reader/Records\.cpp:22:16$"
expect "a report that starts in the C++ library's headers" "$sites" \
  "^SceneObjectStream: crash-std: project in reader::readRecord\(.*\) $at_root/src/reader/Records\.cpp:14:12$"
expect "an input that does not reproduce alone" "$sites" '^SceneObjectStream: timeout-alone: not reproduced alone$'
expect "the report of a reproduced input is kept" \
  "$(cat "$build_dir/fuzz-runs/SceneObjectStream/reports/crash-overflow.txt" 2>/dev/null || true)" \
  'ERROR: AddressSanitizer: heap-buffer-overflow'

# Library findings and inputs that do not reproduce leave the status 0; a
# project finding makes it 1 and a target that could not run 2, and the last
# line names them.
stand_in CxFFile 77 crash-library library-segv.txt 134 timeout-alone passes.txt 0
stand_in Bwf 1
rm -f "$build_dir/fuzz/YmfFile_fuzzer"
call run_targets CxFFile
expect "library findings only: status" "status $status" '^status 0$'
expect "library findings only: line" "$output" \
  '^CxFFile: no finding in the project in 1s, 4096 executions, 1 library finding\(s\), 1 not reproduced alone'

call run_targets SceneObjectStream CxFFile Bwf YmfFile
expect "finding and failures: status" "status $status" '^status 1$'
expect "finding and failures: the target that could not start" "$output" '^YmfFile: FAILED to run'
expect "finding and failures: the target that failed" "$output" '^Bwf: FAILED to run \(exit 1\)'
expect "finding and failures: every target's line" "$output" '^CxFFile: no finding in the project'
expect "finding and failures: last line" "$(tail -n 1 <<<"$output")" \
  '^FINDINGS in the project: SceneObjectStream; could not run: Bwf YmfFile$'

call run_targets CxFFile Bwf
expect "failure only: status" "status $status" '^status 2$'
expect "failure only: last line" "$(tail -n 1 <<<"$output")" '^Could not run: Bwf$'

if ((failures > 0)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
