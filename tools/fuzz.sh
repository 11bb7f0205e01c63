#!/usr/bin/env bash
# Runs every fuzz target (or the ones named) for a given time and reports what they found.
# Usage: tools/fuzz.sh SECONDS [TARGET...]
#   targets: parse fat inflate json msgpack bmp kxb lvfont (default: all)
#
# Builds the "fuzz" preset, then runs each target for SECONDS with FUZZ_JOBS workers (default 4),
# or, with FUZZ_RUNS=N, until the workers have made N executions between them (SECONDS is then
# the longest it may take),
# on its working corpus build/fuzz/corpus/TARGET, which starts from the seeds in
# tests/fuzz/corpus/TARGET (tests/fuzz/make_seeds.py makes them) and keeps what the runs add. Inputs that crash, hang (more than 10 s),
# leak or draw a sanitizer report are saved in build/fuzz/findings/TARGET/ and make the script
# exit 1; rerun one with build/fuzz/tarnwell_fuzz_TARGET FILE. The summary gives, for each target,
# the executions, the time, the executions a second, what was found by kind and the corpus size.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
all_targets=(parse fat inflate json msgpack bmp kxb lvfont)
if [[ $# -lt 1 || ! "$1" =~ ^[0-9]+$ ]]; then
  echo "usage: tools/fuzz.sh SECONDS [TARGET...]   (targets: ${all_targets[*]})" >&2
  exit 2
fi
seconds=$1
shift
targets=("$@")
[[ ${#targets[@]} -eq 0 ]] && targets=("${all_targets[@]}")
jobs=${FUZZ_JOBS:-4}
if ! command -v clang++ >/dev/null; then
  echo "tools/fuzz.sh needs clang++ with its libFuzzer runtime (Debian: apt-get install clang)" >&2
  exit 2
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${FUZZ_BUILD_JOBS:-8}" >/dev/null

status=0
summary=()
for target in "${targets[@]}"; do
  binary=$root/build/fuzz/tarnwell_fuzz_$target
  seeds=$root/tests/fuzz/corpus/$target
  if [[ ! -x $binary || ! -d $seeds ]]; then
    echo "unknown fuzz target: $target" >&2
    exit 2
  fi
  corpus=$root/build/fuzz/corpus/$target
  findings=$root/build/fuzz/findings/$target
  logs=$root/build/fuzz/logs/$target
  mkdir -p "$corpus" "$findings" "$logs"
  rm -f "$logs"/fuzz-*.log
  options=(-max_total_time="$seconds" -timeout=10 -print_final_stats=1 -artifact_prefix="$findings/")
  if [[ -n ${FUZZ_RUNS:-} ]]; then
    options+=(-runs=$(((FUZZ_RUNS + jobs - 1) / jobs)))
  fi
  case $target in
    parse) options+=(-dict="$root/tests/fuzz/python.dict" -max_len=16384) ;;
    fat) options+=(-max_len=65536) ;;
    kxb) options+=(-dict="$root/tests/fuzz/kxb.dict") ;;
    bmp | lvfont) options+=(-max_len=16384) ;;
  esac
  echo "== fuzz $target for $seconds s${FUZZ_RUNS:+ or $FUZZ_RUNS executions} with $jobs workers"
  count() { find "$findings" -type f -name "${1:-*}" | wc -l; }
  before=$(count)
  declare -A kind_before=()
  for kind in crash timeout leak oom; do kind_before[$kind]=$(count "$kind-*"); done
  started=$SECONDS
  # The jobs write their logs in the current directory.
  (cd "$logs" && "$binary" "${options[@]}" -jobs="$jobs" -workers="$jobs" "$corpus" "$seeds" \
    >/dev/null 2>&1) || true
  runs=0
  for log in "$logs"/fuzz-*.log; do
    n=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    runs=$((runs + ${n:-0}))
  done
  elapsed=$((SECONDS - started))
  found=$(($(count) - before))
  kinds=""
  for kind in crash timeout leak oom; do
    kinds+="$kind $(($(count "$kind-*") - kind_before[$kind])), "
  done
  reports=$(cat "$logs"/fuzz-*.log | grep -c "ERROR: \(AddressSanitizer\|LeakSanitizer\)\|runtime error:" || true)
  summary+=("$target: $runs executions in $elapsed s ($((runs / (elapsed > 0 ? elapsed : 1))) a second);\
 $found new findings (${kinds}sanitizer reports $reports); corpus $(find "$corpus" -type f | wc -l) files\
 (logs in $logs)")
  if [[ $found -ne 0 ]] || grep -lq "ERROR: \(AddressSanitizer\|libFuzzer\|LeakSanitizer\)\|runtime error:" "$logs"/fuzz-*.log; then
    status=1
  fi
done
printf '%s\n' "${summary[@]}"
exit $status
