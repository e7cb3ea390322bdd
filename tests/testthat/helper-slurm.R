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
