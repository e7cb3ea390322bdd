# Scans that outlive a process or a cluster job. With a checkpoint folder,
# each block of a scan is a numbered chunk whose result is written to the
# folder (to a temporary beside it, then renamed) as soon as the block is
# done, by whoever scanned it: this session or a future worker on a file
# system the session shares. A later run of the same scan (the same
# responses, genotype file or matrix, settings and ordix version, which the
# folder's manifest records as a fingerprint) reads the finished chunks back
# and scans only the others; its result is identical() to a scan in one go.
# Chunk files hold plain numbers only: nothing read back is deserialized.

chunkFormat <- "ordix-chunks-1"

checkCheckpoint <- function(checkpoint) {
  if (is.null(checkpoint)) return(NULL)
  if (!is.character(checkpoint) || length(checkpoint) != 1L || is.na(checkpoint) ||
      !nzchar(checkpoint)) {
    argError("checkpoint", "a single folder path or NULL", checkpoint)
  }
  path.expand(checkpoint)
}

# The fingerprint of a block scan: everything the blocks' results depend on.
# A genotype file counts by its path, size and identity (inode, modification
# time), not by the host it was looked at from.
scanKey <- function(y, genotype, settings) {
  src <- if (inherits(genotype, "ordixGenotype")) unclass(genotype) else list(x = genotype)
  g <- if (!is.null(src$file)) {
    f <- src$file
    list(f$kind, f$path, as.double(f$dim), f$type, f$code, as.double(f$identity[2:5]))
  } else if (is.matrix(src$x) && !is.object(src$x) &&
             typeof(src$x) %in% c("double", "integer", "logical", "raw")) {
    list(src$x, dim(src$x))
  } else {
    list(serialize(src$x, NULL))
  }
  .Call(ordix_fingerprint, list(y, dim(y), g, src$missing, settings,
                                as.character(utils::packageVersion("ordix"))))
}

# The manifest of a checkpoint folder: the format, the scan's key, its block
# size and its number of chunks, one line.
manifestLine <- function(key, blockSize, nChunks) {
  sprintf("%s %s %.0f %d", chunkFormat, key, blockSize, as.integer(nChunks))
}
readManifest <- function(dir) {
  path <- file.path(dir, "manifest")
  if (!file.exists(path)) return(NULL)
  f <- strsplit(readLines(path, n = 1L, warn = FALSE), " ", fixed = TRUE)[[1L]]
  if (length(f) != 4L || f[1L] != chunkFormat) return(list(key = NA_character_))
  list(key = f[2L], blockSize = as.numeric(f[3L]))
}

# The block size of the run that left the folder's chunks of the scan `key`,
# NULL when there is none.
checkpointBlockSize <- function(dir, key) {
  m <- if (dir.exists(dir)) readManifest(dir)
  if (is.null(m) || !identical(m$key, key)) NULL else m$blockSize
}

# The folder `dir` made ready for the `nChunks` chunks (blocks of
# `blockSize` SNPs) of the scan `key`: created (readable by the user alone:
# chunks hold statistics of the samples), or, when it holds an earlier
# run's chunks, checked to be of this very scan. Returns what the chunk
# readers and writers take.
checkpointOpen <- function(dir, key, blockSize, nChunks) {
  if (!dir.exists(dir) && !dir.create(dir, recursive = TRUE, mode = "0700")) {
    stop(sprintf("`checkpoint`: could not create the folder \"%s\"", dir), call. = FALSE)
  }
  dir <- normalizePath(dir, mustWork = TRUE)
  m <- readManifest(dir)
  if (!is.null(m)) {
    if (!identical(m$key, key)) {
      stop(sprintf(paste0("`checkpoint`: the folder \"%s\" holds the chunks of another scan ",
                          "(other inputs, settings or ordix version); remove it, or name a ",
                          "new folder"), dir), call. = FALSE)
    }
    if (!identical(m$blockSize, as.numeric(blockSize))) {
      stop(sprintf(paste0("`checkpoint`: the chunks in \"%s\" are blocks of %.0f SNPs; give ",
                          "blockSize = %.0f (or leave it out) to resume, or name a new folder"),
                   dir, m$blockSize, m$blockSize), call. = FALSE)
    }
  } else {
    if (length(list.files(dir, pattern = "^chunk-"))) {
      stop(sprintf(paste0("`checkpoint`: the folder \"%s\" holds chunk files without a ",
                          "manifest; remove them, or name a new folder"), dir), call. = FALSE)
    }
    line <- manifestLine(key, blockSize, nChunks)
    writeAtomically(file.path(dir, "manifest"), function(tmp) writeLines(line, tmp))
  }
  list(dir = dir, key = key, n = as.integer(nChunks))
}

