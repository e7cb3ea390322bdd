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
