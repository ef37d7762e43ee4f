# Numerical corners: near ties of x, near exact fits, the scale of Sigma and
# offsets in y, far-out joint hypotheses, many responses of mixed scales.

# theta minimising the residual sum of squares of lm over theta: a fine grid
# (with the data values) over the change-point range, then local refinement
profile_theta <- function(y, x, model, Sigma) {
  r <- range(x); xs <- sort(unique(x))
  lo <- if (abs(model) == 1) xs[1] else if (model > 0) r[1] - diff(r) else r[1]
  hi <- if (abs(model) == 1 || model > 0) r[2] else r[2] + diff(r)
  g <- sort(unique(c(seq(lo, hi, length.out = 4001), xs)))
  v <- vapply(g, function(t) rss_at(y, x, t, model, Sigma), 0)
  i <- which.min(v)
  o <- optimize(function(t) rss_at(y, x, t, model, Sigma), g[c(max(1, i - 1), min(length(g), i + 1))],
                tol = 1e-10 * diff(r))
  if (o$objective < v[i]) o$minimum else g[i]
}

set.seed(4); x_tie <- c(seq(0, 0.29, by = 0.01), 0.3, 0.1 * 3)   # 0.3 and 0.30000000000000004
y_tie <- 1 + 2 * pmax(x_tie - 0.15, 0) + rnorm(32, sd = 0.02)
set.seed(14); x_vk <- c(seq(0, 2.6, by = 0.2), 2.6 + 2.9e-7); x_vk <- x_vk[-14]
y_vk <- 1 + 2 * pmax(x_vk - 1.3, 0) + rnorm(14, sd = 0.1)
set.seed(5); x_ex <- sort(runif(30, 0, 10)); y_ex <- 2 + 0.5 * pmax(x_ex - 5, 0) + rnorm(30, sd = 1e-7)
set.seed(7); x_off <- sort(runif(100, 0, 10)); y_off <- 1e12 + 2 * pmax(x_off - 4, 0) + rnorm(100)
set.seed(1777); x_sc <- sort(runif(20, 0, 10)); y_sc <- 2 + 2 * pmax(x_sc - 5, 0) + rnorm(20, sd = 0.3)

# one fixture per fault; theta-hat must lie in a non-empty 95% set, have SL 1,
# and be where lm's profile over theta is lowest
numeric_cases <- list(
  list(name = "tie at the right end, model 1", x = x_tie, y = y_tie, model = 1, w = 1, vk = FALSE),
  list(name = "tie at the right end, model 2", x = x_tie, y = y_tie, model = 2, w = 1, vk = FALSE),
  list(name = "tie at the left end, model -2", x = -x_tie, y = y_tie, model = -2, w = 1, vk = FALSE),
  list(name = "tie at the left end, model 1", x = -x_tie, y = y_tie, model = 1, w = 1, vk = FALSE),
  list(name = "tie, known variance", x = x_vk, y = y_vk, model = 1, w = 100, vk = TRUE),
  list(name = "noise 1e-7", x = x_ex, y = y_ex, model = 1, w = 1, vk = FALSE),
  list(name = "offset 1e12", x = x_off, y = y_off, model = 1, w = 1, vk = FALSE),
  list(name = "known variance, Sigma 1e-30", x = x_sc, y = y_sc, model = 1, w = 1e30, vk = TRUE),
  list(name = "known variance, Sigma 1e-12", x = x_sc, y = y_sc, model = 1, w = 1e12, vk = TRUE),
  list(name = "known variance, Sigma 1e10", x = x_sc, y = y_sc, model = 1, w = 1e-10, vk = TRUE),
  list(name = "known variance, Sigma 1e30", x = x_sc, y = y_sc, model = 2, w = 1e-30, vk = TRUE),
  list(name = "known variance, offset 1e15 of the noise", x = x_sc, y = y_sc + 0.3e15, model = 1,
       w = 1 / 0.09, vk = TRUE, off = 0.3e15))

test_that("theta-hat lies in a non-empty set, has SL 1 and is the profile minimum of lm", {
  for (cs in numeric_cases) {
    d <- data.frame(x = cs$x, y = cs$y)
    f <- suppressWarnings(tulm(y ~ x, d, model = cs$model, weights = rep(cs$w, length(cs$x)),
                               variance.known = cs$vk))
    th <- coef(f)[["theta"]]
    ci <- confint(f)
    expect_true(is.finite(th) && nrow(ci) >= 1 && any(ci[, 1] <= th & th <= ci[, 2]), info = cs$name)
    expect_true(f$sigma2 > 0, info = cs$name)
    for (m in c("clr", "af")) expect_equal(tulm_sl(f, th, method = m), 1, info = paste(cs$name, m))
    # (lm on the response less the offset, an exact subtraction: lm itself
    # loses the noise of a response 1e15 times larger)
    off <- if (is.null(cs$off)) 0 else cs$off
    want <- profile_theta(cs$y - off, cs$x, cs$model, diag(1 / cs$w, length(cs$x)))
    expect_equal(th, want, tolerance = 1e-6 * diff(range(cs$x)), scale = 1, info = cs$name)
  }
})

