# The kernels' scratch is on the heap, so worker threads with a small stack
# (OMP_STACKSIZE) run every kernel and every build; a counter array on the
# stack (the many-level kernel's take 17 KB) crashes such a worker.
test_that("every kernel runs on worker threads with 16 KB stacks", {
  skip_if_not_installed("callr")
  skip_if(nzchar(Sys.getenv("ASAN_OPTIONS")),
          "AddressSanitizer's stack frames need more than the 16 KB given here")
  set.seed(16)
  y <- matrix(rnorm(900), 300, 3)
  g <- cbind(matrix(sample(0:2, 300 * 3, TRUE), 300),     # 0/1/2 tile kernel
             matrix(sample(0:40, 300 * 3, TRUE), 300),    # many-level tile kernel
             matrix(sample(0:63, 300 * 3, TRUE), 300),    # its largest level count
             matrix(sample(0:200, 300 * 3, TRUE), 300))   # Fenwick tree
  want <- engSerial(y, g, FALSE, 0L, TRUE)
  got <- callr::r(function(y, g, builds) {
    lapply(intersect(builds, .Call(ordix:::ordix_kernelBuild, NULL)), function(b) {
      .Call(ordix:::ordix_kernelBuild, b)
      .Call(ordix:::ordix_ordixmp, y, g, FALSE, 3L, 0L, TRUE)
    })
  }, args = list(y, g, kernelBuilds), env = c(callr::rcmd_safe_env(), OMP_STACKSIZE = "16k"))
  for (res in got) expect_identical(res, want)
})
