#!/usr/bin/env bash
# Builds the fuzz programs with clang (ASan + UBSan + libFuzzer), then, for
# each format type and for the effects, replays the committed corpus and
# fuzzes.  The stage has a budget of FUZZ_TOTAL seconds of fuzzing (default
# 360), shared out evenly among the targets (at least 5 s each), with as
# many targets at once as there are processors; FUZZ_SECONDS gives every
# target that many seconds instead.  Any crash, sanitizer report, timeout
# or out-of-memory fails the run.  New inputs are written to a scratch
# copy, never into the repository.
#   FUZZ_SECONDS=300 FUZZ_ONLY="wav au" fuzz/run.sh    # a longer local run
# The types come from the fuzz_read program itself (TEP_FUZZ_TYPE=list),
# which takes them from the format table; "fuzz_effect" names the effects,
# "fuzz_codec" the codecs' block decoders.  A finding is kept as
# $FUZZ_ARTIFACTS/crash-<type>-... (default: a scratch directory, removed at
# the end) and replays with
#   TEP_FUZZ_TYPE=<type> build-fuzz/fuzz/fuzz_read crash-<type>-...
# (build-fuzz/fuzz/fuzz_effect or fuzz_codec crash-... for those two).
set -euo pipefail
cd "$(dirname "$0")/.."
only=${FUZZ_ONLY:-}
jobs=$(nproc)
build=build-fuzz

CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTEP_FUZZ=ON -DBUILD_TESTING=OFF \
  -DTEP_SANITIZE=ON -DTEP_WERROR=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target fuzz_read fuzz_effect fuzz_codec

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
artifacts=${FUZZ_ARTIFACTS:-$work}
mkdir -p "$artifacts"
# Leaks are checked too: after a failure the targets let the handler or
# effect release what it holds, as the end of the program would.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
types=$(TEP_FUZZ_TYPE=list ASAN_OPTIONS=detect_leaks=0 "$build/fuzz/fuzz_read")
targets=()
for type in $types fuzz_effect fuzz_codec; do
  if [ -n "$only" ] && [[ " $only " != *" $type "* ]]; then continue; fi
  targets+=("$type")
done
total=${FUZZ_TOTAL:-360}
seconds=${FUZZ_SECONDS:-$((total / ${#targets[@]}))}
[ "$seconds" -ge 5 ] || seconds=5
echo "fuzzing ${#targets[@]} targets, ${seconds}s each, $jobs at a time"

# One target: its corpus copied to scratch, its own log and status file.
fuzz_one() {
  local type=$1 bin corpus dict=()
  case $type in
  fuzz_effect | fuzz_codec) bin=$build/fuzz/$type ;;
  *) bin=$build/fuzz/fuzz_read ;;
  esac
  corpus=fuzz/corpus/$type
  mkdir -p "$work/$type"
  [ -d "$corpus" ] && cp -r "$corpus"/. "$work/$type"/ 2>/dev/null || true
  [ -f "fuzz/dict/$type.dict" ] && dict=(-dict="fuzz/dict/$type.dict")
  local status=0
  TEP_FUZZ_TYPE=$type TMPDIR="$work" "$bin" "${dict[@]}" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=1024 -max_len=8192 -print_final_stats=1 -artifact_prefix="$artifacts/crash-$type-" \
    "$work/$type" >"$work/$type.log" 2>&1 || status=$?
  echo "$status" >"$work/$type.status"
}

running=0
for type in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  fuzz_one "$type" &
  running=$((running + 1))
done
wait

failed=0
for type in "${targets[@]}"; do
  echo "== $type: ${seconds}s"
  if [ "$(cat "$work/$type.status")" != 0 ]; then
    tail -40 "$work/$type.log"
    echo "fuzzer $type FAILED"
    failed=1
    continue
  fi
  grep -E '^(#[0-9]+.*DONE|stat::number_of_executed_units)' "$work/$type.log" | tail -2 || true
done
[ "$failed" = 0 ] || exit 1
echo "fuzzing: all targets passed"
