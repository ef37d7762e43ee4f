# Large problems: a diagonal Sigma has no limit on n, and a full Sigma that
# cannot fit in memory is refused before anything is allocated.

test_that("a full Sigma too large for memory gets an error naming what it needs", {
  p <- mkp(c(1, 2, 1, 3, 5, 4), 1:6, 1L)
  # about eight n x n tables of doubles at the peak
  expect_equal(p$run("dense_memory", c(1000, 1e12)), 64e6)
  expect_error(p$run("dense_memory", c(50000, 8e9)),
               "'Sigma' is not diagonal: with n = 50000 observations its computations need about 160 GB of memory, more than the 8 GB available",
               fixed = TRUE)
})

test_that("a weighted fit past 46,340 observations: the fit is lm's at theta-hat and the set's ends hold", {
  n <- 100000
  set.seed(24)
  x <- seq(0, 10, length.out = n)
  w <- runif(n, 0.5, 2)
  y <- 1 + 0.3 * x + 0.5 * pmax(x - 6, 0) + rnorm(n) / sqrt(w)
  f <- tulm(y ~ x, data.frame(x = x, y = y), weights = w)
  cf <- coef(f)
  th <- cf[["theta"]]
  l <- lm.wfit(cbind(1, pmin(x - th, 0), pmax(x - th, 0)), y, w)
  expect_equal(unname(cf[c("alpha", "beta_prime", "beta")]), unname(l$coefficients), tolerance = 1e-8)
  expect_equal(deviance(f), sum(w * l$residuals^2), tolerance = 1e-9)
  # theta-hat is the best of the change-points around it
  rss_at <- function(t) sum(w * lm.wfit(cbind(1, pmin(x - t, 0), pmax(x - t, 0)), y, w)$residuals^2)
  expect_true(all(vapply(th + c(-1, 1) * 1e-3, rss_at, 0) >= deviance(f)))
  ci <- confint(f)
  expect_equal(nrow(ci), 1L)
  expect_true(ci[1, 1] < th && th < ci[1, 2])
  # the search's ends against the SL itself, on a subsample of the data gaps
  # next to each end and across the set
  width <- ci[1, 2] - ci[1, 1]
  acc <- 1e-3
  set.seed(1)
  inside <- c(ci[1, 1] + width * c(1e-3, 1e-2), runif(6, ci[1, 1], ci[1, 2]), ci[1, 2] - width * c(1e-2, 1e-3))
  outside <- c(ci[1, 1] - width * c(1e-2, 1e-3), ci[1, 2] + width * c(1e-3, 1e-2),
               runif(2, ci[1, 1] - width, ci[1, 1]), runif(2, ci[1, 2], ci[1, 2] + width))
  expect_true(all(tulm_sl(f, inside) >= 0.05 - acc))
  expect_true(all(tulm_sl(f, outside) <= 0.05 + acc))
})
