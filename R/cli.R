# The command-line entry: `ordix MODE --plink PREFIX --phenotypes FILE ...`
# as pipelines call it (the executable in exec/ runs main(), as does
# `Rscript -e 'ordix::main()' MODE ...`). Reading, scanning and writing are
# the package's own functions; this file only maps arguments onto them.

cliModes <- c(
  cis = "best cis SNP of each phenotype with permutation and beta p-values and q-values",
  `cis-nominal` = "every cis pair (or those with p below --threshold)",
  trans = "every pair beyond the cis window with p below --threshold (default 1e-5)",
  independent = "conditionally independent cis signals of each phenotype"
)

# The file each mode writes, after the output prefix.
cliOutputs <- c(cis = "cis.tsv.gz", `cis-nominal` = "cis_nominal.tsv.gz",
                trans = "trans.tsv.gz", independent = "cis_independent.tsv.gz")

cliUsage <- function() {
  paste0("usage: ordix MODE --plink PREFIX --phenotypes FILE [--covariates FILE] --out PREFIX [options]\n\n",
         "modes:\n",
         paste(sprintf("  %-12s %s", names(cliModes), cliModes), collapse = "\n"),
         "\n\n`ordix MODE --help` lists the options of a mode.\n")
}

cliParser <- function(mode) {
  o <- optparse::make_option
  opts <- list(
    o("--plink", metavar = "PREFIX", help = "PLINK fileset PREFIX.bed/.bim/.fam (or PLINK 2 PREFIX.pgen/.pvar/.psam) [required]"),
    o("--dosages", action = "store_true", default = FALSE,
      help = "with a PLINK 2 --plink: its dosages instead of the hard calls"),
    o("--bgen", metavar = "FILE", help = "imputed dosages in a BGEN 1.2 FILE, its .bgi beside it (instead of --plink)"),
    o("--phenotypes", metavar = "FILE",
      help = "phenotype BED: #chr start end gene_id, then one column per sample; .gz allowed [required]"),
    o("--covariates", metavar = "FILE",
      help = "covariates, one row per covariate (tensorQTL) or one row per sample"),
    o("--out", metavar = "PREFIX", help = sprintf("output prefix: writes PREFIX.%s [required]",
                                                  cliOutputs[[mode]])),
    o("--threads", type = "integer", default = 1L, metavar = "N",
      help = "OpenMP threads [default %default]"),
    o("--seed", type = "integer", metavar = "N", help = "random seed of the permutations"),
    o("--slurm", action = "store_true", default = FALSE,
      help = "run the scan as SLURM jobs (future.batchtools), --threads CPUs each"),
    o("--jobs", type = "integer", default = 4L, metavar = "N",
      help = "with --slurm: jobs the scan is spread over [default %default]"),
    o("--template", metavar = "FILE",
      help = "with --slurm: batchtools job template [default: the one installed with ordix]")
  )
  opts <- c(opts, list(o("--window", type = "double", default = 1e6, metavar = "BP",
                         help = paste("cis window around each phenotype's start..end (trans:",
                                      "the pairs beyond it) [default %default]"))))
  if (mode %in% c("cis", "independent")) {
    opts <- c(opts, list(
      o("--permutations", type = "integer", default = 1000L, metavar = "N",
        help = "permutations per phenotype [default %default]"),
      o("--pi0", default = "1", metavar = "X",
        help = "share of null phenotypes for the q-values: a number in (0, 1] or storey [default %default]")))
  }
  if (mode == "independent") {
    opts <- c(opts, list(o("--fdr", type = "double", default = 0.05, metavar = "Q",
                           help = "q-value at which a phenotype is searched [default %default]")))
  }
  if (mode %in% c("cis-nominal", "trans")) {
    opts <- c(opts, list(o("--threshold", type = "double",
                           default = if (mode == "trans") 1e-5 else NA_real_, metavar = "P",
                           help = "keep the pairs with p below P [default %default]")))
  }
  optparse::OptionParser(usage = sprintf("ordix %s [options]", mode), option_list = opts,
                         description = cliModes[[mode]])
}

