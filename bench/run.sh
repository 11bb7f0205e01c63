#!/usr/bin/env bash
# Builds the host firmware and runs every benchmark: the native ones (bench/*_bench.cpp), then
# the Python programs in bench/py/, each timed under `tarnwell run` and under python3.
#
#   bench/run.sh [--quick] [--callgrind] [--repeat N] [--only NAME,...] [--jobs N]
#   bench/run.sh --qemu           the Python programs' instruction counts on the emulated
#                                 Cortex-M33 (bench/m33.py) next to their host times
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
qemu=0
programs_args=()
usage="usage: bench/run.sh [--quick] [--callgrind] [--repeat N] [--only NAME,...] [--jobs N] | --qemu"
while [[ $# -gt 0 ]]; do
    case "$1" in
        --quick) quick=(--quick) ;;
        --qemu) qemu=1 ;;
        --callgrind) programs_args+=(--callgrind) ;;
        --repeat|--only|--jobs)
            [[ $# -ge 2 ]] || { echo "$usage" >&2; exit 2; }
            programs_args+=("$1" "$2")
            shift ;;
        *) echo "$usage" >&2; exit 2 ;;
    esac
    shift
done

cd "$root"
if [[ $qemu -eq 1 ]]; then
    qemu_build="${QEMU_BUILD_DIR:-$root/build/qemu}"
    if [[ ! -f "$qemu_build/CMakeCache.txt" ]]; then
        cmake --preset qemu -B "$qemu_build" >/dev/null
    fi
    if [[ ! -f "$build/CMakeCache.txt" ]]; then
        cmake --preset host -B "$build" >/dev/null
    fi
    cmake --build "$build" --target tarnwell
    cmake --build "$qemu_build"
    echo "== Python programs: instructions on the Cortex-M33 (QEMU) =="
    exec python3 "$root/bench/m33.py" --tarnwell "$build/tarnwell" --image "$qemu_build/tarnwell-qemu.elf"
fi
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
now_ns() { date +%s%N; }
echo
echo "== Library throughput: tarnwell run vs $python =="
"$python" "$root/bench/throughput.py" --tarnwell "$build/tarnwell" --python "$python" "${quick[@]}" || status=1

echo
echo "== Displays (the simulated ST7789 240 x 240) =="
/usr/bin/python3 "$root/bench/display.py" --tarnwell "$build/tarnwell" "${quick[@]}" || status=1
# Scenarios in virtual time: each bench/scenarios/NAME/scenario.toml runs once; the table shows
# the board time it covered, the wall time it took and how much faster than real time that is.
echo
echo "== Scenarios: board time vs wall time =="
printf '%-24s %12s %12s %10s\n' scenario "board s" "wall ms" speed-up
for file in "$root"/bench/scenarios/*/scenario.toml; do
    name="$(basename "$(dirname "$file")")"
    start=$(now_ns)
    if ! report="$("$build/tarnwell" board --scenario "$file" 2>&1)"; then
        printf '%-24s failed: %s\n' "$name" "$(grep -m1 'scenario failed' <<<"$report")"
        status=1
        continue
    fi
    wall_ms=$(( ($(now_ns) - start) / 1000000 ))
    board_s=$(sed -n 's/.* in \([0-9.]*\) s of board time$/\1/p' <<<"$report")
    printf '%-24s %12s %12d %10s\n' "$name" "$board_s" "$wall_ms" \
        "$(awk -v b="$board_s" -v w="$wall_ms" 'BEGIN { printf "%.0fx", (w > 0 ? b * 1000 / w : 0) }')"
done

exit $status
