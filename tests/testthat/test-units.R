# Results in any units: a change of units x' = a x + b, y' = c y (Sigma' =
# c^2 Sigma when the variance is known) changes nothing but the units.

units_vals <- function(o, th, al, pair) {
  xp <- o@.xData$.pointer
  list(mle = .Call(tulm:::tulm_value_mle, xp),
       clr = .Call(tulm:::tulm_value_sl, xp, th, NULL, "clr", NA_real_),
       af = .Call(tulm:::tulm_value_sl, xp, th, NULL, "af", NA_real_),
       af2 = if (pair) .Call(tulm:::tulm_value_sl, xp, th, al, "af", NA_real_),
       ci = .Call(tulm:::tulm_value_ci, xp, 0.95, "clr"),
       ci_af = .Call(tulm:::tulm_value_ci, xp, 0.95, "af"))
}

# equal where finite, the same infinities elsewhere
expect_mapped <- function(got, want, tol, info) {
  expect_equal(dim(got), dim(want), info = info)
  expect_identical(is.finite(got), is.finite(want), info = info)
  f <- is.finite(want)
  expect_true(all(got[!f] == want[!f]), info = info)
  if (any(f)) expect_lt(max(abs(got[f] - want[f])), tol, label = info)
}

test_that("a change of units changes nothing but the units", {
  set.seed(11)
  n <- 14
  # x on a grid of eighths, so that the shifted and scaled values below are exact
  x <- sort(sample(0:120, n)) / 8
  y <- round(1 + 0.8 * pmax(x - 7, 0) + rnorm(n, sd = 0.6), 3)
  sigmas <- list(iid = diag(n), weights = diag(seq(0.5, 2, length.out = n)), ar1 = ar1(n, 0.5))
  th <- c(2.5, 6.125, 10)           # change-points asked, user units
  # (a, b, c): scale and shift of x, scale of y
  trans <- list(c(1e-9, 0, 1e9), c(1e9, 0, 1e-9), c(1, 1e9, 1), c(1e6, 1.7e9, 1e-6),
                c(1e3, -1e9, 1e3), c(2^-30, 2^-20, 2^30))
  models <- c(1, 2, -2, 3, -3)
  k <- 0
  for (model in models) for (sk in names(sigmas)) for (vk in c(FALSE, TRUE)) {
    k <- k + 1
    S <- sigmas[[sk]]
    pair <- abs(model) != 3
    base <- units_vals(mk(y, x, model, vk, S), th, rep(1, 3), pair)
    # two transforms per case, turning through the list: each extreme meets
    # every model, Sigma kind and variance case
    for (tr in trans[c((k - 1) %% 6 + 1, (k + 2) %% 6 + 1)]) {
      a <- tr[1]; b <- tr[2]; cc <- tr[3]
      info <- sprintf("model %d, %s, vk %s, a %g, b %g, c %g", model, sk, vk, a, b, cc)
      S2 <- if (vk) cc^2 * S else S
      v <- units_vals(mk(cc * y, a * x + b, model, vk, S2), a * th + b, rep(cc, 3), pair)
      rx <- diff(range(x)); ry <- diff(range(y))
      # theta, alpha, the slopes, the variance and the maximised statistic
      m0 <- base$mle; m1 <- v$mle
      expect_mapped((m1[1] - b) / a, m0[1], 1e-7 * rx, info)
      expect_mapped(m1[2] / cc, m0[2], 1e-7 * ry, info)
      expect_mapped(m1[3:4] * a / cc, m0[3:4], 1e-7 * max(1, abs(m0[3:4])), info)
      expect_mapped(m1[5:6] / if (vk) 1 else cc^2, m0[5:6], 1e-7 * max(1, abs(m0[5:6])), info)
      expect_mapped(v$clr, base$clr, 1e-6, info)
      expect_mapped(v$af, base$af, 1e-8, info)
      if (pair) expect_mapped(v$af2, base$af2, 1e-8, info)
      expect_mapped((v$ci - b) / a, base$ci, 1e-5 * rx, info)
      expect_mapped((v$ci_af - b) / a, base$ci_af, 1e-5 * rx, info)
    }
  }
})
