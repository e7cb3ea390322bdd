# scripts/test.sh builds the vignette and sets ORDIX_VIGNETTE_BUILT=true, so
# there it must be found; installations made without it skip.
test_that("vignette(\"ordix\") is found where the set-up built it", {
  found <- "ordix" %in% vignette(package = "ordix")$results[, "Item"]
  if (!found) {
    if (identical(Sys.getenv("ORDIX_VIGNETTE_BUILT"), "true")) {
      fail("the set-up built the vignette, but vignette(\"ordix\") does not find it")
    }
    skip("this installation was made without its vignette")
  }
  v <- vignette("ordix", package = "ordix")
  html <- file.path(v$Dir, "doc", v$PDF)
  expect_true(file.exists(html))
  expect_match(readLines(html, warn = FALSE), "listeria", all = FALSE)
})
