#!/usr/bin/env bash
# Builds the libFuzzer harness of the scan core (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, OpenMP) and runs it.
#   bash fuzz/run.sh            # 60 seconds, as CI does
#   bash fuzz/run.sh 3600       # an hour; any extra arguments go to libFuzzer
# Inputs that crash or disagree with the brute-force count are written to
# fuzz/artifacts/; the corpus grows in fuzz/corpus/ between runs.
set -euo pipefail
cd "$(dirname "$0")"
seconds=${1:-60}; shift || true
CXX=${CXX:-$(command -v clang++ || command -v clang++-14)}
mkdir -p corpus artifacts
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=undefined"
# the tile kernels are branch-free loops: coverage tracing in them only keeps
# them from being vectorized (at -O2) and slows the wide columns a hundredfold
inc="-I../src/sys -I../src/io -I../src/kernel -I../src/law -I../src/driver"
"$CXX" -std=c++17 -g -O2 $sanitize -fopenmp $inc -c -o kernels.o ../src/kernel/kernels.cpp
# the R-free core: every unit outside the R boundary (src/r/) but the
# kernels built above
core=$(ls ../src/{sys,io,kernel,law,driver}/*.cpp | grep -v '/kernels\.cpp$')
# comparison tracing (in every sort of 65,536 samples) would cost eight times
# the run; the inputs' bytes map onto the cases directly, so it finds nothing
"$CXX" -std=c++17 -g -O1 -fsanitize=fuzzer -fno-sanitize-coverage=trace-cmp $sanitize -fopenmp $inc \
  -o fuzz_scan \
  fuzz_scan.cpp kernels.o $core -lz
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ./fuzz_scan -max_total_time="$seconds" -max_len=2048 -print_final_stats=1 \
  -artifact_prefix=artifacts/ "$@" corpus
