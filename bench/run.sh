#!/usr/bin/env bash
# Builds the host firmware and runs every benchmark: the native ones (bench/*_bench.cpp), then
# the Python programs in bench/py/, each timed under `tarnwell run` and under python3.
#
#   bench/run.sh [--quick] [--callgrind] [--repeat N] [--only NAME,...] [--jobs N]
#
# --quick: shorter runs, for a smoke test of the benchmarks. The other options go to
# bench/programs.py (the Python programs against CPython): --callgrind adds instruction counts,
# --repeat the runs per program (the best counts), --only a choice of programs, --jobs the
# parallel callgrind runs.
#
# BUILD_DIR chooses the build tree (default build/host, the host preset's); PYTHON the CPython
# to compare with (default python3).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build/host}"
python="${PYTHON:-python3}"
quick=()
programs_args=()
while [[ $# -gt 0 ]]; do
    case "$1" in
        --quick) quick=(--quick) ;;
        --callgrind) programs_args+=(--callgrind) ;;
        --repeat|--only|--jobs) programs_args+=("$1" "$2"); shift ;;
        *) echo "usage: bench/run.sh [--quick] [--callgrind] [--repeat N] [--only NAME,...] [--jobs N]" >&2
           exit 2 ;;
    esac
    shift
done

cd "$root"
if [[ ! -f "$build/CMakeCache.txt" ]]; then
    cmake --preset host -B "$build" >/dev/null
fi
cmake --build "$build" --target tarnwell tarnwell_bench_heap tarnwell_bench_json tarnwell_bench_growth

status=0

echo "== Heap =="
"$build/bench/tarnwell_bench_heap" "${quick[@]}" || status=1

echo
echo "== json =="
PYTHON="$python" "$build/bench/tarnwell_bench_json" || status=1

echo
echo "== Growth: cost per operation as the work grows =="
"$build/bench/tarnwell_bench_growth" "${quick[@]}" || status=1

# Python programs against CPython (bench/programs.py: best of several runs, ratios whole and net
# of start-up, peak heap; --callgrind adds instruction counts).
echo
echo "== Python programs: tarnwell run vs $python =="
"$python" "$root/bench/programs.py" --tarnwell "$build/tarnwell" --python "$python" "${programs_args[@]}" \
    "${quick[@]}" || status=1

echo
echo "== Library throughput: tarnwell run vs $python =="
"$python" "$root/bench/throughput.py" --tarnwell "$build/tarnwell" --python "$python" "${quick[@]}" || status=1

exit $status
