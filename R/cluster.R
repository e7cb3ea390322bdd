#' Scans on a SLURM cluster
#'
#' Every scan of the package spreads its work over the workers of the
#' [future::plan()] in force: [jtScan()] its blocks of SNP columns,
#' [jtPermutationScan()] its groups of phenotypes. With
#' `future.batchtools::batchtools_slurm()` as the plan, each future is a
#' SLURM job, and the results are `identical()` to those of one process.
#'
#' @section The recipe:
#' ```
#' library(ordix)
#' library(future.batchtools)
#' # 1. shared paths: the job registry and the genotype files must be on a
#' #    file system every node sees (not /tmp, not tempdir())
#' options(future.cache.path = "/shared/project/.future")
#' geno <- jtReadPlink("/shared/project/geno")        # geno.bed/.bim/.fam
#' ph <- jtReadPhenotypes("/shared/project/expr.bed.gz", geno)
#' cov <- jtReadCovariates("/shared/project/covariates.txt", geno)
#' # 2. the template installed with ordix, and the resources of one job
#' plan(batchtools_slurm,
#'      template = system.file("templates", "slurm.tmpl", package = "ordix"),
#'      resources = list(ncpus = 4, memory = 8000, walltime = 3600,
#'                       partition = "compute"),
#'      workers = 50)                                 # jobs at a time
#' # 3. the scan as usual, `threads` = the CPUs of a job
#' hits <- jtScan(ph$response, geno, covariates = cov, threshold = 1e-8,
#'                threads = 4)
#' plan(sequential)
#' ```
#'
#' @section How the work is cut:
#' A file-backed genotype (a PLINK `.bed` through [jtReadPlink()] or
#' BEDMatrix, an FBM or a `bigSNP`) is not shipped: each job opens the file
#' by its path and reads only its own column range, so the file must be
#' visible under the same path on the nodes. The responses and covariates
#' travel with each job. A scan gives every worker work: blocks are cut so
#' that there are at least `workers` of them, and they go out in waves of
#' four blocks per worker, one job per worker and wave. Each job pays for a
#' queue wait and an R start-up (a few seconds), so give each job minutes of
#' work: fewer, larger jobs (`workers`, `blockSize`) for short scans. With
#' `blockSize = ceiling(nSNPs / (4 * workers))` a scan is one wave, each
#' job starting once.
#'
#' @section Resources:
#' The template (`system.file("templates", "slurm.tmpl", package = "ordix")`)
#' takes `ncpus` (CPUs of the job: pass the same number as `threads`),
#' `memory` (MB), `walltime` (seconds), `partition`, `account`, `modules`
#' (environment modules to load first) and `rscript` (the Rscript to run).
#' Copy and edit it for anything else your site needs; batchtools fills in
#' the job name, the log file and the job collection, which the template
#' writes quoted (a folder named with spaces, quotes or `$(...)` is a name
#' in the job script, never a command; a `%` in it is no `sbatch` pattern). Jobs start with the
#' submitting shell's environment (`sbatch`'s default), so `R_LIBS` and the
#' working directory carry over.
#'
#' @section The user name:
#' batchtools finds its running jobs with `squeue --user=$USER`. Where the
#' environment variable `USER` is not set (cron jobs, some containers) a job
#' that is still running looks expired and the scan fails: set it first,
#' `Sys.setenv(USER = Sys.info()[["user"]])` (the command line does this).
#'
#' @section Failures:
#' A job that dies (killed for its time or memory, R missing on the node, a
#' full disk) makes the scan stop with a `BatchtoolsFutureError` that names
#' the job's registry folder and shows the end of its log. Set
#' `options(future.delete = FALSE)` to keep every registry for inspection.
#'
#' @section Scans that outlive a job or the session:
#' With `checkpoint = "/shared/project/scan.chunks"` ([jtScan()]) every
#' block is a chunk that its job writes to that folder as soon as it is
#' done. A job that fails (killed for its time or memory, pre-empted) is
#' submitted again, up to `getOption("ordix.chunkRetries", 2)` times; if it
#' still fails, or the submitting session dies, running the same call again
#' reads the finished chunks back and submits only the others, and the
#' result is `identical()` to one process. From the shell: `ordix trans ...
#' --slurm --resume` (a trans run keeps its chunks beside `--out` until it
#' succeeds).
#'
#' @section Command line:
#' `ordix MODE ... --slurm --jobs 50 --threads 4` does the same from a
#' shell (see [main()]), with the registry in `.ordix-jobs` beside `--out`.
#'
#' @name ordix-cluster
#' @examples
#' # the job template installed with the package
#' cat(readLines(system.file("templates", "slurm.tmpl", package = "ordix")), sep = "\n")
NULL

# ---- the command line's jobs ----------------------------------------------
# A run with --slurm keeps its batchtools registries in a folder of its own
# (`dir`), so that it can list its jobs: to refuse resources no node has
# before any is queued, to cancel the rest when one fails or the run is
# stopped, and to name the failed job, its registry and its log.

