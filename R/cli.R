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
    o("--covariate-scale", dest = "covariate_scale", default = "rank", metavar = "rank|raw",
      help = paste("fit the covariates to each phenotype's normal scores (rank) or to its",
                   "values (raw) [default %default]")),
    o("--maf-threshold", dest = "maf_threshold", type = "double", metavar = "F",
      help = "leave out the SNPs whose minor allele frequency is below F"),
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
  if (mode == "cis") {
    opts <- c(opts, list(o("--groups", metavar = "FILE",
                           help = paste("phenotype groups: phenotype id and group id per line,",
                                        "tab-separated; one permutation p-value per group"))))
  }
  if (mode == "independent") {
    opts <- c(opts, list(o("--fdr", type = "double", default = 0.05, metavar = "Q",
                           help = "q-value at which a phenotype is searched [default %default]"),
                         o("--cis-output", dest = "cis_output", metavar = "FILE",
                           help = paste("the table of an earlier `ordix cis` run of the same",
                                        "inputs, instead of a new permutation pass"))))
  }
  if (mode == "trans") {
    opts <- c(opts, list(o("--resume", action = "store_true", default = FALSE,
                           help = paste("reuse the finished chunks of an earlier run of the same",
                                        "command (kept in PREFIX.trans.chunks until it succeeds)"))))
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
#'   with a q-value at most `--fdr` (default 0.05) in the `cis` table (a new
#'   permutation pass, or with `--cis-output FILE` the table an earlier
#'   `ordix cis` run of the same inputs wrote), where
#'   this version of the package has `jtIndependentScan()`; otherwise it
#'   exits with status 1.
#'
#' Options: `--plink PREFIX` (a PLINK 1 fileset, read by [jtReadPlink()], or
#' where there is no `.bed` a PLINK 2 one, read by [jtReadPgen()]; with
#' `--dosages` the dosages of a PLINK 2 one), `--bgen FILE` instead of
#' `--plink` (imputed dosages, read by [jtReadBgen()]),
#' `--phenotypes FILE` (a phenotype BED, read by [jtReadPhenotypes()]),
#' `--covariates FILE` (either layout, read by [jtReadCovariates()]),
#' `--covariate-scale rank|raw` (the covariates fitted to each phenotype's
#' normal scores, the default, or to its values: `covariateScale` of
#' [jtScan()]), `--maf-threshold F` (SNPs with a minor allele frequency
#' below F left out, in every mode: `maf` of [jtScan()]), `--groups FILE`
#' (`cis` only: phenotype groups, a phenotype id and a group id per line,
#' tab-separated, as tensorQTL's `--phenotype_groups`; one row per group,
#' see `groups` of [jtPermutationScan()]),
#' `--out PREFIX` (the result goes to `PREFIX.cis.tsv.gz`,
#' `PREFIX.cis_nominal.tsv.gz`, `PREFIX.trans.tsv.gz` or
#' `PREFIX.cis_independent.tsv.gz`), `--window BP` (cis window, default 1e6; trans scans leave it out),
#' `--permutations N` (default 1000), `--pi0 X` (`1` or `storey`),
#' `--threshold P`, `--seed N`, `--threads N`, `--help`; `--resume` (trans:
#' a run keeps its finished chunks in `PREFIX.trans.chunks` until it
#' succeeds, and the same command with `--resume` scans only the chunks an
#' interrupted, killed or failed run did not finish); and for a SLURM
#' cluster `--slurm` (the scan's blocks, or its phenotypes in `cis`, as
#' `--jobs N` jobs of `--threads` CPUs each, through
#' `future.batchtools::batchtools_slurm()`), `--jobs N` (default 4) and
#' `--template FILE` (default: the template installed with ordix, see
#' [ordix-cluster]).
#'
#' Results are gzip-compressed tab-separated tables with a header, the
#' columns of the matching R result (numbers bare, names quoted only where
#' they must be), written to a temporary file beside the target and renamed
#' when complete; the folder of `--out` is made when it does not exist.
#' Every option is checked before any file is read. Progress goes to
#' standard error.
#'
#' **Exit status**: 0 on success; 1 for a user error (a bad or missing
#' argument, a file that does not exist, cannot be read or is not of its
#' kind, samples that do not match, a full disk, memory that the machine or
#' a cluster job does not have, a cluster job that died), with the message
#' on standard error; 2 for an internal error. SIGTERM and SIGHUP (from
#' `timeout`, `scancel`, a workflow manager) stop a run as an interrupt
#' does: its temporaries are removed, earlier outputs left as they were,
#' and the status is 128 plus the signal's number (143, 129; 130 for an
#' interrupt).
#'
#' **Parallel and cluster runs.** Without `--slurm` the scans use the
#' [future::plan()] of the session, which `R_FUTURE_PLAN` sets from the
#' environment (for instance `R_FUTURE_PLAN=multisession`). With `--slurm`
#' the job registries are in a folder of the run's own in `.ordix-jobs`
#' beside `--out`: the output folder and the PLINK files must be on a file
#' system the nodes share. `--threads` is checked against the CPUs of the
#' partition's nodes before a job is queued; when the run fails or is
#' stopped, its jobs still queued or running are cancelled and the failed
#' job is named with its registry and log, which are kept; when it
#' succeeds they are removed. A scan too small to be worth sending out runs
#' in the process, with a message saying so.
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
  .Call(ordix_signalsAsInterrupt, TRUE)
  status <- tryCatch(cliRun(as.character(args)),
                     finally = .Call(ordix_signalsAsInterrupt, FALSE))
  if (exit) {
    # the run has been reported: what finalizers print as R ends (the
    # futures of failed cluster jobs give their errors again) is not
    sink(file(nullfile(), "w"), type = "message")
    quit(save = "no", status = status)
  }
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
      cliPrint(cat(cliUsage()))
      return(if (length(args)) 0L else 1L)
    }
    mode <- args[1L]
    if (!mode %in% names(cliModes)) {
      cliStop(sprintf("unknown mode \"%s\"; the modes are %s", mode,
                      paste(names(cliModes), collapse = ", ")))
    }
    parser <- cliParser(mode)
    if (any(args[-1L] %in% c("-h", "--help"))) {
      cliPrint(optparse::print_help(parser))
      return(0L)
    }
    numbers <- cliNumberOptions(parser)
    parser <- numbers$parser
    opt <- tryCatch(optparse::parse_args(parser, args = args[-1L], print_help_and_exit = FALSE),
                    error = function(e) cliStop(trimws(sub("^.*getopt\\([^)]*\\) ?: ?", "",
                                                           conditionMessage(e)))))
    opt <- cliNumbers(opt, numbers)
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
    msg <- conditionMessage(e)
    if (cliOutOfMemory(e) && !grepl("out of memory", msg, fixed = TRUE)) {
      msg <- paste0("out of memory (", msg, "): run it with more memory, or fewer --threads")
    }
    cat(sprintf("ordix: %s: %s\n", if (status == 1L) "error" else "internal error", msg),
        file = stderr())
    status
  }, interrupt = function(e) {
    # the status a shell gives a process that the signal ended
    signal <- .Call(ordix_lastSignal)
    if (signal == 0L) signal <- 2L
    cat(sprintf("ordix: stopped by %s; the output was not written\n",
                c(`1` = "SIGHUP", `2` = "an interrupt", `15` = "SIGTERM")[[as.character(signal)]]),
        file = stderr())
    128L + signal
  })
}

