# Covariates enter as least-squares residuals: each response is replaced by
# its residuals on an intercept and the covariates before the scan. A rank
# test has no place for covariates in its statistic, and residualizing first
# is how rank-based and linear eQTL pipelines alike remove sex, batch or
# principal components.
#
# On the rank scale (the default) the residuals are those of the response's
# normal scores rather than of its raw values: a least-squares fit on a
# skewed response is driven by its few largest values, so its residuals keep
# the covariates' effect on the bulk of the samples (ancestry leaks into
# trans pairs) and lose power; the normal scores have no such values. The
# scan then ranks the residuals, as it ranks any response.

covariateScales <- c("rank", "raw")

checkCovariateScale <- function(covariateScale) {
  checkChoice(covariateScale, "covariateScale", covariateScales)
}

# Rank-based inverse normal scores (Blom's offsets), ties given their mean
# rank and so one equal score; infinite values rank as the most extreme.
normalScores <- function(v) {
  stats::qnorm((rank(v, ties.method = "average") - 3 / 8) / (length(v) + 1 / 4))
}

# The covariates as a numeric design matrix with an intercept, one row per
# sample; factor, character and logical columns of a data frame become
# indicator columns.
covariateDesign <- function(covariates, nSamples) {
  if (is.null(dim(covariates)) && (is.numeric(covariates) || is.factor(covariates) ||
                                   is.logical(covariates))) {
    covariates <- data.frame(covariate = covariates)
  }
  if (is.matrix(covariates)) {
    if (!is.numeric(covariates) && !is.logical(covariates)) {
      argError("covariates", "a numeric matrix or a data frame with one row per sample",
               covariates)
    }
    covariates <- as.data.frame(covariates)
  }
  if (!is.data.frame(covariates)) {
    argError("covariates", "a numeric matrix or a data frame with one row per sample",
             covariates)
  }
  if (nrow(covariates) != nSamples) {
    stop(sprintf(paste("`covariates` must have one row per sample (%d), not %d;",
                       "give them in the order of the rows of `response`"),
                 nSamples, nrow(covariates)), call. = FALSE)
  }
  ok <- vapply(covariates, function(v) is.numeric(v) || is.factor(v) ||
                 is.character(v) || is.logical(v), NA)
  if (!all(ok)) {
    bad <- names(covariates)[!ok][1L]
    stop(sprintf("`covariates` column \"%s\" must be numeric, logical, a factor or character, not %s",
                 bad, class(covariates[[bad]])[1L]), call. = FALSE)
  }
  if (ncol(covariates) == 0L) return(matrix(1, nSamples, 1L))
  for (name in names(covariates)) checkCovariateColumn(covariates[[name]], name)
  names(covariates) <- make.names(names(covariates), unique = TRUE)
  mf <- stats::model.frame(~ ., covariates, na.action = stats::na.pass)
  stats::model.matrix(~ ., mf)
}

# What model.matrix() and the QR would refuse without naming the column, or
# turn into NA/NaN everywhere: infinite values and categorical columns with
# a single value.
checkCovariateColumn <- function(v, name) {
  if (is.numeric(v) && any(is.infinite(v))) {
    i <- which(is.infinite(v))[1L]
    stop(sprintf(paste("`covariates` column \"%s\" has an infinite value (%s in row %d);",
                       "set it to NA to leave that sample out, or to a finite value"),
                 name, format(v[i]), i), call. = FALSE)
  }
  if (is.factor(v) || is.character(v) || is.logical(v)) {
    seen <- unique(as.character(v[!is.na(v)]))
    if (length(seen) < 2L) {
      stop(sprintf(paste("`covariates` column \"%s\" has %s; a covariate that is the same",
                         "for every sample explains nothing, drop the column"),
                   name, if (length(seen)) sprintf("one value only (\"%s\")", seen) else "no values"),
           call. = FALSE)
    }
  }
  invisible()
}