#' Command-line entry
#'
#' Runs one analysis from files to a result file, as a pipeline step
#' (Snakemake, Nextflow, WDL or a shell script) calls it. The package installs
#' an executable, `file.path(system.file("exec", package = "ordix"), "ordix")`,
#' that runs this function; `Rscript -e 'ordix::main()' MODE ...` does the same.
#'
#' @param args The command line after the program name: a mode, then options
#'   (see below).
#' @param exit `TRUE` to end the R process with the exit status (the default
#'   when not interactive, as under `Rscript`); `FALSE` to return it.
#'
#' @details
#' Modes:
#' * `cis`: [jtPermutationScan()] within the cis window: each phenotype's best
#'   SNP, its permutation and beta-approximated p-values, and q-values.
#' * `cis-nominal`: [jtScan()] with positions: every cis pair with its J, J*,
#'   p-value and distance (or those with p below `--threshold`), streamed to
#'   the output batch by batch (no FDR column: see [jtScan()]'s `file`).
#' * `trans`: [jtScan()] with `scope = "trans"`: every pair farther than
#'   `--window` from its phenotype (or on another chromosome) with p below
#'   `--threshold` (default 1e-5), with its FDR over all trans pairs tested.
#' * `independent`: conditionally independent cis signals of the phenotypes
#'   with a q-value at most `--fdr` (default 0.05) in the `cis` table, where
#'   this version of the package has `jtIndependentScan()`; otherwise it
#'   exits with status 1.
#'
#' Options: `--plink PREFIX` (a PLINK 1 fileset, read by [jtReadPlink()], or
#' where there is no `.bed` a PLINK 2 one, read by [jtReadPgen()]; with
#' `--dosages` the dosages of a PLINK 2 one), `--bgen FILE` instead of
#' `--plink` (imputed dosages, read by [jtReadBgen()]),
#' `--phenotypes FILE` (a phenotype BED, read by [jtReadPhenotypes()]),
#' `--covariates FILE` (either layout, read by [jtReadCovariates()]),
#' `--out PREFIX` (the result goes to `PREFIX.cis.tsv.gz`,
#' `PREFIX.cis_nominal.tsv.gz`, `PREFIX.trans.tsv.gz` or
#' `PREFIX.cis_independent.tsv.gz`), `--window BP` (cis window, default 1e6; trans scans leave it out),
#' `--permutations N` (default 1000), `--pi0 X` (`1` or `storey`),
#' `--threshold P`, `--seed N`, `--threads N`, `--help`; and for a SLURM
#' cluster `--slurm` (the scan's blocks, or its phenotypes in `cis`, as
#' `--jobs N` jobs of `--threads` CPUs each, through
#' `future.batchtools::batchtools_slurm()`), `--jobs N` (default 4) and
#' `--template FILE` (default: the template installed with ordix, see
#' [ordix-cluster]).
#'
#' Results are gzip-compressed tab-separated tables with a header, the
#' columns of the matching R result, written to a temporary file beside the
#' target and renamed when complete. Progress goes to standard error.
#'
#' **Exit status**: 0 on success; 1 for a user error (a bad or missing
#' argument, a file that does not exist or cannot be read, samples that do
#' not match), with the message on standard error; 2 for an internal error.
#'
#' **Parallel and cluster runs.** Without `--slurm` the scans use the
#' [future::plan()] of the session, which `R_FUTURE_PLAN` sets from the
#' environment (for instance `R_FUTURE_PLAN=multisession`). With `--slurm`
#' the job registry is the folder `.ordix-jobs` beside `--out`: the output
#' folder and the PLINK files must be on a file system the nodes share.
#'
#' @return The exit status, invisibly (when `exit = FALSE`).
#' @examples
#' main("--help", exit = FALSE)
#' main(c("cis", "--help"), exit = FALSE)
#'
#' \donttest{
#' # a whole run from files: PLINK genotypes, a phenotype BED, to q-values
#' if (requireNamespace("BEDMatrix", quietly = TRUE) &&
#'     requireNamespace("genio", quietly = TRUE)) {
#'   data(ordixExample)
#'   g <- ordixExample$genotype
#'   y <- ordixExample$response
#'   dir <- tempfile()
#'   dir.create(dir)
#'   genio::write_plink(file.path(dir, "geno"), t(g),
#'     bim = genio::make_bim(data.frame(id = colnames(g), chr = ordixExample$map$chromosome,
#'                                      pos = ordixExample$map$position)),
#'     fam = genio::make_fam(data.frame(id = rownames(y))), verbose = FALSE)
#'   bed <- data.frame(chr = "1", start = 1e6 * (1:4) - 1, end = 1e6 * (1:4),
#'                     gene_id = colnames(y), t(y), check.names = FALSE)
#'   names(bed)[1] <- "#chr"
#'   write.table(bed, file.path(dir, "expr.bed"), sep = "\t", quote = FALSE,
#'               row.names = FALSE)
#'   main(c("cis", "--plink", file.path(dir, "geno"),
#'          "--phenotypes", file.path(dir, "expr.bed"), "--window", "2e7",
#'          "--permutations", "100", "--seed", "1", "--out", file.path(dir, "res")),
#'        exit = FALSE)
#'   read.delim(file.path(dir, "res.cis.tsv.gz"))
#' }
#' }
#' @export
main <- function(args = commandArgs(trailingOnly = TRUE), exit = !interactive()) {
  status <- cliRun(as.character(args))
  if (exit) quit(save = "no", status = status)
  invisible(status)
}

