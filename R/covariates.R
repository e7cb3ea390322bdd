# Covariates enter as least-squares residuals: each response is replaced by
# its residuals on an intercept and the covariates before the scan. A rank
# test has no place for covariates in its statistic, and residualizing first
# is how rank-based and linear eQTL pipelines alike remove sex, batch or
# principal components.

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
  names(covariates) <- make.names(names(covariates), unique = TRUE)
  mf <- stats::model.frame(~ ., covariates, na.action = stats::na.pass)
  stats::model.matrix(~ ., mf)
}

# Least-squares residuals of every response column on the design `x`, over
# the samples where the response and all covariates are present; the other
# cells become NA. Columns without missing values share one QR.
residualizeResponses <- function(y, covariates) {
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
  full <- colSums(is.na(y[rows, , drop = FALSE])) == 0L
  if (any(full) && length(rows) > 0L) {
    out[rows, full] <- qr.resid(qr(x[rows, , drop = FALSE]), y[rows, full, drop = FALSE])
  }
  for (c in which(!full)) {
    keep <- rows[!is.na(y[rows, c])]
    if (length(keep) > 0L) {
      out[keep, c] <- stats::lm.fit(x[keep, , drop = FALSE], y[keep, c])$residuals
    }
  }
  out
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
