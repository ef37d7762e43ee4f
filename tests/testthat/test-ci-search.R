# The "clr" set for theta against the brute force of helper-bruteforce.R
# (the SL on a fine grid and at every local extremum of it): every theta0
# whose SL is at least 1 - level + 1e-3 inside, none whose SL is at most
# 1 - level - 1e-3.  Then the model without a level with the estimate left
# of the data, and ends resolved to the scale of their own piece.

# Small designs the search by margins got wrong (tools/ci_adversarial.R):
# narrow pieces or holes next to a tight cluster of x, at levels put next
# to local extrema of the SL curve; the first is the model-2 example with a
# hole at about -43.465 at level 0.90.
search_fixtures <- list(
  list(x = c(-43.5117, -43.4993, -43.4993, -43.4162, -41.1214),
       y = c(-1.53917, 4.76463, 2.09799, 5.95988, 4.6787),
       model = 2, vk = FALSE, Sigma = diag(1 / c(10.1, 1.13, 0.492, 0.117, 0.155)), SL = 0.10),
  list(x = c(6.4249825, 14.7874153, 15.8680402, 15.9823147, 15.9884104),
       y = c(5.2887653, 12.6138292, 1.24680373, -0.456630593, 0.955533096),
       model = -2, vk = FALSE, Sigma = diag(5), SL = 0.710680598),
  list(x = c(20.0269013, 20.2984892, 24.3521046, 24.550362, 24.6494135),
       y = c(2.18465861, 8.03307558, 0.465489616, 2.53055311, -5.09958005),
       model = 2, vk = FALSE, Sigma = diag(c(0.631175, 12.6572, 0.107028, 0.0649706, 0.967404)), SL = 0.177745944),
  list(x = c(-26.8768104, -21.5762635, -18.9133963, -18.8794641, -18.8794525),
       y = c(-2.41652158, -0.838255869, -1.16834324, 4.690671, -2.03904501),
       model = 2, vk = FALSE, Sigma = diag(c(2.64241, 2.25298, 0.43546, 16.4204, 0.30867)), SL = 0.41099547),
  list(x = c(26.6994994, 30.5868216, 30.5868331, 30.589415, 30.5905946, 30.5911078, 30.5951155, 30.5987476, 30.6026484),
       y = c(0.797183418, 0.772206416, -2.00434792, -3.38515893, 1.04181931, -0.222402957, -0.735382664, -0.886343619, 1.64989333),
       model = 2, vk = TRUE, Sigma = diag(9), SL = 0.05)
)

test_that("the sets of small adversarial designs agree with the brute force", {
  for (i in seq_along(search_fixtures)) {
    cs <- search_fixtures[[i]]
    p <- suppressWarnings(mkp(cs$y, cs$x, cs$model, cs$vk, cs$Sigma))
    p$run("set_SL", cs$SL)
    cv <- bf_curve(p)
    # (the engine's diagnostic lines of a configuration it cannot evaluate)
    invisible(capture.output(e <- p$run("ci", c(M_GEO, 0.2))))
    expect_equal(nrow(bf_wrong(cv, e, cs$SL)), 0, info = paste("fixture", i))
    if (i == 1) {
      # a hole around -43.465 between pieces that reach out to -Inf and +Inf
      expect_equal(length(e), 4)
      expect_true(e[2] < -43.468 && e[3] > -43.46)
    }
  }
})

test_that("the sets of regular problems agree with the brute force at levels next to SL extrema", {
  set.seed(21)
  x <- sort(runif(14, 0, 10))
  cases <- list(
    list(y = 1 + 2 * sin(1.5 * x) + rnorm(14, sd = 0.6), model = 1, vk = FALSE, Sigma = diag(14)),
    list(y = 1 + pmax(x - 6, 0) + rnorm(14, sd = 0.4), model = -3, vk = TRUE, Sigma = diag(14) * 0.16),
    list(y = 2 + sin(x) + rnorm(14, sd = 0.5), model = 2, vk = FALSE, Sigma = ar1(14, 0.4)))
  nlev <- 0
  for (cs in cases) {
    p <- mkp(cs$y, x, cs$model, cs$vk, cs$Sigma)
    cv <- bf_curve(p)
    lv <- bf_levels(cv)
    lv <- c(lv[seq_len(min(3, length(lv)))], 0.05)
    for (crit in lv) {
      p$run("set_SL", crit)
      e <- p$run("ci", c(M_GEO, 0.2))
      expect_equal(nrow(bf_wrong(cv, e, crit)), 0, info = paste("model", cs$model, "SL", crit))
      nlev <- nlev + 1
    }
  }
  expect_gte(nlev, 6)
})

