# The long table of tested pairs that a cis scan returns (the shape a
# threshold scan returns too): one row per reported (response, SNP) pair.
newJtHits <- function(hits, nTests, threshold, alternative, snpNames, responseNames,
                      nSamples, call, file = NULL) {
  rownames(hits) <- NULL
  structure(list(hits = hits, nTests = nTests, threshold = threshold, file = file,
                 alternative = alternative, snpNames = snpNames,
                 responseNames = responseNames, nSamples = nSamples, call = call,
                 mode = "hits"),
            class = c("jtHits", "jtScan"))
}

#' @export
as.data.frame.jtHits <- function(x, row.names = NULL, optional = FALSE, ...) x$hits

# A stand-in so that a cis result prints; the full methods come with the
# threshold mode's table.
#' @export
print.jtHits <- function(x, n = 10, ...) {
  cat(sprintf("Jonckheere-Terpstra cis scan: %d samples, %d testable pairs, %d listed\n",
              x$nSamples, x$nTests, nrow(x$hits)))
  print(utils::head(x$hits[order(x$hits$p.value), , drop = FALSE], n), row.names = FALSE)
  invisible(x)
}