chunkPath <- function(ck, k) file.path(ck$dir, sprintf("chunk-%06d", k))

# The chunks of `ck` that are done.
chunksDone <- function(ck) {
  f <- list.files(ck$dir, pattern = "^chunk-[0-9]{6}$")
  k <- as.integer(substring(f, 7L))
  sort(k[k >= 1L & k <= ck$n])
}

# Chunk k's parts (the list a block's scan gives) and the possible
# missing-call codes its scan signalled (`low`: list(snps, codes) each), as
# the scan's key, then per part its fields: name, type (0 absent, 1 integer,
# 2 double), dimensions and values.
chunkWrite <- function(ck, k, parts, low) {
  path <- chunkPath(ck, k)
  writeAtomically(path, function(tmp) {
    con <- file(tmp, "wb")
    on.exit(close(con))
    writeBin(c(chunkFormat, ck$key), con)
    writeBin(as.integer(c(k, length(parts) + 1L)), con)
    fields <- c(parts, list(list(lowSnps = as.integer(unlist(lapply(low, `[[`, "snps"))),
                                 lowCodes = as.double(unlist(lapply(low, `[[`, "codes"))))))
    for (part in fields) {
      writeBin(length(part), con)
      for (name in names(part)) {
        v <- part[[name]]
        type <- if (is.null(v)) 0L else if (is.integer(v)) 1L else 2L
        d <- if (is.null(dim(v))) integer(0) else dim(v)
        writeBin(name, con)
        writeBin(c(type, length(d), d), con)
        if (type > 0L) {
          writeBin(as.double(length(v)), con)
          writeBin(if (type == 1L) as.integer(v) else as.double(v), con)
        }
      }
    }
  })
}

# Chunk k read back, list(parts, low), or NULL when it is not one this scan
# wrote whole (a file of another format or scan, or cut short).
chunkRead <- function(ck, k) {
  path <- chunkPath(ck, k)
  size <- file.size(path)
  con <- file(path, "rb")
  on.exit(close(con))
  bad <- function() NULL
  head <- readBin(con, "character", 2L)
  if (!identical(head, c(chunkFormat, ck$key))) return(bad())
  ids <- readBin(con, "integer", 2L)
  if (length(ids) != 2L || ids[1L] != k || ids[2L] < 1L || ids[2L] > 1e6) return(bad())
  out <- vector("list", ids[2L])
  for (i in seq_along(out)) {
    nFields <- readBin(con, "integer", 1L)
    if (length(nFields) != 1L || nFields < 0L || nFields > 1000L) return(bad())
    part <- list()
    for (j in seq_len(nFields)) {
      name <- readBin(con, "character", 1L)
      td <- readBin(con, "integer", 2L)
      if (length(name) != 1L || length(td) != 2L || !td[1L] %in% 0:2 || !td[2L] %in% 0:2) {
        return(bad())
      }
      d <- readBin(con, "integer", td[2L])
      if (length(d) != td[2L]) return(bad())
      if (td[1L] == 0L) {
        part[name] <- list(NULL)
        next
      }
      n <- readBin(con, "double", 1L)
      if (length(n) != 1L || !is.finite(n) || n < 0 || n * 4 > size) return(bad())
      v <- readBin(con, if (td[1L] == 1L) "integer" else "double", n)
      if (length(v) != n || (length(d) && prod(as.double(d)) != n)) return(bad())
      if (length(d)) dim(v) <- d
      part[[name]] <- v
    }
    out[[i]] <- part
  }
  if (length(readBin(con, "raw", 1L))) return(bad())
  low <- out[[length(out)]]
  list(parts = out[-length(out)], low = low)
}

