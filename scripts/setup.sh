#!/usr/bin/env bash
# Installs what ordix needs to run (its Imports), then the package itself.
# With --tests it also installs what the test suite uses (its Suggests) and
# builds the vignette, so that vignette("ordix") works afterwards.
# Safe to run again: only what is missing is installed.
#
# R packages come from Debian's r-cran-* packages where Debian has them
# (built already, so a fresh machine compiles little), otherwise from the
# CRAN repositories configured in R (getOption("repos")). For a package
# taken from CRAN, every dependency Debian has is installed from Debian first.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=run
case "${1:-}" in
  --tests) mode=tests ;;
  "") ;;
  *) echo "usage: bash scripts/setup.sh [--tests]" >&2; exit 2 ;;
esac

RUN_PKGS="Rcpp data.table optparse future future.apply progressr"
# what the tests, examples and the vignette use; bigsnpr is left out: it
# compiles for long (with its dependencies about a quarter of an hour on
# three cores, a good part of CI's time on two), its FBM.code256 comes from
# bigstatsr, and the BGEN tests (jtReadBgen()) skip without it; RSQLite and
# dbplyr, which read a BGEN file's .bgi index with it, come built from
# Debian (pgenlibr, the .pgen reader, compiles in about a minute)
TEST_PKGS="testthat R.utils callr processx parallelly qtl knitr rmarkdown Matrix
  RcppArmadillo tibble clinfun BEDMatrix genio bigstatsr future.batchtools pgenlibr nanoparquet
  kSamples gmp RSQLite dbplyr"
pkgs=$RUN_PKGS
[ "$mode" = tests ] && pkgs="$RUN_PKGS $TEST_PKGS"

log=$(mktemp "${TMPDIR:-/tmp}/ordix-setup.XXXXXX")
trap 'rm -f "$log"' EXIT
fail() { echo "setup: $*" >&2; [ -s "$log" ] && tail -40 "$log" >&2; exit 1; }

SUDO=""
if [ "$(id -u)" != 0 ] && command -v sudo >/dev/null; then SUDO=sudo; fi
JOBS=$(nproc 2>/dev/null || echo 2)
export JOBS MAKEFLAGS="-j$JOBS"

# R packages of the arguments that are not installed
missing_r() {
  Rscript --vanilla -e 'p <- commandArgs(TRUE); cat(p[!vapply(p, requireNamespace, NA, quietly = TRUE)])' "$@"
}

apt_ready=""
apt_install() {  # Debian packages, after one apt-get update
  [ $# -gt 0 ] || return 0
  command -v apt-get >/dev/null || return 1
  if [ -z "$apt_ready" ]; then $SUDO apt-get update -qq >>"$log" 2>&1 || true; apt_ready=1; fi
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "$@" >>"$log" 2>&1
}

# the Debian package of each R package named, where Debian has one
debian_names() {
  command -v apt-cache >/dev/null || return 0
  for p in "$@"; do
    deb="r-cran-$(echo "$p" | tr 'A-Z' 'a-z')"
    if apt-cache show "$deb" >/dev/null 2>&1; then echo "$deb"; fi
  done
}

if [ "$mode" = tests ] && ! command -v pandoc >/dev/null; then
  need_pandoc=pandoc   # rmarkdown renders the vignette with it
else
  need_pandoc=""
fi

need=$(missing_r $pkgs)
if [ -n "$need" ] || [ -n "$need_pandoc" ]; then
  command -v apt-get >/dev/null && { $SUDO apt-get update -qq >>"$log" 2>&1 || true; apt_ready=1; }
  debs=$(debian_names $need)
  if [ -n "$debs$need_pandoc" ]; then
    echo "setup: installing from Debian: $(echo $debs $need_pandoc)"
    apt_install $debs $need_pandoc || echo "setup: apt-get could not install all of them; trying CRAN"
  fi
fi

need=$(missing_r $pkgs)
if [ -n "$need" ]; then
  # R's own repositories; their dependencies that Debian has come from Debian
  deps=$(Rscript -e '
    repos <- getOption("repos")
    if (is.null(repos) || !any(nzchar(repos) & repos != "@CRAN@")) quit(status = 3)
    p <- commandArgs(TRUE)
    db <- available.packages()
    d <- tools::package_dependencies(p, db = db, recursive = TRUE,
                                     which = c("Depends", "Imports", "LinkingTo"))
    d <- setdiff(unique(unlist(d)), c(p, rownames(installed.packages(priority = "base"))))
    cat(setdiff(d, rownames(installed.packages())))' $need 2>>"$log") || {
    [ $? -eq 3 ] && fail "R has no package repository set (getOption(\"repos\") is empty or \"@CRAN@\"); set one, e.g. options(repos = c(CRAN = \"<a CRAN mirror>\")) in ~/.Rprofile or R's Rprofile.site, then run this again"
    fail "could not read the package index of getOption(\"repos\")"
  }
  debs=$(debian_names $deps)
  if [ -n "$debs" ]; then
    echo "setup: installing their dependencies from Debian: $(echo $debs)"
    apt_install $debs || echo "setup: apt-get could not install all of them; CRAN will"
  fi
  echo "setup: installing from CRAN ($JOBS build jobs): $need"
  Rscript -e 'install.packages(commandArgs(TRUE), Ncpus = as.integer(Sys.getenv("JOBS")), quiet = TRUE)' \
    $need >>"$log" 2>&1 || true
fi

need=$(missing_r $pkgs)
[ -z "$need" ] || fail "still missing R packages: $need"

# the compiled code writes gzip files through zlib: its header comes with
# Debian's zlib1g-dev (which R's own r-base-dev depends on)
if ! printf '#include <zlib.h>\n' | "$(R CMD config CXX | cut -d' ' -f1)" -E -x c++ - >/dev/null 2>&1; then
  echo "setup: installing zlib's header from Debian: zlib1g-dev"
  apt_install zlib1g-dev || fail "zlib's header (zlib.h) is missing and apt-get could not install zlib1g-dev; install zlib's development files, then run this again"
fi

if [ "$mode" = tests ]; then
  # a built tarball carries the rendered vignette, which INSTALL then indexes
  build=$(mktemp -d "${TMPDIR:-/tmp}/ordix-build.XXXXXX")
  trap 'rm -f "$log"; rm -rf "$build"' EXIT
  root=$(pwd)
  ( cd "$build" && R CMD build --no-manual "$root" >>"$log" 2>&1 ) || fail "R CMD build failed"
  R CMD INSTALL --no-multiarch "$build"/ordix_*.tar.gz >>"$log" 2>&1 || fail "R CMD INSTALL failed"
else
  R CMD INSTALL --preclean --no-multiarch . >>"$log" 2>&1 || fail "R CMD INSTALL failed"
fi
echo "setup: ordix $(Rscript --vanilla -e 'cat(format(packageVersion("ordix")))') installed"