cliSay <- function(...) {
  cat(sprintf("[%s] ordix: %s\n", format(Sys.time(), "%H:%M:%S"), paste0(...)),
      file = stderr())
}

# A user error: bad arguments or inputs (status 1).
cliStop <- function(...) {
  stop(structure(class = c("ordixUsageError", "error", "condition"),
                 list(message = paste0(...), call = NULL)))
}

# Runs a command line and gives its exit status. The package's own checks
# stop with a message for the user and no call (stop(..., call. = FALSE)):
# those are user errors (1); an error that carries a call comes from deeper
# down and is an internal error (2).
cliRun <- function(args) {
  tryCatch({
    if (!length(args) || args[1L] %in% c("-h", "--help", "help")) {
      cat(cliUsage())
      return(if (length(args)) 0L else 1L)
    }
    mode <- args[1L]
    if (!mode %in% names(cliModes)) {
      cliStop(sprintf("unknown mode \"%s\"; the modes are %s", mode,
                      paste(names(cliModes), collapse = ", ")))
    }
    parser <- cliParser(mode)
    if (any(args[-1L] %in% c("-h", "--help"))) {
      optparse::print_help(parser)
      return(0L)
    }
    opt <- tryCatch(optparse::parse_args(parser, args = args[-1L], print_help_and_exit = FALSE),
                    error = function(e) cliStop(trimws(sub("^.*getopt\\([^)]*\\) ?: ?", "",
                                                           conditionMessage(e)))))
    withCallingHandlers(cliMode(mode, cliCheck(mode, opt)), warning = function(w) {
      cliSay("warning: ", conditionMessage(w))
      invokeRestart("muffleWarning")
    })
    0L
  }, ordixUsageError = function(e) {
    cat(sprintf("ordix: error: %s\n", conditionMessage(e)), file = stderr())
    if (length(args) && args[1L] %in% names(cliModes)) {
      cat(sprintf("run `ordix %s --help` for the options\n", args[1L]), file = stderr())
    }
    1L
  }, error = function(e) {
    status <- cliStatus(e)
    cat(sprintf("ordix: %s: %s\n", if (status == 1L) "error" else "internal error",
                conditionMessage(e)), file = stderr())
    status
  })
}

cliStatus <- function(e) if (is.null(conditionCall(e))) 1L else 2L

