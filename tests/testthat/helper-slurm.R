# Why the SLURM tests cannot run here, or NULL when a cluster is up: CI
# starts a one-node cluster on this machine (.ci/slurm.sh) and writes down
# why when it could not.
slurmUnavailable <- function() {
  status <- Sys.getenv("ORDIX_SLURM_STATUS", "/tmp/ordix-slurm.status")
  if (file.exists(status)) {
    return(paste("SLURM did not start:", paste(readLines(status), collapse = " ")))
  }
  if (!nzchar(Sys.which("sbatch")) || !nzchar(Sys.which("sinfo"))) {
    return("no SLURM cluster here (no sbatch; .ci/slurm.sh starts one)")
  }
  state <- tryCatch(suppressWarnings(system2("sinfo", c("-h", "-N", "-o", "%t"), stdout = TRUE,
                                             stderr = FALSE)), error = function(e) character(0))
  if (!any(grepl("^(idle|mix)", state))) {
    return(sprintf("no idle SLURM node (sinfo: %s)",
                   if (length(state)) paste(state, collapse = " ") else "no answer"))
  }
  NULL
}

# The session made ready for jobs of the cluster, all undone when the
# calling test ends: job registries in `dir` (a folder the node sees: here
# the node is this machine), USER set (batchtools lists running jobs by
# `squeue --user=$USER`), and a time limit, so that a job that never runs
# ends the test instead of the CI run. Gives the installed job template.
slurmSession <- function(dir, limit = 300, opts = list(), envir = parent.frame()) {
  old <- options(c(list(future.cache.path = file.path(dir, ".future"), future.delete = TRUE),
                   opts))
  setUser <- !nzchar(Sys.getenv("USER"))
  if (setUser) Sys.setenv(USER = Sys.info()[["user"]])
  oplan <- future::plan()
  setTimeLimit(elapsed = limit, transient = TRUE)
  do.call(on.exit, list(bquote({
    setTimeLimit(elapsed = Inf)
    future::plan(.(oplan))
    options(.(old))
    if (.(setUser)) Sys.unsetenv("USER")
  }), add = TRUE), envir = envir)
  system.file("templates", "slurm.tmpl", package = "ordix")
}

# Skips a cluster test where it cannot run: on CRAN, without the packages
# every cluster test needs, or without a cluster.
skipUnlessSlurm <- function() {
  skip_on_cran()
  for (p in c("future.batchtools", "BEDMatrix", "genio")) skip_if_not_installed(p)
  reason <- slurmUnavailable()
  if (!is.null(reason)) skip(reason)
}
