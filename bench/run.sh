#!/usr/bin/env bash
# Builds the host firmware and runs every benchmark: the native ones (bench/*_bench.cpp), then
# the Python programs in bench/py/, each timed under `tarnwell run` and under python3.
#
#   bench/run.sh [--quick]        --quick: shorter runs, for a smoke test of the benchmarks
#   bench/run.sh --qemu           the Python programs' instruction counts on the emulated
#                                 Cortex-M33 (bench/m33.py) next to their host times
#
# BUILD_DIR chooses the build tree (default build/host, the host preset's); PYTHON the CPython
# to compare with (default python3).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build/host}"
python="${PYTHON:-python3}"
quick=()
qemu=0
for arg in "$@"; do
    case "$arg" in
        --quick) quick=(--quick) ;;
        --qemu) qemu=1 ;;
        *) echo "usage: bench/run.sh [--quick | --qemu]" >&2; exit 2 ;;
    esac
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
cmake --build "$build" --target tarnwell tarnwell_bench_heap tarnwell_bench_json

status=0

echo "== Heap =="
"$build/bench/tarnwell_bench_heap" "${quick[@]}" || status=1

echo
echo "== json =="
PYTHON="$python" "$build/bench/tarnwell_bench_json" || status=1

# Python programs against CPython. Each bench/py/NAME.py runs once under each interpreter; both
# must print the same output, and the table shows the wall time of each, their ratio and the
# peak size of tarnwell's heap (its areas' bytes, as `tarnwell run --heap-report` tells it).
echo
echo "== Python programs: tarnwell run vs $python =="
now_ns() { date +%s%N; }
shopt -s nullglob
programs=("$root"/bench/py/*.py)
if [[ ${#programs[@]} -eq 0 ]]; then
    echo "(no programs in bench/py yet)"
else
    printf '%-24s %12s %12s %8s %14s\n' program "tarnwell ms" "python ms" ratio "peak heap KB"
    report="$(mktemp)"
    trap 'rm -f "$report"' EXIT
    ratios=()
    for program in "${programs[@]}"; do
        name="$(basename "$program" .py)"
        start=$(now_ns)
        if ! ours="$("$build/tarnwell" run --heap-report "$report" "$program" 2>&1)"; then
            printf '%-24s failed: %s\n' "$name" "$(head -n 1 <<<"$ours")"
            status=1
            continue
        fi
        ours_ms=$(( ($(now_ns) - start) / 1000000 ))
        start=$(now_ns)
        theirs="$("$python" "$program" 2>&1)"
        theirs_ms=$(( ($(now_ns) - start) / 1000000 ))
        if [[ "$ours" != "$theirs" ]]; then
            printf '%-24s output differs from %s\n' "$name" "$python"
            status=1
            continue
        fi
        ratio=$(awk -v a="$ours_ms" -v b="$theirs_ms" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
        peak_kb=$(awk '$1 == "heap_peak_bytes" { printf "%.1f", $2 / 1024 }' "$report")
        printf '%-24s %12d %12d %8s %14s\n' "$name" "$ours_ms" "$theirs_ms" "$ratio" "$peak_kb"
        ratios+=("$ratio")
    done
    if [[ ${#ratios[@]} -gt 0 ]]; then
        # Ratios above 1 mean tarnwell is slower; the geometric mean weighs every program alike.
        printf '%-24s %34s\n' "geometric mean" \
            "$(printf '%s\n' "${ratios[@]}" | awk '$1 > 0 { s += log($1); n++ } END { if (n) printf "%.2f", exp(s / n) }')"
    fi
fi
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