# The options a mode needs, checked before any file is read.
cliCheck <- function(mode, opt) {
  for (name in c(if (is.null(opt$bgen)) "plink", "phenotypes", "out")) {
    if (is.null(opt[[name]])) cliStop(sprintf("--%s is required", name))
  }
  if (!is.null(opt$bgen)) {
    if (!is.null(opt$plink)) cliStop("--plink and --bgen exclude each other")
    if (!file.exists(opt$bgen)) cliStop(sprintf("--bgen: \"%s\" does not exist", opt$bgen))
  }
  if (!is.null(opt$covariates) && !file.exists(opt$covariates)) {
    cliStop(sprintf("--covariates: \"%s\" does not exist", opt$covariates))
  }
  if (!file.exists(opt$phenotypes)) {
    cliStop(sprintf("--phenotypes: \"%s\" does not exist", opt$phenotypes))
  }
  outDir <- dirname(opt$out)
  if (!dir.exists(outDir)) cliStop(sprintf("--out: the folder \"%s\" does not exist", outDir))
  if (file.access(outDir, 2L) != 0L) cliStop(sprintf("--out: cannot write to \"%s\"", outDir))
  if (is.na(opt$threads) || opt$threads < 1L) cliStop("--threads must be a whole number >= 1")
  if (is.na(opt$jobs) || opt$jobs < 1L) cliStop("--jobs must be a whole number >= 1")
  if (opt$slurm && !requireNamespace("future.batchtools", quietly = TRUE)) {
    cliStop("--slurm needs the package future.batchtools: install.packages(\"future.batchtools\")")
  }
  if (!is.null(opt$template) && !file.exists(opt$template)) {
    cliStop(sprintf("--template: \"%s\" does not exist", opt$template))
  }
  if (!is.null(opt$window) && (is.na(opt$window) || opt$window < 0)) {
    cliStop("--window must be a number of base pairs >= 0")
  }
  if (!is.null(opt$permutations) && (is.na(opt$permutations) || opt$permutations < 10L)) {
    cliStop("--permutations must be a whole number >= 10")
  }
  if (!is.null(opt$pi0)) {
    if (identical(opt$pi0, "storey")) {
      opt$pi0 <- "storey"
    } else {
      v <- suppressWarnings(as.numeric(opt$pi0))
      if (is.na(v) || v <= 0 || v > 1) cliStop("--pi0 must be a number in (0, 1] or storey")
      opt$pi0 <- v
    }
  }
  if (!is.null(opt$threshold) && !is.na(opt$threshold) &&
      (opt$threshold <= 0 || opt$threshold > 1)) {
    cliStop("--threshold must be a p-value in (0, 1]")
  }
  if (!is.null(opt$threshold) && is.na(opt$threshold)) opt$threshold <- NULL
  if (!is.null(opt$fdr) && (is.na(opt$fdr) || opt$fdr <= 0 || opt$fdr > 1)) {
    cliStop("--fdr must be a number in (0, 1]")
  }
  opt
}

