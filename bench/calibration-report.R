# The markdown tables of bench/RESULTS.md from two runs of calibration.R:
#   Rscript bench/calibration-report.R before.tsv after.tsv
args <- commandArgs(TRUE)
runs <- lapply(args, utils::read.delim, stringsAsFactors = FALSE)
both <- do.call(rbind, runs)
fmt <- function(x) ifelse(is.na(x), "", formatC(x, format = "f", digits = 2))
null <- both[both$what == "null", ]
cells <- unique(null[c("response", "N", "MAF")])
cat("Type I error / alpha at 1e-2, 1e-3, 1e-4, 1e-5, before -> after; inversions within one",
    "null law; seconds of the default scan / of `exact = FALSE` (one run); the after build's",
    "laws (pairs normal/exact/conditional/split)\n\n")
cat("| response | N | MAF | pairs | before | after | inversions | seconds before | seconds after | laws after |\n")
cat("|---|---|---|---|---|---|---|---|---|---|\n")
for (i in seq_len(nrow(cells))) {
  pick <- function(b) null[null$build == b & null$response == cells$response[i] &
                             null$N == cells$N[i] & null$MAF == cells$MAF[i], ]
  b <- pick("before")
  a <- pick("after")
  ratios <- function(x) paste(fmt(unlist(x[c("r1e2", "r1e3", "r1e4", "r1e5")])), collapse = " / ")
  cat(sprintf("| %s | %d | %g | %.2g | %s | %s | %d -> %d | %.2f / %.2f | %.2f / %.2f | %s |\n",
              cells$response[i], cells$N[i], cells$MAF[i], a$pairs, ratios(b), ratios(a),
              b$inversions, a$inversions, b$seconds, b$secondsNormal, a$seconds,
              a$secondsNormal, a$laws))
}
power <- both[both$what == "power", ]
cat("\nPower (untied normal responses, MAF 0.3, planted effect 3.5 / sqrt(N), 200 pairs):",
    "pairs with p < 1e-3 (1e-5)\n\n| N | before | after |\n|---|---|---|\n")
for (n in sort(unique(power$N))) {
  b <- power[power$build == "before" & power$N == n, ]
  a <- power[power$build == "after" & power$N == n, ]
  cat(sprintf("| %d | %d (%d) | %d (%d) |\n", n, b$r1e3, b$r1e5, a$r1e3, a$r1e5))
}
cost <- both[grepl("^cost", both$what), ]
cat("\nCost (best of 3; seconds of the default scan, of `exact = FALSE`, their ratio):\n\n",
    "| case | build | default s | exact = FALSE s | ratio |\n|---|---|---|---|---|\n", sep = "")
for (i in seq_len(nrow(cost))) {
  cat(sprintf("| %s | %s | %.3f | %.3f | %.2f |\n", sub("^cost ", "", cost$what[i]),
              cost$build[i], cost$seconds[i], cost$secondsNormal[i],
              cost$seconds[i] / cost$secondsNormal[i]))
}
