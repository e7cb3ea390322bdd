# scripts/test.sh builds the vignette and sets ORDIX_VIGNETTE_BUILT=true, so
# there it must be found; installations made without it skip.
test_that("vignette(\"ordix\") is found where the set-up built it", {
  built <- identical(Sys.getenv("ORDIX_VIGNETTE_BUILT"), "true")
  found <- "ordix" %in% vignette(package = "ordix")$results[, "Item"]
  if (!built) skip_if_not(found, "this installation was made without its vignette")
  expect_true(found)
  v <- vignette("ordix", package = "ordix")
  expect_true(file.exists(file.path(v$Dir, "doc", v$PDF)))
  expect_match(readLines(file.path(v$Dir, "doc", v$PDF), warn = FALSE), "listeria", all = FALSE)
})