test_that("a near tie gives the fit of the tie itself, with one warning", {
  for (mod in c(1, 2, -2)) {
    ws <- character()
    f <- withCallingHandlers(tulm(y ~ x, data.frame(x = x_tie, y = y_tie), model = mod),
                             warning = function(w) {
                               ws <<- c(ws, conditionMessage(w))
                               invokeRestart("muffleWarning")
                             })
    expect_length(ws, 1)
    expect_match(ws, "taken as tied", fixed = TRUE)
    x2 <- round(x_tie, 10)
    g <- tulm(y ~ x, data.frame(x = x2, y = y_tie), model = mod)
    expect_equal(coef(f), coef(g), tolerance = 1e-12)
    expect_equal(confint(f), confint(g), tolerance = 1e-12)
  }
  # ties within a run less than the tolerance above its first value; a value
  # just beyond it stays apart
  # (1e-13 of the range, 3e-13, with a diagonal Sigma; 1e-5 with a general one)
  expect_warning(p <- mkp(y_tie[1:6], c(0, 1, 2, 3, 3 + 2e-13, 3 + 4e-13), 2), "taken as tied")
  expect_equal(p$get("xs"), c(0, 1, 2, 3, 3 + 4e-13))
  expect_warning(p <- mkp(y_tie[1:6], c(0, 1, 2, 3, 3 + 2e-5, 3 + 4e-5), 2, FALSE, ar1(6, 0.3)), "taken as tied")
  expect_equal(p$get("xs"), c(0, 1, 2, 3, 3 + 4e-5))
})

test_that("near ties at an end give no SL error over a grid, also for model -3 with an AR(1) Sigma", {
  set.seed(21)
  x <- c(0, 1e-7, 1, 2, 3, 4); y <- c(0, 0.1, 0.4, 1.9, 3.2, 3.9) + rnorm(6, sd = 0.1)
  expect_warning(o <- mk(y, x, -3, TRUE, ar1(6, 0.5)), "taken as tied")
  s <- vapply(seq(-1, 5, length.out = 301), function(t) o$sl(t, "clr", 0.001, FALSE), 0)
  expect_true(all(is.finite(s) & s >= 0 & s <= 1))
  x <- c(0:12, 12 + 1e-6 * 12); y <- c(rep(0, 7), 1:7) + rnorm(14, sd = 0.3)
  expect_warning(o <- mk(y, x, 1), "too close for reliable computations")
  s <- vapply(seq(0.5, 12.5, length.out = 241), function(t) o$sl(t, "clr", 0.001, FALSE), 0)
  expect_true(all(is.finite(s) & s >= 0 & s <= 1))
})

# A pair of x values at an end of the data, far closer than any other: the
# intervals' forms next to it are short distances, which sums about a far
# centre lost to cancellation (the fit once landed on the pair with 50 times
# the least-squares residual sum of squares).
test_that("a pair 1e-11 of the range apart at an end keeps the least-squares fit, SL 1 there, and finite SLs", {
  set.seed(33)
  x0 <- sort(c(0, 10, runif(22, 0, 10)))
  cases <- list(list(model = 1, end = "left"), list(model = 1, end = "right"),
                list(model = 2, end = "right"), list(model = -2, end = "left"),
                list(model = 2, end = "right", w = TRUE),
                # with a covariate (its own sums, on the shorter side too)
                list(model = 1, end = "left", z = TRUE), list(model = 2, end = "right", w = TRUE, z = TRUE))
  for (cs in cases) {
    x <- sort(c(x0, if (cs$end == "right") 10 - 1e-10 else 1e-10))
    y <- 1 + (cs$model != 2) * 0.3 * pmin(x - 6, 0) + (cs$model != -2) * 1.5 * pmax(x - 6, 0) +
      rnorm(length(x), sd = 0.5)
    w <- if (isTRUE(cs$w)) runif(length(x), 0.5, 2) else rep(1, length(x))
    z <- if (isTRUE(cs$z)) rnorm(length(x)) else NULL
    if (!is.null(z)) y <- y + 0.7 * z
    info <- paste(cs$model, cs$end, isTRUE(cs$w), isTRUE(cs$z))
    d <- data.frame(x, y, w)
    if (!is.null(z)) d$z <- z
    expect_silent(f <- tulm(if (is.null(z)) y ~ x else y ~ x + z, d, model = cs$model, weights = w))
    X <- function(t) cbind(switch(as.character(cs$model), "1" = cbind(1, pmin(x - t, 0), pmax(x - t, 0)),
                                  "2" = cbind(1, pmax(x - t, 0)), "-2" = cbind(1, pmin(x - t, 0))), z)
    rss <- function(t) sum(w * stats::lm.wfit(X(t), y, w)$residuals^2)
    ux <- sort(unique(x))
    best <- min(vapply(seq_len(length(ux) - 1), function(i)
      stats::optimize(rss, ux[i + 0:1], tol = 1e-12)$objective, 0), vapply(ux, rss, 0))
    expect_equal(deviance(f), best, tolerance = 1e-9, info = info)
    expect_equal(tulm_sl(f, coef(f)[["theta"]]), 1, info = info)
    s <- tulm_sl(f, c(seq(0.05, 9.95, length.out = 40), ux[c(1:2, length(ux) - 1:0)] + c(1, 1, -1, -1) * 5e-11))
    expect_true(all(is.finite(s) & s >= 0 & s <= 1), info = info)
  }
})

