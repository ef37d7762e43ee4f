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

test_that("the interval search on x values of the size 1e-20 ends, and the same data in other units agree", {
  skip_on_os("windows")
  # once a search that never ended and ignored the interrupt: the child reports
  # its interval long before the interrupt is sent
  script <- c(
    "x <- (1:8) * 1e-20; y <- c(0, 1, -1, 2, 0, 3, 1, 4)",
    "fit <- tulm(y ~ x, data.frame(x, y), model = 'slope-zero')",
    "ready()",
    "r <- tryCatch(format(signif(as.vector(confint(fit)) * 1e20, 6)), interrupt = function(e) 'interrupted')",
    "report(r)")
  res <- interrupt_child(script, 4, delay = 2)
  expect_false(is.null(res))
  x <- 1:8; y <- c(0, 1, -1, 2, 0, 3, 1, 4)
  want <- confint(tulm(y ~ x, data.frame(x, y), model = "slope-zero"))
  expect_equal(as.numeric(res), as.vector(want), tolerance = 1e-5)
})

test_that("a grid that cannot advance in double precision is an error, not an endless search", {
  # in the data's own units (the internal probe) the lattice step is lost in
  # the rounding of the lattice points
  x <- (1:8) * 1e-20; y <- c(0, 1, -1, 2, 0, 3, 1, 4)
  p <- mkp(y, x, -3)
  p$run("set_ci_dense", 1)
  expect_error(p$run("ci", c(M_GEO, 0.2)), "grid step too small for the theta values")
  # the search by SL bounds has no lattice: it ends, with the set of the SL
  # as it is computed in these units
  p$run("set_ci_dense", 0)
  e <- p$run("ci", c(M_GEO, 0.2))
  expect_equal(nrow(bf_wrong(bf_curve(p), e, 0.05)), 0)
})

test_that("an empty confidence set is a 0-row matrix and prints as empty", {
  x <- 1:8; y <- c(0, 1, -1, 2, 0, 3, 1, 4)
  fit <- tulm(y ~ x, data.frame(x, y))
  # the core reports no interval: its value routine is replaced for the call
  ns <- asNamespace("tulm")
  keep <- get(".tulm_ci_ends", ns)
  unlockBinding(".tulm_ci_ends", ns)
  assign(".tulm_ci_ends", function(object, level, method) matrix(numeric(0), 0, 2), envir = ns)
  on.exit({ assign(".tulm_ci_ends", keep, envir = ns); lockBinding(".tulm_ci_ends", ns) }, add = TRUE)
  ci <- confint(fit)
  expect_true(is.matrix(ci))
  expect_equal(dim(ci), c(0L, 2L))
  expect_null(rownames(ci))
  expect_equal(colnames(ci), c("2.5 %", "97.5 %"))
  s <- summary(fit)
  expect_equal(dim(s$confint), c(0L, 2L))
  out <- capture.output(print(s))
  expect_true(any(grepl("95-percent confidence set for theta by \"clr\": empty", out, fixed = TRUE)))
  # and the core's own empty set: a 0-row matrix as well
  p <- mkp(y, x)
  expect_length(p$run("ci", c(M_INIT, 0.2)), 0)
})

test_that("hypotheses at the limits of double precision give the limiting SL", {
  x <- 1:8; y <- c(0, 1, -1, 2, 0, 3, 1, 4)
  far <- c(1e20, 1e154, 1e300, Inf)
  for (model in c(1, 2, -2, 3, -3)) for (vk in c(FALSE, TRUE)) {
    o <- mk(y, x, model, vk)
    xp <- o@.xData$.pointer
    sl <- function(t, a = NULL, m) .Call(tulm:::tulm_value_sl, xp, t, a, m, NA_real_)
    info <- paste("model", model, "vk", vk)
    for (m in c("clr", "af")) {
      tol <- if (m == "af") 1e-8 else 1e-6
      for (side in c(-1, 1)) {
        s <- sl(side * far, m = m)
        expect_true(all(s >= 0 & s <= 1), info = info)
        expect_equal(s, rep(s[4], 4), tolerance = tol, scale = 1, info = info)
        # left of the data the model with a level is a straight line, for
        # any change-point there
        if (side * model == -2) expect_equal(s[4], sl(side * 1e3, m = m), tolerance = tol, scale = 1, info = info)
      }
      if (abs(model) == 3) next
      # an alpha0 beyond any data: SL 0
      expect_equal(sl(rep(4, 5), c(1e154, -1e200, 1e300, Inf, -Inf), m), rep(0, 5), info = info)
      for (side in c(-1, 1)) {
        lims <- sapply(c(2, -7), function(a) sl(side * 1e10, a, m))
        for (i in 1:2)
          expect_equal(sl(side * far, rep(c(2, -7)[i], 4), m), rep(lims[i], 4), tolerance = tol, scale = 1,
                       info = info)
        # where the line of the limit is straight (not the constant beyond the
        # data of a model with a level), alpha0 no longer matters
        if (model == 1 || side * model == -2) expect_equal(lims[1], lims[2], tolerance = tol, scale = 1, info = info)
      }
    }
  }
  # the report names the hypothesis asked
  o <- mk(y, x, 2)
  expect_match(out_of(o$sl(-1e300, "af"))[1], "^  for theta0= -1e\\+300  SL= ")
  expect_match(out_of(o$sl(1e300, 2, "af"))[1], "^ for \\(th0,a0\\)= \\( 1e\\+300, 2 \\)   SL= ")
})

