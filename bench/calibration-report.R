# The markdown tables of bench/RESULTS.md from two runs of calibration.R:
#   Rscript bench/calibration-report.R before.tsv after.tsv
args <- commandArgs(TRUE)
runs <- lapply(args, utils::read.delim, stringsAsFactors = FALSE)
both <- do.call(rbind, runs)
null <- both[both$what == "null", ]
fmt <- function(x) ifelse(is.na(x), "", formatC(x, format = "f", digits = 2))
for (kind in unique(null$response)) {
  cat(sprintf("\n%s responses: type I error / alpha at 1e-5 (1e-3), before -> after\n\n", kind))
  mafs <- sort(unique(null$MAF))
  cat("| N | pairs before / after |", paste(sprintf("MAF %.2f", mafs), collapse = " | "), "|\n")
  cat("|---|---|", paste(rep("---", length(mafs)), collapse = "|"), "|\n")
  for (n in sort(unique(null$N))) {
    cell <- function(b, m) null[null$build == b & null$response == kind & null$N == n & null$MAF == m, ]
    pairs <- sprintf("%.2g / %.2g", sum(cell("before", mafs)$pairs), sum(cell("after", mafs)$pairs))
    pairs <- sprintf("%.2g / %.2g", mean(sapply(mafs, function(m) cell("before", m)$pairs)),
                     mean(sapply(mafs, function(m) cell("after", m)$pairs)))
    vals <- sapply(mafs, function(m) {
      b <- cell("before", m)
      a <- cell("after", m)
      sprintf("%s (%s) -> %s (%s)", fmt(b$ratio1e5), fmt(b$ratio1e3), fmt(a$ratio1e5), fmt(a$ratio1e3))
    })
    cat("|", n, "|", pairs, "|", paste(vals, collapse = " | "), "|\n")
  }
}
power <- both[both$what == "power", ]
cat("\nPower (untied normal responses, MAF 0.3, planted effect 3.5 / sqrt(N), 200 pairs):",
    "pairs with p < 1e-3 (1e-5)\n\n| N | before | after |\n|---|---|---|\n")
for (n in sort(unique(power$N))) {
  b <- power[power$build == "before" & power$N == n, ]
  a <- power[power$build == "after" & power$N == n, ]
  cat(sprintf("| %d | %d (%d) | %d (%d) |\n", n, b$below1e3, b$below1e5, a$below1e3, a$below1e5))
}
cost <- both[grepl("^cost", both$what), ]
cat("\nCost (best of 3; seconds of the default scan, of `exact = FALSE`, their ratio):\n\n",
    "| case | build | default s | exact = FALSE s | ratio |\n|---|---|---|---|---|\n", sep = "")
for (i in seq_len(nrow(cost))) {
  cat(sprintf("| %s | %s | %.3f | %.3f | %.2f |\n", cost$what[i], cost$build[i], cost$ratio1e3[i],
              cost$ratio1e5[i], cost$seconds[i]))
}