test_that("a common change of units of y and a known Sigma leaves theta-hat and the set unchanged", {
  d <- data.frame(x = x_sc, y = y_sc)
  f0 <- tulm(y ~ x, d, Sigma = diag(0.09, 20), variance.known = TRUE)
  for (s2 in c(1e-30, 1e-10, 1e10, 1e30)) {
    f <- tulm(y ~ x, data.frame(x = x_sc, y = y_sc * sqrt(s2)), Sigma = diag(0.09 * s2, 20),
              variance.known = TRUE)
    expect_equal(coef(f)[["theta"]], coef(f0)[["theta"]], tolerance = 1e-10)
    expect_equal(confint(f), confint(f0), tolerance = 1e-6)
  }
  # an offset up to 1e15 times the noise: the fit of the same response without
  # it (as rounded with it), for a known and an unknown variance
  for (off in c(3e4, 3e10, 0.3e15)) {
    yo <- y_sc + off
    for (vk in c(TRUE, FALSE)) {
      f <- tulm(y ~ x, data.frame(x = x_sc, y = yo), Sigma = diag(0.09, 20), variance.known = vk)
      g <- tulm(y ~ x, data.frame(x = x_sc, y = yo - off), Sigma = diag(0.09, 20), variance.known = vk)
      expect_equal(coef(f)[["theta"]], coef(g)[["theta"]], tolerance = 1e-10)
      expect_equal(coef(f)[["alpha"]], coef(g)[["alpha"]] + off, tolerance = 1e-15)
      expect_equal(confint(f), confint(g), tolerance = 1e-8)
    }
  }
})

# Problems on which a single Gauss-Kronrod pair of the fast path once took a
# wrong value: the 3/7 pair on a long stretch whose feature lay between its
# nodes (the first three; its two rules agreed), and the 7/15 pair accepted
# at the adaptive rule's loose tolerance (the fourth, small d).
gk_cases <- list(
  list(x = c(-1, -0.87744316, -0.87744316, -0.87744316, 0.89775021, 0.89775021, 0.89775021, 1, 1, 1),
       y = c(-1.2019166, 1.7537036, 0.10311054, -0.93155349, -0.27983183, -0.70010141,
             0.02426625, -1.2700097, -1.5975546, -0.80204815),
       model = 2L, vk = TRUE, Sigma = diag(10), ths = c(-0.99, -0.95, -0.5, 0, 0.5, 0.9, 0.95)),
  list(x = c(0.09406044031, 0.1329954104, 0.1819771579, 0.214440753, 0.2161755497, 0.4119965823, 0.4539887346,
             0.4566826043, 0.4609529828, 0.4958446072, 0.5962867334, 0.7740956442, 0.9972464482, 0.9999321476),
       y = c(0.6521111694, 1.256385989, 0.9408427055, 1.463350292, 0.8598133496, 0.8526406726, -0.2592364998,
             2.829590998, -1.132550438, -0.4180922214, 1.656829498, 1.929181154, 2.156099972, 3.551155286),
       model = 1L, vk = TRUE,
       Sigma = diag(c(1.1373137, 1.7907832, 0.82522462, 0.53617584, 0.94528825, 2.6929388, 0.92685129,
                      0.76467874, 0.70404212, 1.9624739, 1.4532026, 2.7980673, 1.7266155, 0.6089288)),
       ths = c(0.7639965, 0.3, 0.5)),
  list(x = c(-0.4786534337, -0.4786534337, -0.4786534337, -0.4786534337, -0.4786534337, -0.4782066367,
             -0.4707603564, 0.6214763746, 0.6214763746, 0.6214763746, 0.9696509978, 1, 1, 1),
       y = c(-2.778288006, 0.04513086656, 0.9449355498, -0.5575433317, 1.152680499, 0.09277877794, 0.837421502,
             0.7636730555, 4.893821092, 0.314370911, 3.122639019, 4.621054155, 3.759266359, 2.972471352),
       model = -2L, vk = TRUE,
       Sigma = diag(c(1.494053, 2.2585354, 2.3981147, 1.7222683, 0.42004366, 1.5709424, 1.8089675, 0.68123517,
                      2.480628, 0.94056961, 2.135313, 0.33777147, 1.0676045, 0.84203943)),
       ths = c(-0.7137228, 0, 0.8)),
  list(x = c(0.1, 0.1, 0.5, 0.5, 0.5, 1),
       y = c(2.76985502651801, 1.93164190268536, 0.78660530339192, 1.33528967636407, 1.88128743904414,
             1.92929245666955),
       model = 3L, vk = FALSE, Sigma = ar1(6, 0.449571923585609), ths = c(0.6070779, 0.5, 0.3)))

