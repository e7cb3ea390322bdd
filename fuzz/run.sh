#!/usr/bin/env bash
# Builds the libFuzzer harnesses of the R-free core (clang, AddressSanitizer
# and UndefinedBehaviorSanitizer, OpenMP) over one build of the core, and
# runs each in turn on its share of the time:
#   fuzz_scan     the registered routines' scans (a quarter)
#   fuzz_onepass  jtScan's one-pass scan: all pairs, top lists, thresholds,
#                 p-values by every exact mode, every genotype source (half)
#   fuzz_cis      the cis driver over random windows (a quarter)
#   bash fuzz/run.sh            # 60 seconds in all, as CI does
#   bash fuzz/run.sh 3600       # an hour; any extra arguments go to libFuzzer
#   FUZZ_TARGETS=fuzz_cis bash fuzz/run.sh 60   # one harness, all the time
# Inputs that crash or disagree with a reference are written to
# fuzz/artifacts/ (named by harness; a slow input only past a minute); each corpus grows in fuzz/corpus/<name>/
# between runs.
set -euo pipefail
cd "$(dirname "$0")"
seconds=${1:-60}; shift || true
CXX=${CXX:-$(command -v clang++ || command -v clang++-14)}
targets=${FUZZ_TARGETS:-"fuzz_scan fuzz_onepass fuzz_cis"}
jobs=$(nproc 2>/dev/null || echo 2); [ "$jobs" -gt 4 ] && jobs=4
mkdir -p build artifacts
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=undefined"
# the tile kernels are branch-free loops: coverage tracing in them only keeps
# them from being vectorized (at -O2) and slows the wide columns a hundredfold
inc="-I../src/sys -I../src/io -I../src/kernel -I../src/law -I../src/driver"
"$CXX" -std=c++17 -g -O2 $sanitize -fopenmp $inc -c -o build/kernels.o ../src/kernel/kernels.cpp &
# the R-free core: every unit outside the R boundary (src/r/) but the
# kernels built above, compiled once for every harness. Comparison tracing
# (in every sort of 65,536 samples) would cost eight times the run; the
# inputs' bytes map onto the cases directly, so it finds nothing
ls ../src/{sys,io,kernel,law,driver}/*.cpp | grep -v '/kernels\.cpp$' |
  xargs -P "$jobs" -I{} sh -c '"$0" -std=c++17 -g -O1 -fsanitize=fuzzer-no-link \
    -fno-sanitize-coverage=trace-cmp $1 -fopenmp -c -o build/$(basename {} .cpp).o {}' \
    "$CXX" "$sanitize $inc"
wait
for t in $targets; do
  "$CXX" -std=c++17 -g -O1 -fsanitize=fuzzer -fno-sanitize-coverage=trace-cmp $sanitize -fopenmp $inc \
    -o "build/$t" "$t.cpp" build/*.o -lz &
done
wait
n=$(echo $targets | wc -w)
for t in $targets; do
  case "$t" in
    fuzz_onepass) share=$((seconds * 2 / (n + 1))) ;;
    *) share=$((seconds / (n + 1))) ;;
  esac
  [ "$n" -eq 1 ] && share=$seconds
  [ "$share" -lt 1 ] && share=1
  mkdir -p "corpus/${t#fuzz_}"
  echo "== $t for $share s"
  # idle OpenMP threads sleep: spinning ones would take a small machine's
  # cores from the thread that runs the references
  OMP_WAIT_POLICY=passive ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "build/$t" -max_total_time="$share" -max_len=4096 -report_slow_units=60 -print_final_stats=1 \
    -artifact_prefix="artifacts/$t-" "$@" "corpus/${t#fuzz_}"
done
