#!/usr/bin/env bash
# Sets everything up, then runs the test suite; the last line is
# "N passed, N failed".
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --tests
# set-up built the vignette: its test must find it
ORDIX_VIGNETTE_BUILT=true Rscript --vanilla scripts/run-tests.R
