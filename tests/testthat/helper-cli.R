# A small eQTL data set as files (a PLINK fileset, a tensorQTL-style
# expression BED.gz with chr-prefixed names and samples in another order,
# covariates one row per covariate), and the command line run in a fresh R
# process.

cliFixture <- function() {
  set.seed(7)
  n <- 60
  ids <- sprintf("S%03d", seq_len(n))
  g <- matrix(sample(0:2, n * 40, replace = TRUE), n, 40,
              dimnames = list(ids, sprintf("rs%d", 1:40)))
  chr <- rep(c("1", "2"), each = 20)
  pos <- c(seq(1e5, 2e6, 1e5), seq(1e5, 2e6, 1e5))
  y <- matrix(rnorm(n * 4), n, 4, dimnames = list(ids, sprintf("G%d", 1:4)))
  y[, 1] <- y[, 1] + g[, 5]
  y[, 3] <- y[, 3] - g[, 30]
  y <- round(y * 64) / 64
  tss <- c(5e5, 1.5e6, 1e6, 1.8e6)
  dir <- tempfile("cli")
  dir.create(dir)
  prefix <- file.path(dir, "geno")
  genio::write_plink(prefix, t(g), bim = genio::make_bim(data.frame(chr = chr, id = colnames(g), pos = pos)),
                     fam = genio::make_fam(data.frame(fam = "f", id = ids)), verbose = FALSE)
  # tensorQTL's files: chr-prefixed names, samples in another order
  perm <- rev(ids)
  bed <- data.frame(paste0("chr", c("1", "1", "2", "2")), tss - 1, tss, colnames(y),
                    t(y[perm, ]), check.names = FALSE)
  names(bed)[1:4] <- c("#chr", "start", "end", "gene_id")
  con <- gzfile(file.path(dir, "expr.bed.gz"), "w")
  utils::write.table(bed, con, sep = "\t", quote = FALSE, row.names = FALSE)
  close(con)
  sex <- rep(0:1, n / 2)
  covs <- data.frame(ID = "sex", t(sex[match(perm, ids)]), check.names = FALSE)
  names(covs)[-1] <- perm
  utils::write.table(covs, file.path(dir, "covariates.txt"), sep = "\t", quote = FALSE,
                     row.names = FALSE)
  positions <- data.frame(response = colnames(y), chr = c("1", "1", "2", "2"), start = tss, end = tss)
  list(dir = dir, prefix = prefix, g = g, y = y, sex = data.frame(sex = sex, row.names = ids),
       snpPos = data.frame(snp = colnames(g), chr = chr, pos = pos), positions = positions)
}

# Runs the command line in a fresh R process with this library path; gives
# the exit status and what went to standard error. `fileLimitKB`: no file
# it writes may grow past that many KB (a write beyond fails, as on a full
# disk).
runCli <- function(args, executable = FALSE, fileLimitKB = NULL) {
  rscript <- file.path(R.home("bin"), "Rscript")
  err <- tempfile()
  cmd <- if (executable) c(system.file("exec", "ordix", package = "ordix"), args) else
    c("-e", shQuote("ordix::main()"), vapply(args, shQuote, ""))
  env <- sprintf("R_LIBS=%s", shQuote(paste(.libPaths(), collapse = ":")))
  status <- if (is.null(fileLimitKB)) {
    system2(rscript, if (executable) vapply(cmd, shQuote, "") else cmd, stdout = FALSE,
            stderr = err, env = env)
  } else {
    # an ignored SIGXFSZ makes the write past the limit fail with EFBIG
    system2("bash", c("-c", shQuote(sprintf("ulimit -f %d; trap '' XFSZ; exec %s %s", fileLimitKB,
                                           shQuote(rscript), paste(cmd, collapse = " ")))),
            stdout = FALSE, stderr = err, env = env)
  }
  list(status = status, stderr = paste(readLines(err), collapse = "\n"))
}

# The command line started in the background (a processx process), its
# standard error to the file `stderr`.
startCli <- function(args, stderr = tempfile()) {
  processx::process$new(file.path(R.home("bin"), "Rscript"), c("-e", "ordix::main()", args),
                        stdout = NULL, stderr = stderr,
                        env = c("current", R_LIBS = paste(.libPaths(), collapse = ":")))
}

readResult <- function(path) {
  as.data.frame(data.table::fread(path, sep = "\t", na.strings = "NA",
                                  colClasses = list(character = intersect(c("response", "snp", "snpChr", "responseChr"),
                                                                           names(data.table::fread(path, nrows = 0))))))
}

gzLines <- function(path) {
  con <- gzfile(path, "r")
  on.exit(close(con))
  readLines(con)
}