# Refuses `resources` (ncpus, memory in MB, partition) that no node of the
# partition (the default one when none is named) has: such jobs would stay
# pending for ever.
slurmCheckResources <- function(resources) {
  args <- c("-h", "-o", shQuote("%P %c %m"))
  if (!is.null(resources$partition)) args <- c(args, "-p", shQuote(resources$partition))
  nodes <- tryCatch(suppressWarnings(system2("sinfo", args, stdout = TRUE, stderr = TRUE)),
                    error = function(e) structure(conditionMessage(e), status = 127L))
  if (!is.null(attr(nodes, "status"))) {
    stop(sprintf("--slurm: sinfo, which lists the cluster's nodes, failed: %s",
                 paste(nodes, collapse = " ")), call. = FALSE)
  }
  nodes <- strsplit(trimws(nodes[nzchar(trimws(nodes))]), "[[:space:]]+")
  nodes <- nodes[lengths(nodes) == 3L]
  partition <- vapply(nodes, `[[`, "", 1L)
  if (is.null(resources$partition) && any(grepl("\\*$", partition))) {
    nodes <- nodes[grepl("\\*$", partition)]  # sbatch's default partition
  }
  if (!length(nodes)) {
    stop(sprintf("--slurm: sinfo lists no node%s", if (is.null(resources$partition)) ""
                 else sprintf(" in the partition \"%s\"", resources$partition)), call. = FALSE)
  }
  # "15" or "4+" (nodes of 4 CPUs and more): the leading number
  most <- function(k) max(as.numeric(sub("^([0-9]+).*$", "\\1", vapply(nodes, `[[`, "", k))),
                          na.rm = TRUE)
  where <- sprintf("the partition \"%s\"", sub("\\*$", "", nodes[[1L]][1L]))
  cpus <- most(2L)
  if (!is.null(resources$ncpus) && resources$ncpus > cpus) {
    stop(sprintf(paste("--slurm: jobs of %d CPUs (--threads) would never start: the nodes of",
                       "%s have at most %.0f; give --threads %.0f or fewer"),
                 as.integer(resources$ncpus), where, cpus, cpus), call. = FALSE)
  }
  memory <- most(3L)
  if (!is.null(resources$memory) && resources$memory > memory) {
    stop(sprintf(paste("--slurm: jobs of %.0f MB would never start: the nodes of %s have",
                       "at most %.0f MB"), resources$memory, where, memory), call. = FALSE)
  }
  invisible(TRUE)
}

# The jobs of the registries under `dir`: SLURM id, whether finished, the
# registry folder and the log file.
slurmJobs <- function(dir) {
  regs <- dirname(list.files(dir, pattern = "^registry[.]rds$", recursive = TRUE,
                             full.names = TRUE, all.files = TRUE))
  jobs <- lapply(regs, function(reg) {
    status <- tryCatch(as.data.frame(readRDS(file.path(reg, "registry.rds"))$status),
                       error = function(e) NULL)
    if (is.null(status) || !nrow(status)) return(NULL)
    # an error of the job's R code is kept in its result, not its status
    failed <- !is.na(status$error) | vapply(status$job.id, function(j) {
      result <- file.path(reg, "results", paste0(j, ".rds"))
      file.exists(result) && tryCatch(any(vapply(readRDS(result)$conditions, function(c) {
        inherits(c$condition, "error")
      }, FALSE)), error = function(e) FALSE)
    }, FALSE)
    data.frame(id = as.character(status$batch.id), done = !is.na(status$done),
               failed = failed, registry = reg,
               log = file.path(reg, "logs", paste0(status$job.hash, ".log")),
               stringsAsFactors = FALSE)
  })
  jobs <- do.call(rbind, c(list(data.frame(id = character(0), done = logical(0),
                                           failed = logical(0), registry = character(0),
                                           log = character(0))), jobs))
  jobs[!is.na(jobs$id), , drop = FALSE]
}

# Cancels the jobs under `dir` that have not finished; gives their ids.
slurmCancel <- function(dir) {
  jobs <- slurmJobs(dir)
  ids <- unique(jobs$id[!jobs$done])
  if (length(ids)) {
    suppressWarnings(system2("scancel", ids, stdout = FALSE, stderr = FALSE))
  }
  invisible(ids)
}

# The error `e` of a run whose jobs are under `dir`, with the jobs that
# failed (or all that had not finished) named by id, registry and log.
slurmFailure <- function(e, dir) {
  jobs <- slurmJobs(dir)
  bad <- jobs[jobs$failed, , drop = FALSE]
  if (!nrow(bad)) bad <- jobs[!jobs$done, , drop = FALSE]
  if (nrow(bad)) {
    shown <- utils::head(bad, 3L)
    named <- sprintf("SLURM job %s (registry %s, log %s)", shown$id, shown$registry, shown$log)
    e$message <- paste0(conditionMessage(e), "\n", paste(named, collapse = "\n"),
                        if (nrow(bad) > 3L) sprintf("\nand %d more jobs", nrow(bad) - 3L))
  }
  e
}