test_that("the fast SL keeps its bound against the reference where a single Gauss-Kronrod pair misjudged", {
  for (i in seq_along(gk_cases)) {
    cs <- gk_cases[[i]]
    p <- suppressWarnings(mkp(cs$y, cs$x, cs$model, cs$vk, cs$Sigma))   # (case 3 has a near tie)
    sl_of <- function(fast) {
      p$run("set_fast", fast)
      vapply(cs$ths, function(t) p$run("sl", c(t, M_GEO)), 0)
    }
    ref <- sl_of(0); fst <- sl_of(1)
    expect_true(all(abs(fst - ref) <= pmax(1e-8, 1e-6 * ref)),
                info = sprintf("case %d: %s", i, paste(format(fst - ref), collapse = " ")))
  }
})

test_that("joint SLs far outside the data reach their limit without a jump", {
  x <- c(2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24)
  y <- c(1.1, 1.9, 2.2, 3.4, 3.6, 4.5, 5.0, 6.9, 9.1, 11.6, 13.2, 15.9)
  f <- tulm(y ~ x, data.frame(x, y))
  s <- 10^(4:12)
  for (m in c("clr", "af")) {
    v <- tulm_sl(f, -s, alpha0 = 5 + s + 13, method = m)
    expect_true(all(v > 0 & v < 1e-13), info = m)
    expect_lt(diff(range(v)) / v[length(v)], 1e-3)
  }
  o <- mk(y, x, 1)
  expect_equal(o$sl(-Inf, 1, "clr", 0.001, FALSE), o$sl(-1e300, 1, "clr", 0.001, FALSE))
  expect_false(any(grepl("nan", out_of(o$sl(-Inf, 3)), ignore.case = TRUE)))
})

test_that("each column of a many-response fit is its own, and the design warns once", {
  x <- c(2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24)
  y1 <- c(1.1, 1.9, 2.2, 3.4, 3.6, 4.5, 5.0, 6.9, 9.1, 11.6, 13.2, 15.9)
  Y <- cbind(a = y1, b = y1 * 1e200, c = y1 * 1e-200)
  fm <- tulm(Y ~ x, data.frame(x))
  cf <- coef(fm)
  for (j in colnames(Y)) {
    fj <- tulm(y ~ x, data.frame(x, y = Y[, j]))
    expect_equal(cf[, j], coef(fj), info = j)
  }
  # the same columns in another order give the same fits
  expect_equal(coef(tulm(Y[, c(3, 2, 1)] ~ x, data.frame(x))), cf[, c(3, 2, 1)])
  xc <- x; xc[2] <- xc[1] + 1e-15 * diff(range(x))   # closer than the tie distance: the design warns
  stopifnot(xc[2] != xc[1])
  Y2 <- cbind(a = y1, b = rev(y1), c = y1^2)
  fm2 <- suppressWarnings(tulm(Y2 ~ xc, data.frame(xc)))
  for (fun in list(fitted, sigma, deviance, broom::tidy)) {
    n <- 0
    withCallingHandlers(fun(fm2), warning = function(w) {
      n <<- n + 1
      invokeRestart("muffleWarning")
    })
    expect_equal(n, 1)
  }
})
