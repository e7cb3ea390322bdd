# Runs tests/testthat against the installed package and prints the totals.
library(testthat)
# the slower tests (interrupts, future backends) are part of every run here
Sys.setenv(NOT_CRAN = "true")
library(ordix)
res <- as.data.frame(test_dir("tests/testthat", package = "ordix", load_package = "installed",
                              reporter = ProgressReporter$new(show_praise = FALSE),
                              stop_on_failure = FALSE))
failed <- sum(res$failed) + sum(res$error)
passed <- sum(res$nb) - sum(res$failed) - sum(res$skipped) - sum(res$warning)
cat(sprintf("%d passed, %d failed\n", passed, failed))
quit(status = if (failed > 0) 1 else 0)