cliStatus <- function(e) {
  msg <- conditionMessage(e)
  user <- is.null(conditionCall(e)) ||
    # the native genotype sources' refusals of a file (cut short, not a
    # .bed, replaced during the scan)
    grepl("^genotype file '", msg) ||
    # memory the machine, or a cluster job, does not have
    cliOutOfMemory(e) ||
    # a cluster job that died (its time or memory, its node)
    inherits(e, "FutureError")
  if (user) 1L else 2L
}

cliOutOfMemory <- function(e) {
  inherits(e, "std::bad_alloc") || grepl("cannot allocate (vector|memory)", conditionMessage(e))
}

# Help read by `head` or a pager that quits early: the rest of the text has
# nowhere to go, which is no fault of the run.
cliPrint <- function(expr) {
  tryCatch(expr, error = function(e) {
    if (!grepl("SIGPIPE", conditionMessage(e), fixed = TRUE)) stop(e)
  })
  invisible()
}

# Numeric options are taken from the command line as text and read here,
# whole or not at all: getopt's own conversion reads "0.5e" as 0.5 and
# "1Mb" as NA with a warning about R internals. Gives the parser with
# those options as text, and the type each of them had.
cliNumberOptions <- function(parser) {
  types <- character(0)
  flags <- character(0)
  for (i in seq_along(parser@options)) {
    o <- parser@options[[i]]
    if (o@type %in% c("integer", "double")) {
      types[[o@dest]] <- o@type
      flags[[o@dest]] <- o@long_flag
      o@type <- "character"
      parser@options[[i]] <- o
    }
  }
  list(parser = parser, types = types, flags = flags)
}