# Levels closer to an extremum of the SL than its accuracy: round the
# extremum the SL stays within the tolerance of the level, where spans may
# take either status (both bounds within the tolerance of the level); the set
# may then hold any part of that stretch, never a theta0 clear of it on the
# wrong side.
test_that("levels within the tolerance of an SL extremum give sets right outside that tolerance", {
  set.seed(21)
  x <- sort(runif(14, 0, 10))
  cases <- list(
    list(y = 1 + 2 * sin(1.5 * x) + rnorm(14, sd = 0.6), model = 1, vk = FALSE, Sigma = diag(14)),
    list(y = 2 + sin(x) + rnorm(14, sd = 0.5), model = 2, vk = FALSE, Sigma = ar1(14, 0.4)))
  nlev <- 0
  for (cs in cases) {
    p <- mkp(cs$y, x, cs$model, cs$vk, cs$Sigma)
    cv <- bf_curve(p)
    for (crit in bf_levels(cv, off = 4e-4)) {
      p$run("set_SL", crit)
      e <- p$run("ci", c(M_GEO, 0.2))
      expect_equal(nrow(bf_wrong(cv, e, crit)), 0, info = paste("model", cs$model, "SL", crit))
      expect_lte(length(e) / 2, p$get("m"))
      nlev <- nlev + 1
    }
  }
  expect_gte(nlev, 4)
})

test_that("the model without a level gets its set when the estimate lies left of the data", {
  # estimate about one data range left of the data (and the mirrored model)
  x <- c(-6.13488, 20.9361, 21.0535, 71.8769, 78.215, 88.538)
  y <- c(0.679235, 1.16926, 1.35118, 2.45278, 2.6731, 2.85697)
  # estimate more than two data ranges out
  set.seed(1); x2 <- seq(0, 1, length.out = 30); y2 <- 0.4 * pmax(x2 + 2, 0) + rnorm(30, sd = 0.1)
  cases <- list(list(x = x, y = y, model = 3, level = 0.8),
                list(x = -x, y = y, model = -3, level = 0.8),
                list(x = x2, y = y2, model = 3, level = 0.95),
                list(x = x2, y = y2, model = 3, level = 0.5))
  for (cs in cases) {
    f <- tulm(y ~ x, data.frame(x = cs$x, y = cs$y), model = cs$model)
    th <- coef(f)[["theta"]]
    expect_true(th < min(cs$x) || th > max(cs$x))
    ci <- confint(f, level = cs$level)
    expect_equal(nrow(ci), 1)
    lo <- ci[1, 1]; hi <- ci[1, 2]
    expect_true(lo < th && th < hi)
    # the ends are where the SL crosses 1 - level
    crit <- 1 - cs$level; w <- hi - lo
    s <- tulm_sl(f, c(lo - 1e-4 * w, lo + 1e-4 * w, hi - 1e-4 * w, hi + 1e-4 * w))
    expect_true(s[1] <= crit && s[2] > crit && s[3] > crit && s[4] <= crit,
                info = paste(cs$model, cs$level))
    # and agree with those of the approximate-F set, which is exact outside the data
    af <- confint(f, level = cs$level, method = "af")
    expect_equal(unname(unlist(ci[1, ])), unname(unlist(af[1, ])), tolerance = 1e-4 * w)
  }
  # the probe's brute force sees the same set
  p <- mkp(y2, x2, 3L)
  p$run("set_SL", 0.05)
  expect_equal(nrow(bf_wrong(bf_curve(p), p$run("ci", c(M_GEO, 0.2)), 0.05)), 0)
})

