# Shortcuts of the "clr" engines.  Two rest on bounds of the crossing
# intensity: stretches whose integral is provably below 1e-9 in total are not
# integrated, and interval-search gaps whose largest |w0| keeps a bound on
# the SL below the critical level get no SL evaluation at all.  The third
# halves a gap near the critical SL instead of probing its whole lattice
# (the lattice points of the parts it clears take their status from it).

bound_cases <- local({
  g <- function(name, n, model = 1L, vk = FALSE, Sigma = NULL, seed = n, wave = FALSE, level = 0.95) {
    set.seed(seed)
    x <- seq(0, 10, length.out = n) + runif(n, -0.3, 0.3) * 10 / n
    y <- if (wave) 1 + 2 * sin(2 * x) + 0.2 * x + rnorm(n, sd = 0.8)
         else 1 + 0.3 * x + 0.9 * pmax(x - 4, 0) + rnorm(n)
    if (is.null(Sigma)) Sigma <- diag(n)
    list(name = name, x = x, y = y, model = model, vk = vk, Sigma = Sigma, level = level)
  }
  set.seed(3); w <- diag(runif(250, 0.3, 2))
  list(g("m1 iid", 250),
       g("m2 weights", 250, 2L, Sigma = w),
       g("m3 known variance", 250, 3L, TRUE),
       g("m1 AR(1)", 120, 1L, Sigma = ar1(120, 0.4)),
       g("m-2 known variance, AR(1)", 120, -2L, TRUE, ar1(120, 0.3)),
       g("m1 several intervals", 250, 1L, wave = TRUE, level = 0.8),
       g("m-3 weights", 250, -3L, Sigma = w))
})

test_that("the SL never exceeds its bound by |w0| and the negligible stretches change no SL", {
  nskip <- 0
  for (cs in bound_cases) {
    p <- mkp(cs$y, cs$x, cs$model, cs$vk, cs$Sigma)
    r <- range(cs$x)
    for (t in seq(r[1], r[2], length.out = 23)[-c(1, 22, 23)]) {
      p$run("set_fast", 1)
      s <- p$run("sl", c(t, M_GEO))
      nskip <- nskip + p$run("geo_skipped", numeric())
      b <- p$run("sl_bound", c(p$get("w0"), p$get("wmax")))
      expect_true(s <= b, info = paste(cs$name, t))
      p$run("set_fast", 0)
      s0 <- p$run("sl", c(t, M_GEO))
      expect_lte(abs(s - s0), max(1e-8, 1e-6 * s0), label = paste(cs$name, t))
    }
  }
  expect_gt(nskip, 0)
})

test_that("the bound grows with |w0| and its threshold is where it meets the target", {
  cs <- bound_cases[[1]]
  p <- mkp(cs$y, cs$x, cs$model, cs$vk, cs$Sigma)
  p$run("sl", c(4, M_GEO))
  wm <- p$get("wmax")
  b <- vapply(seq(0, wm, length.out = 200)[-200], function(w) p$run("sl_bound", c(w, wm)), 0)
  expect_true(all(diff(b) >= 0))
  ws <- p$run("ci_wstar", c(wm, 0.01))
  expect_lte(p$run("sl_bound", c(ws, wm)), 0.01)
  expect_gt(p$run("sl_bound", c(ws * (1 + 1e-9), wm)), 0.01)
  expect_equal(p$run("ci_wstar", c(wm, 0)), -1)
})

test_that("gaps shown outside by the bound, or cleared by halving, leave the interval ends unchanged", {
  # (the search by margins and halving; the search by SL bounds is checked
  # against the dense one in test-ci-sparse and test-ci-search)
  ncert <- nref <- nknown <- 0
  for (cs in bound_cases[c(1, 3, 4, 6)]) {
    p <- mkp(cs$y, cs$x, cs$model, cs$vk, cs$Sigma)
    p$run("set_SL", 1 - cs$level)
    p$run("set_ci_tree", 0)
    p$run("set_ci_dense", 1)
    d <- p$run("ci", c(M_GEO, 0.2))
    p$run("set_ci_dense", 0)
    s <- p$run("ci", c(M_GEO, 0.2))
    ncert <- ncert + p$run("ci_certified", numeric())
    nref <- nref + p$run("ci_refined", numeric())
    nknown <- nknown + p$run("ci_known", numeric())
    expect_equal(length(s), length(d), info = cs$name)
    if (length(s) == length(d))
      expect_true(all(s == d | abs(s - d) <= 1e-6 * diff(range(cs$x))), info = cs$name)
  }
  expect_gt(ncert, 0)
  expect_gt(nref, 0)
  expect_gt(nknown, 0)
})
