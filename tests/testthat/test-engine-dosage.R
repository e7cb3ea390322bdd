# Many-level tiles counted in bytes (two levels a register, segments of at
# most 255 samples that end between tie blocks) against the brute force:
# columns across a segment's end, tie blocks that end a segment early or
# that no segment holds (those columns take the 16-bit kernels), and level
# counts at the edges of a register pair.
for (build in kernelBuilds) {
  test_that(paste("many-level tiles across segment ends equal the brute force,", build, "build"), {
    withKernelBuild(build, {
      set.seed(31)
      blocks <- function(size) function(m) rep(seq_len(ceiling(m / size)), each = size)[sample(m)]
      cases <- list(
        list(n = 255, levels = 21, y = rnorm),
        list(n = 256, levels = 4, y = rnorm),
        list(n = 511, levels = 48, y = blocks(3)),     # small blocks across both ends
        list(n = 600, levels = 49, y = blocks(250)),   # a block that does not fit what is left
        list(n = 600, levels = 22, y = blocks(255)),   # blocks of a whole segment
        list(n = 520, levels = 21, y = blocks(256)),   # a block no segment holds
        list(n = 770, levels = 50, y = function(m) round(rnorm(m), 1))
      )
      for (i in seq_along(cases)) {
        cs <- cases[[i]]
        codes <- seq(0, 2, length.out = cs$levels)
        y <- matrix(cs$y(cs$n * 2), cs$n, 2)
        g <- matrix(sample(codes, cs$n * 40, TRUE), cs$n, 40)
        y[runif(length(y)) < 0.05] <- NA
        g[runif(length(g)) < 0.05] <- NA
        # every level in the first SNP, so that the tile has the case's count
        g[seq_len(cs$levels), 1] <- codes
        expectEngineMatches(y, g, 3L, info = paste("case", i))
      }
    })
  })
}

# Columns of more than 65,535 responses: 0/1/2 tiles walked in segments of
# at most 65,535 samples (a tie block longer than that takes the loop
# kernel), from a copy packed two bits a level once per tile and thread, J
# against a count from the value-by-level table.
test_that("0/1/2 tiles of more than 65,535 responses equal a tabulated count", {
  set.seed(65536)
  n <- 140000
  g <- matrix(sample(c(0, 1, 2, NA), n * 33, TRUE, c(0.5, 0.3, 0.19, 0.01)), n, 33)
  y <- cbind(rnorm(n), round(rnorm(n), 2), rep(0:1, c(70000, n - 70000))[sample(n)])
  y[sample(length(y), 300)] <- NA
  want <- vapply(1:3, function(c) vapply(1:33, function(s) {
    k <- engTabulatedCounts(y[, c], g[, s])
    k$greater + k$tied / 2
  }, 0), numeric(33))
  for (build in kernelBuilds) {
    withKernelBuild(build, {
      expect_identical(engSerial(y, g, FALSE, 0L, FALSE)$J, want, info = build)
      expect_identical(engParallel(y, g, FALSE, 3L, 0L, FALSE)$J, want, info = build)
    })
  }
})
