# The two tables of a scan with scope = "both": a list(cis = , trans = ) of
# jtScan results, each with its own threshold, tests and FDR. The list keeps
# working as a list (x$cis, x[["trans"]]); the methods print, summarise and
# plot it part by part.

newJtScopes <- function(parts) structure(parts, class = c("jtScopes", "list"))

#' Print, summarise and plot a scan of cis and trans pairs
#'
#' `jtScan(scope = "both")` returns a list `list(cis = , trans = )` of two
#' [jtScan()] results. These methods show both parts, one after the other;
#' each part is also a result of its own (`x$cis`, `x$trans`) with every
#' method of [jtScan()] results.
#'
#' @param x,object A result of `jtScan(scope = "both")`.
#' @param part The parts to show: `"cis"`, `"trans"` or both (the default).
#' @param response For `plot()`: the response to draw, a name or a column
#'   number.
#' @param which For `plot()`: one panel per part, `"manhattan"` (the default)
#'   or `"qq"`; see [plot.jtScan()].
#' @param ... Passed to the method of each part ([print.jtScan()],
#'   [summary.jtScan()], [plot.jtScan()]).
#' @return `print()` and `plot()` return `x` invisibly; `summary()` a list of
#'   the parts' summaries.
#' @examples
#' data(ordixExample)
#' genes <- data.frame(response = colnames(ordixExample$response),
#'                     chr = c("1", "2", "3", "1"),
#'                     start = c(2e6, 2e7, 3e7, 4e7), end = c(2.1e6, 2.1e7, 3.1e7, 4.1e7))
#' both <- jtScan(ordixExample$response, ordixExample$genotype,
#'                snpPositions = ordixExample$map, responsePositions = genes,
#'                cisDistance = 5e6, scope = "both",
#'                threshold = c(cis = NA, trans = 0.05))
#' both
#' summary(both)
#' plot(both, response = "geneA")
#' @name jtScopes
NULL

scopeParts <- function(x, part) {
  if (!is.character(part) || !length(part) || anyNA(part) || !all(part %in% names(x))) {
    argError("part", sprintf("any of %s", paste0("\"", names(x), "\"", collapse = ", ")), part)
  }
  unique(part)
}

#' @rdname jtScopes
#' @export
print.jtScopes <- function(x, part = names(x), ...) {
  for (k in scopeParts(x, part)) {
    cat(sprintf("%s pairs:\n", k))
    print(x[[k]], ...)
  }
  invisible(x)
}

#' @rdname jtScopes
#' @export
summary.jtScopes <- function(object, part = names(object), ...) {
  part <- scopeParts(object, part)
  structure(lapply(stats::setNames(part, part), function(k) summary(object[[k]], ...)),
            class = "summary.jtScopes")
}

#' @export
print.summary.jtScopes <- function(x, ...) {
  for (k in names(x)) {
    cat(sprintf("%s pairs:\n", k))
    print(x[[k]], ...)
  }
  invisible(x)
}

#' @rdname jtScopes
#' @export
plot.jtScopes <- function(x, response = 1, part = names(x), which = "manhattan", ...) {
  part <- scopeParts(x, part)
  if (!is.character(which) || length(which) != 1L || !which %in% c("manhattan", "qq")) {
    argError("which", "one of \"manhattan\" and \"qq\" (one panel per part)", which)
  }
  if (length(part) > 1L) {
    old <- graphics::par(mfrow = c(1L, length(part)))
    on.exit(graphics::par(old))
  }
  for (k in part) {
    name <- x[[k]]$responseNames[pickResponse(x[[k]], response)]
    plot(x[[k]], response = response, which = which, ...,
         main = sprintf("%s: %s pairs%s", name, k, if (which == "qq") ", Q-Q plot" else ""))
  }
  invisible(x)
}