test_that("the class checks its flag, its model number and the confidence level", {
  x <- 1:8; y <- c(0, 1, -1, 2, 0, 3, 1, 4); S <- diag(8)
  build <- function(model, vk) invisible(capture.output(new(Ctulm, y, x, model, vk, S)))
  for (vk in list(NA, 1, "TRUE", c(TRUE, FALSE), logical(0)))
    expect_error(build(1L, vk), "'vk' must be TRUE or FALSE")
  for (model in list(1.5, -2.5, 1 + 1e-9))
    expect_error(build(model, FALSE), "'model' must be a whole number")
  for (model in list(NA_integer_, NA_real_, 0L, 4, -1, 1e10, "1", c(1L, 2L)))
    expect_error(build(model, FALSE), "'model' must be 1, 2, -2, 3 or -3")
  # whole numbers given as doubles are model numbers
  expect_silent(build(2, TRUE))
  o <- mk(y, x, 1)
  for (level in c(NaN, NA, 0, 1, -0.5, 1.5, Inf))
    expect_error(o$ci(level), "confidence level must be between 0 and 1")
  expect_error(o$cr(NaN), "confidence level must be between 0 and 1")
  expect_error(.Call(tulm:::tulm_value_ci, o@.xData$.pointer, NaN, "clr"), "confidence level must be between 0 and 1")
  # nothing changed: the level in force is still the default
  expect_equal(out_of(o$ci())[2], out_of(o$ci(0.95))[2])
})

test_that("a new response keeps the units of the object: sety and the raw response", {
  set.seed(5)
  n <- 12; x <- 1:n
  y1 <- pmax(x - 6, 0) + rnorm(n, sd = 0.4); y2 <- 3 + 0.5 * pmax(x - 4, 0) + rnorm(n, sd = 0.4)
  S <- ar1(n, 0.4)
  e <- eigen(S, symmetric = TRUE)
  iroot <- e$vectors %*% diag(1 / sqrt(e$values)) %*% t(e$vectors)
  for (vk in c(FALSE, TRUE)) for (cc in c(1e-8, 1e7)) {
    S2 <- if (vk) cc^2 * S else S
    iroot2 <- if (vk) iroot / cc else iroot
    fresh <- units_vals(mk(cc * y2, x, 2, vk, S2), c(3, 7), c(1, 1) * cc, TRUE)
    o <- mk(cc * y1, x, 2, vk, S2)
    .Call(tulm:::tulm_value_set_y, o@.xData$.pointer, cc * y2)
    raw <- units_vals(o, c(3, 7), c(1, 1) * cc, TRUE)
    o <- mk(cc * y1, x, 2, vk, S2)
    o$sety(as.vector(iroot2 %*% (cc * y2)))
    white <- units_vals(o, c(3, 7), c(1, 1) * cc, TRUE)
    for (got in list(raw, white)) {
      info <- paste("vk", vk, "c", cc)
      expect_equal(got$mle, fresh$mle, tolerance = 1e-7, info = info)
      expect_equal(got$clr, fresh$clr, tolerance = 1e-6, scale = 1, info = info)
      expect_equal(got$af2, fresh$af2, tolerance = 1e-8, scale = 1, info = info)
      expect_equal(got$ci, fresh$ci, tolerance = 1e-5, info = info)
    }
  }
})

test_that("the warnings fire on the same data in any units", {
  x <- c(0, 0.1, 50, 100, 200); y <- c(1, 2, 1, 3, 5)
  for (tr in list(c(1, 0), c(1e-9, 0), c(1e6, 1e9), c(1e9, -5e8))) {
    out <- NULL
    expect_warning(out <- out_of(new(Ctulm, y * 1e-7, tr[1] * x + tr[2], 1L, TRUE, diag(5) * 1e-14)),
                   "'x' values too close for reliable computations")
    # the console names the user's x values (6 significant digits)
    i <- grep("suggest combining", out)
    got <- as.numeric(regmatches(out[i + 1], gregexpr("-?[0-9.]+(e[-+][0-9]+)?", out[i + 1]))[[1]])
    expect_equal(got[c(2, 4)], c(tr[2], tr[1] * 0.1 + tr[2]), tolerance = 1e-5)
  }
  R <- matrix(c(1, 1, -1, 1), 2) / sqrt(2)
  S <- diag(4); S[1:2, 1:2] <- R %*% diag(c(1, 1e-8)) %*% t(R); S <- (S + t(S)) / 2
  for (s in c(1, 1e-12, 1e12)) for (vk in c(FALSE, TRUE))
    expect_warning(mk(c(1, 2, 0, 3) * s, 1:4, 3, vk, s * S), "weights matrix ill-conditioned for 'clr' method")
})

test_that("an offset in y is no exact fit: the models with a level give the same answers", {
  set.seed(8)
  n <- 16; x <- 1:n; y <- 1e-3 * (pmax(x - 9, 0) * 0.4 + rnorm(n))
  for (model in c(1, 2, -2)) {
    base <- units_vals(mk(y, x, model), c(4, 11), c(0, 0), TRUE)
    v <- units_vals(mk(y + 1e4, x, model), c(4, 11), c(1e4, 1e4), TRUE)
    info <- paste("model", model)
    expect_equal(v$mle[1], base$mle[1], tolerance = 1e-6, info = info)
    expect_equal(v$mle[2] - 1e4, base$mle[2], tolerance = 1e-6, scale = 1e-3, info = info)
    expect_equal(v$clr, base$clr, tolerance = 1e-5, scale = 1, info = info)
    expect_equal(v$af2, base$af2, tolerance = 1e-5, scale = 1, info = info)
    expect_equal(v$ci, base$ci, tolerance = 1e-4 * n, scale = 1, info = info)
  }
})
