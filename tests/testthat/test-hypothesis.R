# Hypothesised change-point and alpha: snapping, statistics, tables.

set.seed(21)
nh <- 12
xh <- c(0, 1, 2, 3, 3, 4, 5, 6, 7, 8, 9, 10)
yh <- 1 + 0.3 * pmin(xh - 6, 0) + 1.2 * pmax(xh - 6, 0) + rnorm(nh, sd = 0.4)

test_that("theta0 is snapped to data values and put in its interval", {
  p <- mkp(yh, xh, 1, FALSE)
  xs <- p$get("xs")
  for (t0 in c(xs[3] + 1e-13, xs[3] - 1e-13)) {
    p$run("set_theta0", c(t0, M_AF))
    expect_equal(c(p$get("th0"), p$get("k0")), c(xs[3], 3))
  }
  p$run("set_theta0", c(1e-13 + 0.5, M_AF)); expect_equal(p$get("k0"), 1)
  p2 <- mkp(yh, xh - 0.5, 1, FALSE)
  p2$run("set_theta0", c(1e-13, M_AF)); expect_identical(p2$get("th0"), 0)
  expect_error(p$run("set_theta0", c(NaN, M_GEO)), "invalid 'theta0' value")
  p$run("set_theta0", c(Inf, M_GEO))
  expect_equal(p$get("k0"), p$get("m")); expect_true(p$get("th0out"))
  p$run("set_theta0", c(-Inf, M_GEO))
  expect_equal(p$get("k0"), 0); expect_true(p$get("th0out"))
  q <- mkp(yh, xh, 2, FALSE)
  q$run("set_theta0", c(-Inf, M_GEO)); expect_false(q$get("th0out"))
})

test_that("statistics w0 and wmax and the outside-the-data rules", {
  for (mod in c(1L, 2L, -3L)) for (vk in c(FALSE, TRUE)) {
    p <- mkp(yh, xh, mod, vk, ar1(nh, 0.3))
    xs <- p$get("xs"); m <- length(xs)
    th <- p$run("mle", numeric())[1]
    p$run("set_theta0", c(th, M_GEO))
    expect_identical(p$get("wmax"), abs(p$get("w0")))
    t0 <- mean(xs[5:6])
    p$run("set_theta0", c(t0, M_GEO))
    g0 <- p$run("gam", c(t0, 5))
    expect_equal(p$get("ygam0"), sum(p$get("Wy") * g0), tolerance = 1e-12)
    yy <- p$get("yy")
    expect_equal(p$get("w0"), if (vk) p$get("ygam0") else p$get("ygam0") / sqrt(yy), tolerance = 1e-12)
    expect_equal(p$get("wmax"), sqrt(if (vk) yy - p$get("rss") else 1 - p$get("rss") / yy), tolerance = 1e-10)
    # RSS under theta0 matches lm
    S0 <- yy - p$get("ygam0")^2
    expect_equal(S0, rss_at(yh, xh, if (mod < 0) -t0 else t0, mod, ar1(nh, 0.3)), tolerance = 1e-9)
    p$run("set_theta0", c(xs[m], M_GEO))
    expect_true(p$get("th0out")); expect_equal(c(p$get("w0"), p$get("ygam0")), c(0, 0))
  }
  # model type 0 at xs[0] is outside, model type 1 is not (constant left piece)
  p <- mkp(yh, xh, 1, FALSE); p$run("set_theta0", c(0, M_GEO)); expect_true(p$get("th0out"))
  p <- mkp(yh, xh, 2, FALSE); p$run("set_theta0", c(0, M_GEO)); expect_false(p$get("th0out"))
})

test_that("geometric tables: correlations with gam(th0) and their largest values", {
  p <- mkp(yh, xh, 1, FALSE, ar1(nh, 0.5))
  xs <- p$get("xs"); m <- length(xs)
  for (t0 in c(mean(xs[5:6]), xs[2] - 0.5 * (xs[2] - xs[1]), mean(xs[m - 1:0]) )) {
    p$run("set_theta0", c(t0, M_GEO))
    k0 <- p$get("k0")
    g0 <- p$run("gam", c(p$get("th0"), k0)); g0[abs(g0) < 2^-40] <- 0
    q1 <- p$get("q1"); qx <- p$get("qx")
    expect_equal(p$get("q10"), sapply(q1, function(v) sum(v * g0)), tolerance = 1e-12)
    rm <- p$get("rhosq_max")
    fdet <- p$get("fdet")
    for (k in seq_along(q1)) {
      if (fdet[k] == 0) { expect_equal(rm[k], 1); next }
      B <- cbind(q1[[k]], qx[[k]])
      pr <- sum((B %*% solve(crossprod(B), crossprod(B, g0)))^2)
      expect_equal(rm[k], min(1, pr), tolerance = 1e-8, info = paste(t0, k))
    }
  }
  # the approximate-F set-up leaves the tables alone
  before <- p$get("q10")
  p$run("set_theta0", c(mean(xs[3:4]), M_AF))
  expect_identical(p$get("q10"), before)
})

test_that("alpha0 set-up: residual sums against lm and invalid values", {
  S <- ar1(nh, 0.4)
  e <- eigen(S, symmetric = TRUE); W <- e$vectors %*% diag(1 / sqrt(e$values)) %*% t(e$vectors)
  for (mod in c(1L, 2L, -2L)) {
    p <- mkp(yh, xh, mod, FALSE, S)
    t0 <- 4.5; a0 <- 2.2
    p$run("set_theta0", c(if (mod < 0) -t0 else t0, M_GEO))
    p$run("set_alpha0", c(a0, M_GEO))
    X <- if (abs(mod) == 1) cbind(pmin(xh - t0, 0), pmax(xh - t0, 0))
         else cbind(if (mod > 0) pmax(xh - t0, 0) else pmax(t0 - xh, 0))
    r <- lm.fit(W %*% X, W %*% (yh - a0))$residuals
    expect_equal(p$get("rss_a0"), sum(r^2), tolerance = 1e-9, info = mod)
    expect_equal(p$get("w_a0"), sqrt(1 - p$get("rss") / sum(r^2)), tolerance = 1e-9)
    for (bad in c(Inf, -Inf, NaN)) expect_error(p$run("set_alpha0", c(bad, M_GEO)), "invalid 'alpha0' value")
    expect_equal(p$get("a0"), a0)
    cx <- p$get("cx_a0")
    p$run("set_alpha0", c(3, M_AF))
    expect_identical(p$get("cx_a0"), cx)
  }
})

test_that("g-functions: orthonormal model basis and undefined directions", {
  p <- mkp(yh, xh, 1, FALSE, ar1(nh, 0.5))
  xs <- p$get("xs"); m <- length(xs)
  t <- mean(xs[5:6]); k <- 5
  G <- cbind(p$run("gfr", c(t, k)), p$run("gsm", c(t, k)), p$run("gbar", c(t, k)))
  expect_equal(crossprod(G), diag(3), tolerance = 1e-12)
  u1 <- p$get("u1")
  expect_equal(drop(G %*% crossprod(G, u1)), u1, tolerance = 1e-12)
  expect_true(is.nan(p$run("gfr", c(xs[m], m))[1]))
  expect_equal(p$run("gfr", c(xs[m - 1], m - 1)), p$get("ulast"))
  expect_true(is.nan(p$run("gsm", c(xs[1], 0))[1]))
  expect_true(is.nan(p$run("gbar", c(xs[1], 0))[1]))
  q <- mkp(yh, xh, 2, FALSE)
  expect_false(is.nan(q$run("gbar_prime", c(xs[1] - 1, 0))[1]))
})
