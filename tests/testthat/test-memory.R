# Memory an object holds: a general Sigma's n x n buffers are R vectors that
# the garbage collector counts, and they are freed when the object is
# dropped.

vcells <- function() { g <- gc(); g["Vcells", 1] }

test_that("the buffers of a general Sigma are counted by R and freed with the object", {
  n <- 300; set.seed(2); x <- seq(0, 10, length.out = n); y <- pmax(x - 5, 0) + rnorm(n)
  S <- ar1(n, 0.4)
  v0 <- vcells()
  o <- mk(y, x, 1L, FALSE, S)
  v1 <- vcells()
  # Sigma, its inverse root and the three Gram tables: about 5 n^2 doubles
  expect_gt(v1 - v0, 4 * n^2)
  expect_lt(v1 - v0, 7 * n^2)
  rm(o)
  invisible(vcells())
  expect_lt(vcells() - v0, 0.5 * n^2)
})