cliMode <- function(mode, opt) {
  if (mode == "independent" && !exists("jtIndependentScan", envir = asNamespace("ordix"),
                                       inherits = FALSE)) {
    cliStop("mode \"independent\" is not available in this version of ordix ",
            "(it has no jtIndependentScan())")
  }
  started <- Sys.time()
  cliSay(sprintf("%s: reading %s", mode, if (is.null(opt$bgen)) opt$plink else opt$bgen))
  geno <- if (!is.null(opt$bgen)) jtReadBgen(opt$bgen)
          else if (opt$dosages) jtReadPgen(opt$plink, dosages = TRUE)
          else readGenotypeFiles(opt$plink)
  cliSay(sprintf("%d samples x %d SNPs", nrow(geno$fam), nrow(geno$map)))
  cliSay(sprintf("reading %s", opt$phenotypes))
  ph <- withCallingHandlers(jtReadPhenotypes(opt$phenotypes, geno),
                            message = cliMuffle)
  cliSay(sprintf("%d phenotypes", ncol(ph$response)))
  cov <- NULL
  if (!is.null(opt$covariates)) {
    cov <- withCallingHandlers(jtReadCovariates(opt$covariates, geno), message = cliMuffle)
    cliSay(sprintf("%d covariates from %s", ncol(cov), opt$covariates))
  }
  if (!is.null(opt$seed)) set.seed(opt$seed)
  out <- sprintf("%s.%s", opt$out, cliOutputs[[mode]])
  # a progress bar on standard error while the scan runs
  old <- options(progressr.enable = TRUE,
                 progressr.handlers = list(progressr::handler_txtprogressbar(file = stderr())))
  on.exit(options(old), add = TRUE)
  if (opt$slurm) {
    was <- cliSlurmPlan(opt, dirname(out))
    on.exit({
      future::plan(was$plan)
      options(was$options)
    }, add = TRUE)
  }
  cliSay(sprintf("scanning (%s)", mode))
  table <- withCallingHandlers(progressr::with_progress(switch(mode,
    cis = jtPermutationScan(ph$response, geno, permutations = opt$permutations,
                            covariates = cov, snpPositions = geno$map,
                            responsePositions = ph$positions, cisDistance = opt$window,
                            threads = opt$threads, pi0 = opt$pi0),
    # cis-nominal and trans tables are streamed to the output by the scan,
    # batch by batch, and written whole or not at all
    `cis-nominal` = jtScan(ph$response, geno, covariates = cov, snpPositions = geno$map,
                           responsePositions = ph$positions, cisDistance = opt$window,
                           threshold = if (length(opt$threshold) && !is.na(opt$threshold)) opt$threshold,
                           threads = opt$threads, file = out),
    # every pair farther than --window from the phenotype (or on another
    # chromosome), as MatrixEQTL's trans output
    trans = jtScan(ph$response, geno, covariates = cov, snpPositions = geno$map,
                   responsePositions = ph$positions, cisDistance = opt$window,
                   scope = "trans", threshold = opt$threshold, threads = opt$threads,
                   file = out),
    independent = cliIndependent(ph, geno, cov, opt))), message = cliMuffle)
  rows <- if (inherits(table, "jtScan")) table$nHits else nrow(table)
  if (!inherits(table, "jtScan")) cliWrite(as.data.frame(table), out)
  cliSay(sprintf("wrote %d rows to %s in %.1f s", rows, out,
                 as.numeric(difftime(Sys.time(), started, units = "secs"))))
  invisible(out)
}

# The scan's blocks as SLURM jobs: --jobs jobs of --threads CPUs, the
# registry beside the output (a folder the nodes must see, as they must see
# the genotype file); the plan is the session's until this run ends.
cliSlurmPlan <- function(opt, outDir) {
  template <- if (is.null(opt$template)) slurmTemplate() else opt$template
  # batchtools finds its running jobs by `squeue --user=$USER`: without USER
  # (cron, some containers) a running job looks expired
  if (!nzchar(Sys.getenv("USER"))) Sys.setenv(USER = Sys.info()[["user"]])
  cliSay(sprintf("SLURM: %d jobs of %d CPU%s (template %s)", opt$jobs, opt$threads,
                 if (opt$threads == 1L) "" else "s", template))
  list(options = options(future.cache.path = file.path(normalizePath(outDir), ".ordix-jobs")),
       plan = future::plan(future.batchtools::batchtools_slurm, template = template,
                           resources = list(ncpus = opt$threads), workers = opt$jobs))
}

slurmTemplate <- function() system.file("templates", "slurm.tmpl", package = "ordix")

# Messages of the readers and scans go to standard error with the rest.
cliMuffle <- function(m) {
  cliSay(sub("\n$", "", conditionMessage(m)))
  invokeRestart("muffleMessage")
}

# Independent signals start from the permutation table of the same scan,
# as tensorQTL's map_independent starts from its cis results.
cliIndependent <- function(ph, geno, cov, opt) {
  fun <- get("jtIndependentScan", envir = asNamespace("ordix"))
  args <- list(response = ph$response, genotype = geno, covariates = cov,
               snpPositions = geno$map, responsePositions = ph$positions,
               cisDistance = opt$window, threads = opt$threads)
  perm <- do.call(jtPermutationScan, c(args, list(permutations = opt$permutations, pi0 = opt$pi0)))
  args <- c(args, list(permutationTable = perm, permutations = opt$permutations, fdr = opt$fdr))
  if (!"..." %in% names(formals(fun))) args <- args[intersect(names(args), names(formals(fun)))]
  do.call(fun, args)
}

# A result table as gzip-compressed tab-separated text, whole or not at all.
cliWrite <- function(table, path) {
  writeAtomically(path, function(tmp) {
    fwriteExact(table, tmp, sep = "\t", na = "NA", compress = "gzip",
                showProgress = FALSE)
  })
}
