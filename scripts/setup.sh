#!/usr/bin/env bash
# Installs what ordix needs to build, test and run its examples, then the
# package itself. Safe to run again: only what is missing is fetched.
set -euo pipefail
cd "$(dirname "$0")/.."

# R packages taken from Debian where it packages them (built, fast), else CRAN.
DEBIAN_R="rcpp testthat future future.apply progressr parallelly qtl knitr rmarkdown"
CRAN_ONLY="clinfun"

SUDO=""
if [ "$(id -u)" != 0 ] && command -v sudo >/dev/null; then SUDO=sudo; fi

missing_r() {
  Rscript --vanilla -e 'p <- commandArgs(TRUE); cat(p[!vapply(p, requireNamespace, NA, quietly = TRUE)])' "$@"
}

r_names() { for p in $DEBIAN_R; do
  case "$p" in rcpp) echo Rcpp;; future.apply) echo future.apply;; *) echo "$p";; esac; done; }

need=$(missing_r $(r_names))
if [ -n "$need" ] && command -v apt-get >/dev/null; then
  echo "setup: installing from Debian: $need"
  pkgs=""
  for p in $DEBIAN_R; do
    for n in $need; do [ "$(echo "$p" | tr A-Z a-z)" = "$(echo "$n" | tr A-Z a-z)" ] && pkgs="$pkgs r-cran-$p"; done
  done
  $SUDO apt-get update -qq >/dev/null 2>&1 || true
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $pkgs >/dev/null 2>&1 \
    || echo "setup: apt-get could not install $pkgs; trying CRAN"
fi

need=$(missing_r $(r_names) $CRAN_ONLY)
if [ -n "$need" ]; then
  echo "setup: installing from CRAN: $need"
  Rscript --vanilla -e 'install.packages(commandArgs(TRUE), repos = "https://cloud.r-project.org", Ncpus = 4, quiet = TRUE)' $need
fi

need=$(missing_r $(r_names) $CRAN_ONLY)
if [ -n "$need" ]; then echo "setup: still missing R packages: $need" >&2; exit 1; fi

R CMD INSTALL --preclean --no-multiarch . >/tmp/ordix-install.log 2>&1 || { cat /tmp/ordix-install.log >&2; exit 1; }
echo "setup: ordix $(Rscript --vanilla -e 'cat(format(packageVersion("ordix")))') installed"