# A block's scan as a chunk: run, written to the folder, and handed back.
# The possible missing-call codes it signals are kept with it, so that a run
# that reads the chunk back warns as the first did.
chunkTask <- function(task, k, ck, args) {
  chunkFault(k)
  low <- list()
  parts <- withCallingHandlers(do.call(runTask, c(list(task), args)),
                               ordixMissingCode = function(w) {
                                 low[[length(low) + 1L]] <<- list(snps = w$snps, codes = w$codes)
                               })
  chunkWrite(ck, k, parts, low)
  parts
}

# A finished chunk read back, its warnings given again.
chunkLoad <- function(ck, k) {
  got <- chunkRead(ck, k)
  if (is.null(got)) return(NULL)
  if (length(got$low$lowSnps)) {
    warning(structure(class = c("ordixMissingCode", "warning", "condition"),
                      list(message = "possible missing-call codes in `genotype`", call = NULL,
                           snps = got$low$lowSnps, codes = got$low$lowCodes)))
  }
  got$parts
}

# For the tests of failed jobs: with ORDIX_CHUNK_FAULTS naming a folder, a
# file "fail-<k>" there makes chunk k fail once (the file is removed).
chunkFault <- function(k) {
  dir <- Sys.getenv("ORDIX_CHUNK_FAULTS")
  if (!nzchar(dir)) return(invisible())
  marker <- file.path(dir, sprintf("fail-%d", k))
  if (file.exists(marker) && file.remove(marker)) {
    stop(sprintf("chunk %d failed (a fault made for the tests)", k), call. = FALSE)
  }
  invisible()
}

# How often a failed chunk is sent out again before the scan gives up.
chunkRetries <- function() {
  r <- getOption("ordix.chunkRetries", 2L)
  if (!is.numeric(r) || length(r) != 1L || is.na(r) || r < 0) {
    stop("option `ordix.chunkRetries` must be a single whole number >= 0", call. = FALSE)
  }
  as.integer(r)
}

# The chunks `ids` of a scan on the future workers, each sent again up to
# chunkRetries() times when its future fails (a job killed, pre-empted or
# out of memory); a chunk that still fails stops the scan, the finished ones
# staying in the folder for the next run.
chunkFutures <- function(tasks, ids, ck, args, status) {
  tries <- integer(length(ids))
  out <- vector("list", length(ids))
  todo <- seq_along(ids)
  retries <- chunkRetries()
  while (length(todo)) {
    fs <- lapply(todo, function(i) {
      future::future(as.call(list(chunkTask, tasks[[i]], ids[i], ck, args)),
                     substitute = FALSE, globals = FALSE, packages = "ordix", seed = NULL)
    })
    failed <- integer(0)
    last <- list()
    # every future of the round is waited for (its chunk is written when it
    # ends well) before a chunk that failed too often stops the scan
    for (j in seq_along(todo)) {
      i <- todo[j]
      got <- tryCatch(future::value(fs[[j]]), error = function(e) e)
      if (inherits(got, "error")) {
        tries[i] <- tries[i] + 1L
        status$failed <- status$failed + 1L
        failed <- c(failed, i)
        last[[as.character(i)]] <- conditionMessage(got)
      } else {
        out[[i]] <- got
      }
    }
    over <- failed[tries[failed] > retries]
    if (length(over)) {
      i <- over[1L]
      stop(sprintf(paste0("chunk %d of %d failed %d time%s, last: %s\nThe %d finished chunks ",
                          "are kept in \"%s\": run the same scan again to finish it."),
                   ids[i], ck$n, tries[i], if (tries[i] == 1L) "" else "s",
                   last[[as.character(i)]], length(chunksDone(ck)), ck$dir), call. = FALSE)
    }
    todo <- failed
  }
  out
}

# Once the scan's result is complete, its chunks are of no more use: the
# chunk files and the manifest go, and the folder too when nothing else is
# in it.
checkpointClear <- function(dir) {
  if (!dir.exists(dir)) return(invisible())
  unlink(c(list.files(dir, pattern = "^chunk-[0-9]{6}$", full.names = TRUE),
           file.path(dir, "manifest")))
  if (!length(list.files(dir, all.files = TRUE, no.. = TRUE))) unlink(dir, recursive = TRUE)
  invisible()
}
