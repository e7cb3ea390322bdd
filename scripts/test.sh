#!/usr/bin/env bash
# Sets everything up, then runs the test suite; the last line is
# "N passed, N failed".
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
Rscript --vanilla scripts/run-tests.R