cliNumbers <- function(opt, numbers) {
  for (dest in names(numbers$types)) {
    x <- opt[[dest]]
    if (!is.character(x)) next  # the default, already a number
    flag <- numbers$flags[[dest]]
    number <- "^[+-]?([0-9]+[.]?[0-9]*|[.][0-9]+)([eE][+-]?[0-9]+)?$"
    v <- if (grepl(number, x)) as.numeric(x) else NA_real_
    if (numbers$types[[dest]] == "double") {
      if (is.na(v)) cliStop(sprintf("%s must be a number, not \"%s\"", flag, x))
      opt[[dest]] <- v
    } else {
      if (is.na(v) || v != round(v) || abs(v) > .Machine$integer.max) {
        cliStop(sprintf("%s must be a whole number between -%d and %d, not \"%s\"", flag,
                        .Machine$integer.max, .Machine$integer.max, x))
      }
      opt[[dest]] <- as.integer(v)
    }
  }
  opt
}

# The options a mode needs, checked before any file is read.
cliCheck <- function(mode, opt) {
  for (name in c(if (is.null(opt$bgen)) "plink", "phenotypes", "out")) {
    if (is.null(opt[[name]])) cliStop(sprintf("--%s is required", name))
  }
  if (!is.null(opt$bgen) && !is.null(opt$plink)) cliStop("--plink and --bgen exclude each other")
  if (!opt$covariate_scale %in% covariateScales) {
    cliStop(sprintf("--covariate-scale must be rank or raw, not \"%s\"", opt$covariate_scale))
  }
  if (!is.null(opt$maf_threshold) && (is.na(opt$maf_threshold) || opt$maf_threshold < 0 ||
                                      opt$maf_threshold >= 0.5)) {
    cliStop("--maf-threshold must be a frequency in [0, 0.5)")
  }
  for (name in c("phenotypes", "covariates", "groups", "cis_output")) {
    if (!is.null(opt[[name]])) cliCheckInput(sprintf("--%s", gsub("_", "-", name)), opt[[name]])
  }
  if (is.null(opt$bgen)) cliCheckPlink(opt$plink) else cliCheckInput("--bgen", opt$bgen)
  cliCheckOut(opt$out)
  if (is.na(opt$threads) || opt$threads < 1L) cliStop("--threads must be a whole number >= 1")
  if (is.na(opt$jobs) || opt$jobs < 1L) cliStop("--jobs must be a whole number >= 1")
  if (opt$slurm && !requireNamespace("future.batchtools", quietly = TRUE)) {
    cliStop("--slurm needs the package future.batchtools: install.packages(\"future.batchtools\")")
  }
  if (opt$slurm) {
    # sbatch drops every backslash of a log file's name
    if (grepl("\\", normalizePath(dirname(opt$out), mustWork = FALSE), fixed = TRUE)) {
      cliStop("--slurm: the --out folder's path holds a backslash, which sbatch cannot take ",
              "in the jobs' log file names")
    }
    slurmCheckResources(list(ncpus = opt$threads))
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
  # a q-value of 1 would make every phenotype significant
  if (!is.null(opt$fdr) && (is.na(opt$fdr) || opt$fdr <= 0 || opt$fdr >= 1)) {
    cliStop("--fdr must be a number in (0, 1)")
  }
  opt
}

cliCheckInput <- function(flag, path) {
  if (!file.exists(path)) cliStop(sprintf("%s: \"%s\" does not exist", flag, path))
  if (dir.exists(path)) cliStop(sprintf("%s: \"%s\" is a folder, not a file", flag, path))
  if (file.access(path, 4L) != 0L) {
    cliStop(sprintf("%s: \"%s\" cannot be read (no read permission)", flag, path))
  }
}

# A PLINK 1 fileset, or a PLINK 2 one where there is no .bed (the prefix may
# carry one of the files' extensions).
cliCheckPlink <- function(prefix) {
  plain <- sub("\\.(bed|bim|fam|pgen|pvar|psam)$", "", prefix)
  files <- if (file.exists(paste0(plain, ".bed"))) c(".bed", ".bim", ".fam")
           else if (file.exists(paste0(plain, ".pgen"))) ".pgen"  # its reader finds the rest
  if (is.null(files)) cliStop(sprintf("--plink: \"%s.bed\", \"%s.pgen\": not found", plain, plain))
  for (ext in files) cliCheckInput("--plink", paste0(plain, ext))
}

# --out is a prefix of file names; its folder is made when the run starts
# writing (as tensorQTL and PLINK 2 users expect of `--out results/run`), so
# here the nearest folder that exists must take new files.
cliCheckOut <- function(out) {
  if (grepl("[\r\n]", out)) cliStop("--out must not hold a line break")
  if (grepl("[/\\\\]$", out) || basename(out) %in% c(".", "..") || dir.exists(out)) {
    cliStop(sprintf(paste("--out is the start of the output file names, such as results/run,",
                          "not the folder \"%s\""), out))
  }
  dir <- dirname(out)
  while (!file.exists(dir) && dirname(dir) != dir) dir <- dirname(dir)
  if (!dir.exists(dir)) cliStop(sprintf("--out: \"%s\" is a file, not a folder", dir))
  if (file.access(dir, 2L) != 0L) cliStop(sprintf("--out: cannot write to \"%s\"", dir))
}

cliMode <- function(mode, opt) {
  if (mode == "independent" && !exists("jtIndependentScan", envir = asNamespace("ordix"),
                                       inherits = FALSE)) {
    cliStop("mode \"independent\" is not available in this version of ordix ",
            "(it has no jtIndependentScan())")
  }
  started <- Sys.time()
  cliSay(sprintf("%s: reading %s", mode, if (is.null(opt$bgen)) opt$plink else opt$bgen))
  geno <- if (!is.null(opt$bgen)) cliFlags(jtReadBgen(opt$bgen), c(file = "--bgen"), input = opt$bgen)
          else if (opt$dosages) cliFlags(jtReadPgen(opt$plink, dosages = TRUE), c(prefix = "--plink"),
                                         input = opt$plink)
          else cliFlags(readGenotypeFiles(opt$plink), c(prefix = "--plink"), input = opt$plink)
  cliSay(sprintf("%d samples x %d SNPs", nrow(geno$fam), nrow(geno$map)))
  cliSay(sprintf("reading %s", opt$phenotypes))
  ph <- cliFlags(withCallingHandlers(jtReadPhenotypes(opt$phenotypes, geno),
                                     message = cliMuffle), c(file = "--phenotypes"), input = opt$phenotypes)
  cliSay(sprintf("%d phenotypes", ncol(ph$response)))
  cov <- NULL
  if (!is.null(opt$covariates)) {
    cov <- cliFlags(withCallingHandlers(jtReadCovariates(opt$covariates, geno),
                                        message = cliMuffle), c(file = "--covariates"), input = opt$covariates)
    cliSay(sprintf("%d covariates from %s", ncol(cov), opt$covariates))
  }
  if (!is.null(opt$seed)) set.seed(opt$seed)
  out <- sprintf("%s.%s", opt$out, cliOutputs[[mode]])
  if (!dir.exists(dirname(out))) {
    dir.create(dirname(out), recursive = TRUE, showWarnings = FALSE)
    if (!dir.exists(dirname(out))) cliStop(sprintf("--out: could not make the folder \"%s\"",
                                                   dirname(out)))
    cliSay(sprintf("made the folder %s", dirname(out)))
  }
  # a progress bar on standard error while the scan runs
  old <- options(progressr.enable = TRUE,
                 progressr.handlers = list(progressr::handler_txtprogressbar(file = stderr())))
  on.exit(options(old), add = TRUE)
  if (opt$slurm) {
    was <- cliSlurmPlan(opt, out)
    finished <- FALSE
    # on a failure or a signal the jobs still queued or running are
    # cancelled and the registries kept for their logs
    on.exit({
      if (!finished) {
        cancelled <- slurmCancel(was$jobs)
        if (length(cancelled)) cliSay(sprintf("cancelled SLURM jobs %s", paste(cancelled, collapse = " ")))
      }
      future::plan(was$plan)
      options(was$options)
    }, add = TRUE)
  }
  cliSay(sprintf("scanning (%s)", mode))
  table <- cliFlags(withCallingHandlers(progressr::with_progress(switch(mode,
    cis = jtPermutationScan(ph$response, geno, permutations = opt$permutations,
                            covariates = cov, covariateScale = opt$covariate_scale,
                            maf = opt$maf_threshold, snpPositions = geno$map,
                            responsePositions = ph$positions, cisDistance = opt$window,
                            threads = opt$threads, pi0 = opt$pi0,
                            groups = if (!is.null(opt$groups)) cliGroups(opt$groups, ph)),
    # cis-nominal and trans tables are streamed to the output by the scan,
    # batch by batch, and written whole or not at all
    `cis-nominal` = jtScan(ph$response, geno, covariates = cov,
                           covariateScale = opt$covariate_scale, maf = opt$maf_threshold,
                           snpPositions = geno$map,
                           responsePositions = ph$positions, cisDistance = opt$window,
                           threshold = if (length(opt$threshold) && !is.na(opt$threshold)) opt$threshold,
                           threads = opt$threads, file = out),
    # every pair farther than --window from the phenotype (or on another
    # chromosome), as MatrixEQTL's trans output
    trans = jtScan(ph$response, geno, covariates = cov,
                   covariateScale = opt$covariate_scale, maf = opt$maf_threshold,
                   snpPositions = geno$map,
                   responsePositions = ph$positions, cisDistance = opt$window,
                   scope = "trans", threshold = opt$threshold, threads = opt$threads,
                   file = out, checkpoint = cliChunks(opt)),
    independent = cliIndependent(ph, geno, cov, opt))), message = cliMuffle,
    error = function(e) if (opt$slurm) stop(slurmFailure(e, was$jobs))), cliScanFlags)
  if (opt$slurm) {
    if (!nrow(slurmJobs(was$jobs))) {
      cliSay("--slurm: the scan was too small to be worth sending out as jobs and ran here")
    }
    finished <- TRUE
    unlink(was$jobs, recursive = TRUE)
    # the folder of all runs' registries, when no other run has one there
    if (!length(dir(dirname(was$jobs), all.files = TRUE, no.. = TRUE))) {
      unlink(dirname(was$jobs), recursive = TRUE)
    }
  }
  rows <- if (inherits(table, "jtScan")) table$nHits else nrow(table)
  if (!inherits(table, "jtScan")) cliWrite(as.data.frame(table), out)
  cliSay(sprintf("wrote %d rows to %s in %.1f s", rows, out,
                 as.numeric(difftime(Sys.time(), started, units = "secs"))))
  invisible(out)
}

# The scan's blocks as SLURM jobs: --jobs jobs of --threads CPUs, the
# registry beside the output (a folder the nodes must see, as they must see
# the genotype file); the plan is the session's until this run ends.
cliSlurmPlan <- function(opt, out) {
  template <- if (is.null(opt$template)) slurmTemplate() else opt$template
  resources <- list(ncpus = opt$threads)
  # batchtools finds its running jobs by `squeue --user=$USER`: without USER
  # (cron, some containers) a running job looks expired
  if (!nzchar(Sys.getenv("USER"))) Sys.setenv(USER = Sys.info()[["user"]])
  cliSay(sprintf("SLURM: %d jobs of %d CPU%s (template %s)", opt$jobs, opt$threads,
                 if (opt$threads == 1L) "" else "s", template))
  # this run's own registries, removed when it succeeds
  jobs <- file.path(normalizePath(dirname(out)), ".ordix-jobs",
                    sprintf("%s-%s-%d", basename(out), format(Sys.time(), "%Y%m%d-%H%M%S"),
                            Sys.getpid()))
  list(jobs = jobs, options = options(future.cache.path = jobs, future.delete = FALSE),
       plan = future::plan(future.batchtools::batchtools_slurm, template = template,
                           resources = resources, workers = opt$jobs))
}

slurmTemplate <- function() system.file("templates", "slurm.tmpl", package = "ordix")

# The scans' arguments that options set, named as the options in messages.
cliScanFlags <- c(cisDistance = "--window", permutations = "--permutations",
                  threshold = "--threshold", threads = "--threads", pi0 = "--pi0", fdr = "--fdr",
                  maf = "--maf-threshold", covariateScale = "--covariate-scale", groups = "--groups")

# Errors of `expr` with the R arguments that `flags` maps named by the
# options that set them (`file` of the covariates reader is --covariates).
# `input`: the path that `expr` reads, whose option is the first of
# `flags`; an error raised there by another package's function (BEDMatrix's
# "not a PLINK .bed file", a gzip stream cut short) is about the file, a
# user error named by the option and the path.
cliFlags <- function(expr, flags, input = NULL) {
  named <- function(msg) {
    for (arg in names(flags)) msg <- gsub(sprintf("`%s`", arg), flags[[arg]], msg, fixed = TRUE)
    msg
  }
  tryCatch(withCallingHandlers(expr, warning = function(w) {
    msg <- named(conditionMessage(w))
    if (msg != conditionMessage(w)) {
      warning(msg, call. = FALSE)
      invokeRestart("muffleWarning")
    }
  }), error = function(e) {
    msg <- named(conditionMessage(e))
    if (!is.null(input) && cliForeignCall(conditionCall(e))) {
      stop(sprintf("%s \"%s\": %s", flags[[1L]], input, msg), call. = FALSE)
    }
    e$message <- msg
    stop(e)
  })
}

# Whether an error's call is to a function that is not ordix's own (one of
# BEDMatrix's, an S4 initialize(), fread()).
cliForeignCall <- function(call) {
  is.call(call) && !(is.symbol(call[[1L]]) &&
                       exists(as.character(call[[1L]]), envir = asNamespace("ordix"),
                              inherits = FALSE))
}

# A trans scan keeps each finished chunk beside the output until it
# succeeds, so that an interrupted, killed or failed run can be resumed:
# with --resume the chunks of an earlier run of the same command are read
# back, without it they are cleared first.
cliChunks <- function(opt) {
  dir <- sprintf("%s.trans.chunks", opt$out)
  if (!isTRUE(opt$resume)) checkpointClear(dir)
  else if (dir.exists(dir)) cliSay(sprintf("resuming from the chunks in %s", dir))
  dir
}

# Messages of the readers and scans go to standard error with the rest.
cliMuffle <- function(m) {
  cliSay(sub("\n$", "", conditionMessage(m)))
  invokeRestart("muffleMessage")
}

# tensorQTL's phenotype groups file: phenotype id and group id per line, no
# header (a first line naming no phenotype, such as a header, is skipped).
cliGroups <- function(path, ph) {
  tab <- tryCatch(data.table::fread(path, header = FALSE, sep = "\t", colClasses = "character",
                                    showProgress = FALSE, data.table = FALSE),
                  error = function(e) cliStop(sprintf("--groups: could not read \"%s\": %s",
                                                      path, conditionMessage(e))))
  if (ncol(tab) < 2L) {
    cliStop(sprintf("--groups: \"%s\" must have two columns, phenotype id and group id", path))
  }
  if (nrow(tab) > 1L && !tab[[1L]][1L] %in% colnames(ph$response)) tab <- tab[-1L, ]
  tab
}

# The permutation table an earlier `ordix cis` wrote, ids read as text.
cliCisTable <- function(path) {
  need <- c("response", "snp", "q.value", "p.beta")
  tab <- tryCatch(data.table::fread(path, sep = "\t", na.strings = "NA", showProgress = FALSE,
                                    colClasses = list(character = c("response", "snp")),
                                    data.table = FALSE),
                  error = function(e) NULL, warning = function(w) NULL)
  if (is.null(tab) || !all(need %in% names(tab))) {
    cliStop(sprintf(paste("--cis-output: \"%s\" is not the table of an `ordix cis` run",
                          "(columns %s)"), path, paste(need, collapse = ", ")))
  }
  tab
}

# Independent signals start from the permutation table of the same scan,
# as tensorQTL's map_independent starts from its cis results.
cliIndependent <- function(ph, geno, cov, opt) {
  fun <- get("jtIndependentScan", envir = asNamespace("ordix"))
  args <- list(response = ph$response, genotype = geno, covariates = cov,
               covariateScale = opt$covariate_scale, maf = opt$maf_threshold, snpPositions = geno$map, responsePositions = ph$positions,
               cisDistance = opt$window, threads = opt$threads)
  perm <- if (!is.null(opt$cis_output)) cliCisTable(opt$cis_output)
          else do.call(jtPermutationScan, c(args, list(permutations = opt$permutations,
                                                       pi0 = opt$pi0)))
  args <- c(args, list(permutationTable = perm, permutations = opt$permutations, fdr = opt$fdr))
  if (!"..." %in% names(formals(fun))) args <- args[intersect(names(args), names(formals(fun)))]
  do.call(fun, args)
}

# A result table as gzip-compressed tab-separated text, whole or not at all.
# fwrite does not report every failed write of a compressed file (a file
# size limit cuts it short in silence), so the lines are counted back: the
# header, the rows, and the line ends inside names.
cliWrite <- function(table, path) {
  writeAtomically(path, function(tmp) {
    fwriteExact(table, tmp, sep = "\t", na = "NA", compress = "gzip",
                showProgress = FALSE)
    inside <- vapply(table, function(x) {
      if (is.character(x) || is.factor(x)) sum(lengths(gregexpr("\n", x, fixed = TRUE)) *
                                                 grepl("\n", x, fixed = TRUE)) else 0
    }, 0)
    want <- nrow(table) + 1 + sum(inside)
    con <- gzfile(tmp, "r")
    got <- tryCatch(suppressWarnings(length(readLines(con))), error = function(e) -1)
    close(con)
    if (got != want) {
      stop(sprintf("writing \"%s\" failed: the file holds %s of its %.0f lines (is the disk full?)",
                   path, if (got < 0) "fewer" else format(got), want), call. = FALSE)
    }
  })
}
