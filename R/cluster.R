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
#' the job name, the log file and the job collection. Jobs start with the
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