# Least-squares residuals of every response column on the design `x`, over
# the samples where the response and all covariates are present; the other
# cells become NA. Columns without missing values share one QR. With
# `scale = "rank"` each column is first replaced by its normal scores over
# those same samples; with `scale = "raw"` an infinite response is refused,
# since it would make every residual of its column infinite or NaN.
#
# Ties are kept: residuals are y - fitted with the fitted values computed
# once per distinct design row, so samples with the same response and the
# same covariates get bit-identical residuals (a QR's own residuals differ
# in the last bits between them, and a rank test would order them by that
# noise). A response left with no residual degrees of freedom (no more
# samples than the design's rank) gets NA everywhere, so none of its pairs
# is tested, and a warning says so.
residualizeResponses <- function(y, covariates, scale) {
  checkCovariateSamples(rownames(y), covariates)
  x <- covariateDesign(covariates, nrow(y))
  complete <- stats::complete.cases(x)
  dropped <- sum(!complete)
  if (dropped > 0L) {
    message(sprintf("%d sample%s with a missing covariate %s left out of every test",
                    dropped, if (dropped > 1L) "s" else "", if (dropped > 1L) "are" else "is"))
  }
  out <- matrix(NA_real_, nrow(y), ncol(y), dimnames = dimnames(y))
  rows <- which(complete)
  y <- if (scale == "rank") rankScores(y, rows) else checkFiniteResponses(y, rows)
  # the distinct design rows, by their bits
  key <- do.call(paste, c(lapply(seq_len(ncol(x)), function(j) sprintf("%a", x[, j])),
                          sep = "\r"))
  unit <- match(key, key)
  noDf <- logical(ncol(y))
  resid <- function(keep, cols) {
    fit <- qr(x[keep, , drop = FALSE])
    if (length(keep) <= fit$rank) {
      noDf[cols] <<- TRUE
      return()
    }
    beta <- qr.coef(fit, y[keep, cols, drop = FALSE])
    beta[is.na(beta)] <- 0
    units <- unique(unit[keep])
    fitted <- x[units, , drop = FALSE] %*% beta
    out[keep, cols] <<- y[keep, cols, drop = FALSE] -
      fitted[match(unit[keep], units), , drop = FALSE]
  }
  full <- colSums(is.na(y[rows, , drop = FALSE])) == 0L
  if (any(full) && length(rows) > 0L) resid(rows, which(full))
  for (c in which(!full)) {
    keep <- rows[!is.na(y[rows, c])]
    if (length(keep) > 0L) resid(keep, c)
  }
  if (any(noDf)) {
    warning(sprintf(paste("the covariates leave no residual degrees of freedom for %d of %d",
                          "response%s (no more samples than the design's rank, %d), so %s not",
                          "tested; use fewer covariates"),
                    sum(noDf), ncol(y), if (ncol(y) > 1L) "s" else "", qr(x[rows, , drop = FALSE])$rank,
                    if (sum(noDf) > 1L) "they are" else "it is"), call. = FALSE)
  }
  out
}

# Each column's normal scores over the samples `rows` where it is present;
# the other cells NA.
rankScores <- function(y, rows) {
  scores <- matrix(NA_real_, nrow(y), ncol(y), dimnames = dimnames(y))
  for (c in seq_len(ncol(y))) {
    keep <- rows[!is.na(y[rows, c])]
    if (length(keep)) scores[keep, c] <- normalScores(y[keep, c])
  }
  scores
}

checkFiniteResponses <- function(y, rows) {
  bad <- which(is.infinite(y[rows, , drop = FALSE]), arr.ind = TRUE)
  if (!length(bad)) return(y)
  i <- rows[bad[1L, 1L]]
  c <- bad[1L, 2L]
  sample <- if (!is.null(rownames(y))) sprintf("sample \"%s\"", rownames(y)[i])
            else sprintf("sample %d", i)
  response <- if (!is.null(colnames(y))) sprintf("\"%s\"", colnames(y)[c])
              else sprintf("%d", c)
  stop(sprintf(paste("response %s has an infinite value (%s in %s), which covariates on the",
                     "raw scale cannot be fitted to; set it to NA to leave that sample out,",
                     "or adjust on the rank scale (covariateScale = \"rank\"), where it ranks",
                     "as the most extreme value"),
               response, format(y[i, c]), sample), call. = FALSE)
}

# Sample names are compared when both the responses and the covariates have
# them (a data frame's automatic row numbers are no names).
checkCovariateSamples <- function(samples, covariates) {
  names <- if (is.data.frame(covariates)) {
    if (!is.integer(attr(covariates, "row.names"))) rownames(covariates)
  } else if (is.matrix(covariates)) {
    rownames(covariates)
  } else {
    names(covariates)
  }
  if (is.null(samples) || is.null(names) || length(names) != length(samples) ||
      identical(samples, names)) return(invisible())
  i <- which(samples != names)[1L]
  stop(sprintf(paste("`response` and `covariates` name their samples differently",
                     "(row %d: \"%s\" and \"%s\"); put both in the same sample order"),
               i, samples[i], names[i]), call. = FALSE)
}