test_that("ends are resolved to the width of their piece, which follows the noise down", {
  set.seed(2); x <- runif(30, 0, 10); e <- rnorm(30)
  w <- list(clr = numeric(), af = numeric())
  sds <- 10^-(3:6)
  for (sd in sds) {
    d <- data.frame(x = x, y = 2 + 0.5 * pmax(x - 5, 0) + sd * e)
    f <- suppressWarnings(tulm(y ~ x, d))
    for (m in c("clr", "af")) {
      ci <- confint(f, method = m)
      expect_equal(nrow(ci), 1)
      lo <- ci[1, 1]; hi <- ci[1, 2]; wd <- hi - lo
      w[[m]] <- c(w[[m]], wd)
      # each crossing within 1e-5 of the width of its end (down to where
      # the SL itself is resolved)
      if (sd >= 1e-5) {
        s <- tulm_sl(f, c(lo - 1e-5 * wd, lo + 1e-5 * wd, hi - 1e-5 * wd, hi + 1e-5 * wd), method = m)
        expect_true(s[1] <= 0.05 && s[2] > 0.05 && s[3] > 0.05 && s[4] <= 0.05, info = paste(m, sd))
      }
    }
  }
  for (m in names(w)) {
    r <- w[[m]][-length(w[[m]])] / w[[m]][-1]
    # a tenth of the noise, a tenth of the width (to the precision of the data)
    expect_true(all(r > 5 & r < 20), info = paste(m, paste(signif(r, 3), collapse = " ")))
  }
  expect_equal(w$clr[1], 0.0070, tolerance = 0.05)
})

# Small designs on which the walk got down to spans it could not settle
# next to a data value (where the engine's SLs jump between neighbouring
# floating-point values of theta0) and crawled on at that width: sets with
# more pieces than distinct x values, the step cap with the rest of the
# range taken inside, wrong sets (tools/ci_adversarial.R, saved exactly).
# (fixtures/ci-engine-cases.rds holds three more that the adversarial check
# found where the engine itself went wrong at single theta0: the first and
# the third are tests of the engine in test-geo-engine-cases.R; in the
# second the SL has a square-root cusp, where the band's edge passes a data
# value at d = 3.)
test_that("the walk crosses spans next to data values that it cannot settle at a sound pace", {
  cases <- readRDS(test_path("fixtures", "ci-search-crawl.rds"))
  for (i in seq_along(cases)) {
    cs <- cases[[i]]
    p <- suppressWarnings(mkp(cs$y, cs$x, cs$model, cs$vk, cs$Sigma))
    p$run("set_SL", cs$SL)
    cv <- bf_curve(p)
    # no step cap reached (a warning) and no error; a few thousand SLs at most
    invisible(capture.output(e <- expect_no_warning(p$run("ci", c(M_GEO, 0.2)))))
    expect_lte(length(e) / 2, p$get("m"))
    expect_lt(p$run("ci_nsl", 0), 5000)
    expect_equal(nrow(bf_wrong(cv, e, cs$SL)), 0, info = paste("case", i, cs$why))
  }
})

# A known variance given 1e12 times too small: wmax is about 5e6 and the
# hypothesis takes it to be |w0| (SL 1) within 2^-40 of it, a stretch of
# about 6e-6 round the estimate, outside of which the SL is nothing at
# once.  The search once crawled over that stretch at its finest width to
# the step cap (the rest of the range taken inside) and showed gaps next
# to it outside by |w0| alone where the SL is that 1.
test_that("a statistic far beyond its own rounding gets a set that holds its SL-1 stretch, without the step cap", {
  set.seed(1777); x <- sort(runif(20, 0, 10)); y <- 2 + 2 * pmax(x - 5, 0) + rnorm(20, sd = 0.3)
  f <- suppressWarnings(tulm(y ~ x, data.frame(x = x, y = y), weights = rep(1e12, 20), variance.known = TRUE))
  ci <- expect_no_warning(confint(f))
  th <- coef(f)[["theta"]]
  tt <- seq(th - 5e-6, th + 5e-6, length.out = 2001)
  s <- tulm_sl(f, tt)
  inside <- vapply(tt, function(t) any(ci[, 1] <= t & t <= ci[, 2]), TRUE)
  expect_true(any(s > 0.05) && all(inside[s > 0.05]))
  # one piece, and little taken beside it
  expect_equal(nrow(ci), 1)
  expect_lt(ci[1, 2] - ci[1, 1], 1.1 * diff(range(tt[s > 0.05])))
})

