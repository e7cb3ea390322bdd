#!/usr/bin/env bash
# Sets everything up, then scans the bundled example data and prints the
# strongest SNPs of each response.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh >&2
Rscript --vanilla scripts/example.R