# The walk's ends are narrowed on their brackets by secant steps (the
# Illinois rule, halving when two steps have not halved the bracket);
# halving alone (probe switch set_ci_secant 0) is the reference.  Every
# step keeps a bracket of the crossing, so both keep the end written
# outside the set, with the crossing within a millionth of the piece's
# width inside it: they agree to that, and the SL just inside each end is
# above the level.
test_that("ends narrowed by secant steps agree with halving and stay outside the set", {
  set.seed(17); x17 <- sort(runif(40, 0, 10)); y17 <- rnorm(40)
  set.seed(5); x5 <- sort(runif(25, 0, 10)); y5 <- 1 + 0.5 * pmax(x5 - 3, 0) + rnorm(25, sd = 0.7)
  xg <- seq(0, 10, length.out = 60); set.seed(60); yg <- 1 + 0.3 * xg + 0.8 * pmax(xg - 4, 0) + rnorm(60)
  cases <- list(
    list(what = "noise, two pieces", y = y17, x = x17, model = 1, vk = FALSE, Sigma = diag(40)),
    list(what = "real change", y = yg, x = xg, model = 1, vk = FALSE, Sigma = diag(60)),
    list(what = "no level, variance known", y = y5, x = x5, model = 2, vk = TRUE, Sigma = diag(25) * 0.49),
    list(what = "jump, AR(1)", y = y5, x = x5, model = 3, vk = FALSE, Sigma = ar1(25, 0.4)))
  for (cs in cases) {
    p <- suppressWarnings(mkp(cs$y, cs$x, cs$model, cs$vk, cs$Sigma))
    crit <- p$get("SL")
    e1 <- p$run("ci", c(M_GEO, 0.2))
    p$run("set_ci_secant", 0)
    e0 <- p$run("ci", c(M_GEO, 0.2))
    expect_equal(length(e1), length(e0), info = cs$what)
    xs <- p$get("xs")
    for (i in seq_along(e1)) {
      if (!is.finite(e1[i]) || e1[i] %in% xs) next
      k <- 2 * ((i + 1) %/% 2)
      # (an end of an unbounded piece to the walk's tolerance)
      tl <- if (all(is.finite(e1[k - 1:0]))) 1e-6 * (e1[k] - e1[k - 1]) else p$get("tol_theta")
      inward <- if (i %% 2 == 1) 1 else -1
      expect_lte(abs(e1[i] - e0[i]), tl)
      s <- bf_sl(p, c(e1[i], e1[i] + inward * tl))
      expect_true(s[1] <= crit && s[2] > crit, info = paste(cs$what, "end", i))
    }
  }
})

test_that("the SL's partial sums are lower bounds that stop at their reach, and the sets keep their ends", {
  set.seed(2); xw <- sort(runif(300, 0, 10)); yw <- rnorm(300)
  set.seed(5); x5 <- sort(runif(40, 0, 10)); y5 <- 1 + 0.5 * pmax(x5 - 3, 0) + rnorm(40, sd = 0.7)
  cases <- list(
    list(what = "noise, the whole line", y = yw, x = xw, model = 1, vk = FALSE, Sigma = diag(300)),
    list(what = "variance known, weights", y = y5, x = x5, model = 2, vk = TRUE, Sigma = diag(seq(0.2, 0.8, length.out = 40))))
  for (cs in cases) {
    p <- suppressWarnings(mkp(cs$y, cs$x, cs$model, cs$vk, cs$Sigma))
    for (th in quantile(cs$x, c(0.2, 0.5, 0.9))) {
      p$run("set_theta0", c(th, M_GEO))
      w0 <- p$get("w0"); wm <- p$get("wmax")
      full <- p$run("sl_with_stats", c(th, w0, wm))
      n_full <- p$run("geo_neval", 0)
      # a reach above the SL: the SL itself; below it: a value between the
      # reach and the SL, with fewer evaluations where the walk stopped early
      expect_identical(p$run("sl_with_stats", c(th, w0, wm, min(1, 2 * full))), full)
      for (r in c(0.2, 0.6) * full) {
        v <- p$run("sl_with_stats", c(th, w0, wm, r))
        expect_gte(v, r)
        expect_lte(v, full * (1 + 1e-12), label = paste(cs$what, th, r))
        expect_lte(p$run("geo_neval", 0), n_full)
      }
    }
    e1 <- p$run("ci", c(M_GEO, 0.2))
    p$run("set_ci_reach", 0)
    e0 <- p$run("ci", c(M_GEO, 0.2))
    p$run("set_ci_reach", 1)
    expect_equal(length(e1), length(e0), info = cs$what)
    expect_lte(max(abs(e1 - e0)[is.finite(e0)], 0), p$get("tol_theta"))
  }
  # the walk stops early on the noise: its lower bound of a whole-line SL
  # reaches a quarter of the SL with far fewer evaluations
  p <- suppressWarnings(mkp(yw, xw))
  p$run("set_theta0", c(5, M_GEO))
  full <- p$run("sl_with_stats", c(5, p$get("w0"), p$get("wmax")))
  n_full <- p$run("geo_neval", 0)
  p$run("sl_with_stats", c(5, p$get("w0"), p$get("wmax"), full / 4))
  expect_lt(p$run("geo_neval", 0), 0.6 * n_full)
})
