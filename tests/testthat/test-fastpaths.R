# The fast paths of the "clr" engines (tabulated sF, one Gauss-Kronrod pair
# before the adaptive rule, the change-point scan kept per response, O(n)
# Monte-Carlo draws) against the slow reference path of the same object
# (probe op "set_fast" 0 / 1).

## ---- case table --------------------------------------------------------

# Problems over all five models, both variance cases, weights, AR(1) Sigma
# and tied x values; sizes above and below the dimension (d - 3 > 60) where
# sF switches formula.
fast_cases <- local({
  mkcase <- function(name, n, model, vk, sig = "iid", ties = FALSE, seed = 1) {
    set.seed(seed)
    x <- if (ties) rep(seq(0, 10, length.out = ceiling(n / 2)), each = 2)[seq_len(n)] else
      seq(0, 10, length.out = n)
    th <- 4.3
    mu <- switch(as.character(abs(model)),
                 "1" = 1 + 0.2 * x + 0.8 * pmax(sign(model) * (x - th), 0),
                 "2" = 1 + 0.9 * pmax(sign(model) * (x - th), 0),
                 "3" = 0.9 * pmax(sign(model) * (x - th), 0))
    Sigma <- switch(sig, iid = diag(n), wt = diag(seq(0.5, 2, length.out = n)), ar = ar1(n, 0.4))
    y <- mu + drop(t(chol(Sigma)) %*% rnorm(n))
    list(name = name, x = x, y = y, model = model, vk = vk, Sigma = Sigma)
  }
  list(mkcase("m1 iid", 80, 1L, FALSE),
       mkcase("m1 iid vk", 40, 1L, TRUE, seed = 2),
       mkcase("m2 weights", 70, 2L, FALSE, "wt", seed = 3),
       mkcase("m-2 AR", 36, -2L, FALSE, "ar", seed = 4),
       mkcase("m3 iid", 75, 3L, FALSE, seed = 5),
       mkcase("m-3 weights vk", 30, -3L, TRUE, "wt", seed = 6),
       mkcase("m1 ties", 90, 1L, FALSE, ties = TRUE, seed = 7),
       mkcase("m2 AR vk", 34, 2L, TRUE, "ar", seed = 8))
})
all_cases <- c(fast_cases, unname(ref_cases))

# theta0 values in model orientation: inside, at data values, near and
# beyond the ends
theta_grid <- function(p) {
  xs <- p$get("xs"); m <- length(xs)
  sort(unique(c(xs[1] - 1, xs[2], quantile(xs, c(0.13, 0.37, 0.5, 0.61, 0.88)),
                xs[max(1, m - 1)] - 1e-3, xs[m] + 1)))
}

both_paths <- function(p, f) {
  p$run("set_fast", 0); ref <- f()
  p$run("set_fast", 1); fst <- f()
  list(ref = ref, fast = fst)
}

sl_close <- function(r, label) {
  tol <- pmax(1e-8, 1e-6 * abs(r$ref))
  expect_true(all(abs(r$fast - r$ref) <= tol),
              info = sprintf("%s: max scaled difference %g", label, max(abs(r$fast - r$ref) / tol)))
}

## ---- SLs ---------------------------------------------------------------

test_that("clr and af SLs on the fast path equal the reference path on the case table", {
  for (cs in all_cases) {
    p <- mkp_ref(cs)
    ths <- theta_grid(p)
    for (meth in c(M_GEO, M_AF)) {
      r <- both_paths(p, function() vapply(ths, function(t) p$run("sl", c(t, meth)), 0))
      sl_close(r, sprintf("%s method %d", cs$name, meth))
    }
  }
})

test_that("the 3/7 pair settles most stretches and moves no SL beyond its budget", {
  # its acceptance rule keeps the sum over an SL's stretches below 1e-9 + 1e-7 SL
  # (against the 7/15 pair); at n = 250 the stretches are short and nearly all
  # taken by it, at n = 8 to 40 some are passed on or too long to be tried
  set.seed(11); x <- seq(0, 10, length.out = 250)
  big <- list(name = "m1 n = 250", x = x, y = 1 + 0.3 * x + pmax(x - 6, 0) + rnorm(250), model = 1L,
              vk = FALSE, Sigma = diag(250))
  for (cs in c(fast_cases[c(2, 3, 4)], unname(ref_cases[1]), list(big))) {
    p <- mkp_ref(cs)
    ths <- theta_grid(p)
    p$run("set_gk7", 0)
    s15 <- vapply(ths, function(t) p$run("sl", c(t, M_GEO)), 0)
    p$run("set_gk7", 1)
    s7 <- vapply(ths, function(t) p$run("sl", c(t, M_GEO)), 0)
    n7 <- p$run("gk7_count", numeric())
    expect_true(all(abs(s7 - s15) <= 1e-9 + 1e-7 * s15),
                info = sprintf("%s: max difference %g", cs$name, max(abs(s7 - s15))))
    expect_gt(n7[1], 0)
    if (identical(cs$name, "m1 n = 250")) expect_gt(n7[1], 0.9 * sum(n7))
  }
})

test_that("joint clr SLs of (theta0, alpha0) on the fast path equal the reference path", {
  for (cs in all_cases[c(2, 4, 6, 8, 9, 12)]) {
    p <- mkp_ref(cs)
    xs <- p$get("xs"); t <- xs[ceiling(length(xs) / 2)] + 0.3 * diff(xs)[1]
    a0 <- mean(cs$y)
    r <- both_paths(p, function() c(p$run("sl2", c(t, a0, M_GEO)), p$run("sl2", c(t, a0 + 0.3, M_GEO))))
    sl_close(r, cs$name)
  }
})

test_that("a new response on the same object is not answered from the kept scan", {
  cs <- fast_cases[[2]]
  p <- mkp_ref(cs)
  t0 <- 5.1
  s1 <- p$run("sl", c(t0, M_GEO))
  y2 <- rev(cs$y)
  p$run("set_sy", c(M_INIT, y2))
  p$run("set_theta0", c(t0, M_GEO))
  s2 <- p$run("sl", c(t0, M_GEO))
  q <- mkp(y2, cs$x, cs$model, cs$vk)
  q$run("set_fast", 0)
  expect_equal(s2, q$run("sl", c(t0, M_GEO)), tolerance = 1e-8)
  expect_equal(p$run("mle", 0), q$run("mle", 0), tolerance = 1e-12)
  expect_false(isTRUE(all.equal(s1, s2)))
})

## ---- interval and region ends ----------------------------------------------

test_that("clr confidence sets on the fast path have the reference ends", {
  set.seed(5); x <- 1:24; y <- sin(x / 2.2) * 0.6 + rnorm(24, sd = 0.5)   # three intervals
  multi <- list(name = "several intervals", x = x, y = y, model = 1L, vk = FALSE, Sigma = diag(24))
  for (cs in c(fast_cases[c(2, 4, 6, 8)], list(multi), unname(ref_cases[c(1, 3)]))) {
    p <- mkp_ref(cs)
    r <- both_paths(p, function() p$run("ci", c(M_GEO, 0.2)))
    expect_identical(length(r$fast), length(r$ref), info = cs$name)
    fin <- is.finite(r$ref)
    expect_identical(is.finite(r$fast), fin, info = cs$name)
    expect_true(all(abs(r$fast[fin] - r$ref[fin]) <= 1e-6 * diff(range(cs$x))), info = cs$name)
    if (identical(cs$name, "several intervals")) expect_gte(length(r$ref), 6)
  }
})

test_that("clr joint region rows on the fast path have the reference ends", {
  # the slices of the region over a stretch of its theta range (the whole
  # region of a small case takes half a minute on the reference path)
  cs <- ref_cases[["p_m2_vk_n14"]]
  p <- mkp_ref(cs)
  e <- p$run("ci", c(M_GEO, 0.2))
  r <- both_paths(p, function() p$run("cr_region", c(M_GEO, 0.5, 0, e[1], e[1] + 2.2)))
  expect_gte(nrow(r$ref), 5)
  expect_identical(dim(r$fast), dim(r$ref))
  fin <- is.finite(r$ref)
  expect_identical(is.finite(r$fast), fin)
  # theta column to 1e-6 of the range; the alpha ends are bisection results
  # to the alpha tolerance of the search
  expect_true(all(abs(r$fast[, 1] - r$ref[, 1])[fin[, 1]] <= 1e-6 * diff(range(cs$x))))
  expect_true(all(abs(r$fast - r$ref)[fin] <= 2 * p$get("tol_alpha")))
})

## ---- Monte-Carlo ------------------------------------------------------------

test_that("O(n) Monte-Carlo draws agree with the reference draws and are reproducible", {
  mc <- function(p, t, a = NULL) {
    out <- NULL
    capture.output(out <- if (is.null(a)) p$run("sl", c(t, M_MC)) else p$run("sl2", c(t, a, M_MC)))
    out
  }
  for (cs in ref_cases[c("p_m1_iid_n16", "p_m2_vk_n14", "p_mm2_wt_n20", "p_mm3_ar_vk_n18")]) {
    p <- mkp_ref(cs)
    p$run("set_acc", 0.01)
    xs <- p$get("xs"); t <- xs[ceiling(length(xs) / 2)] + 0.25
    set.seed(11); p$run("set_fast", 0); s0 <- mc(p, t)
    set.seed(11); p$run("set_fast", 1); s1 <- mc(p, t)
    set.seed(11); s1b <- mc(p, t)
    expect_identical(s1, s1b)
    se <- sqrt(s0 * (1 - s0) / 2e6 + s1 * (1 - s1) / 2e6)
    expect_lt(abs(s1 - s0), 4 * se + 1e-12, label = cs$name)
    # and both estimate the geometric SL they approximate
    expect_lt(abs(s1 - p$run("sl", c(t, M_GEO))), 0.01 + 4 * se)
  }
  # draws away from the data range (no conditioning) and the joint version
  cs <- ref_cases[["p_m1_iid_n16"]]
  p <- mkp_ref(cs)
  p$run("set_acc", 0.01)
  set.seed(12); p$run("set_fast", 0); s0 <- mc(p, 20)
  set.seed(12); p$run("set_fast", 1); s1 <- mc(p, 20)
  expect_lt(abs(s1 - s0), 4 * sqrt(2 * max(s0 * (1 - s0), 1e-6) / 2e6))
  set.seed(13); p$run("set_fast", 0); j0 <- mc(p, 9.2, 2.6)
  set.seed(13); p$run("set_fast", 1); j1 <- mc(p, 9.2, 2.6)
  expect_lt(abs(j1 - j0), 0.01)
})

# Problems with weights given as a vector (the diagonal path) for every
# model type, and one AR(1) covariance (the general path).
set.seed(31)
mc_cases <- lapply(list(c(1L, 0), c(2L, 1), c(-2L, 0), c(3L, 0), c(-3L, 1), c(1L, 2)), function(mv) {
  n <- 15
  x <- sort(round(runif(n, 0, 10), 1)); x[6] <- x[5]
  S <- if (mv[2] == 2) ar1(n, 0.5) else runif(n, 0.3, 3)
  # little signal, so that the SLs are moderate over the whole range
  e <- rnorm(n) * if (is.matrix(S)) 1 else sqrt(S)
  y <- 1 + 0.1 * pmax(if (mv[1] < 0) 5 - x else x - 5, 0) + e
  list(y = y, x = x, model = as.integer(mv[1]), vk = mv[2] == 1, S = S)
})

test_that("the direction of the O(n) draws is gam(th0) carried to observation space", {
  for (cs in mc_cases) {
    p <- mkp(cs$y, cs$x, cs$model, cs$vk, cs$S)
    expect_identical(p$get("Sigma_diagonal"), !is.matrix(cs$S))
    xs <- p$get("xs"); m <- length(xs); mt <- p$get("model_type"); Q <- p$get("Q")
    # an interior point, the stretch next to the last value, and the ends
    # where gam is a constant or a limit
    th <- c(mean(xs[4:5]), xs[m - 1] + 0.3 * diff(xs[m - 1:0]), xs[m - 1])
    if (mt == 0) th <- c(th, mean(xs[1:2]), xs[2])
    if (mt == 1) th <- c(th, xs[1], xs[1] - 3, -1e12)
    if (mt == 2) th <- c(th, xs[1] - 3, -1e12, -Inf)
    for (t0 in th) {
      p$run("set_theta0", c(t0, M_MC))
      G0 <- p$run("mc_G0", numeric())
      g <- p$run("gam", c(p$get("th0"), p$get("k0")))
      lab <- paste(cs$model, is.matrix(cs$S), t0)
      expect_lt(max(abs(drop(Q %*% G0) - g)), 1e-10, label = lab)
      expect_lt(max(abs(drop(t(Q) %*% (Q %*% G0)) - G0)), 1e-10, label = lab)
    }
    p$run("set_theta0", c(xs[m] + 1, M_MC))
    expect_length(p$run("mc_G0", numeric()), 0)
  }
})

test_that("Monte-Carlo on the diagonal path builds no per-interval tables and agrees with the reference draws", {
  mc <- function(p, t, a = NULL) {
    out <- NULL
    capture.output(out <- if (is.null(a)) p$run("sl", c(t, M_MC)) else p$run("sl2", c(t, a, M_MC)))
    out
  }
  N <- 3e5
  for (cs in mc_cases[c(1, 2, 4)]) {
    p <- mkp(cs$y, cs$x, cs$model, cs$vk, cs$S)
    p$run("set_mc_cap", N)
    xs <- p$get("xs"); m <- length(xs)
    # the two midpoints of data intervals whose SLs are nearest 0.3 (power)
    mids <- (xs[-1] + xs[-m]) / 2
    g <- sapply(mids, function(t) p$run("sl", c(t, M_GEO)))
    for (t0 in mids[order(abs(g - 0.3))[1:2]]) {
      lab <- paste(cs$model, t0)
      set.seed(7); p$run("set_fast", 1); s1 <- mc(p, t0)
      set.seed(7); s1b <- mc(p, t0)
      expect_identical(s1, s1b, label = lab)
      set.seed(7); p$run("set_fast", 0); s0 <- mc(p, t0)
      se <- sqrt((s0 * (1 - s0) + s1 * (1 - s1)) / N)
      expect_lt(abs(s1 - s0), 4 * se + 1e-12, label = lab)
      expect_true(s0 > 0.01 && s0 < 0.99, label = lab)
    }
    if (abs(cs$model) < 3) {
      t0 <- mids[which.min(abs(g - 0.3))]
      set.seed(8); p$run("set_fast", 0); j0 <- mc(p, t0, 1.5)
      set.seed(8); p$run("set_fast", 1); j1 <- mc(p, t0, 1.5)
      expect_lt(abs(j1 - j0), 0.02, label = paste(cs$model, "joint"))
    }
    # the tables are built for the reference draws only
    q <- mkp(cs$y, cs$x, cs$model, cs$vk, cs$S)
    q$run("set_mc_cap", 1000)
    capture.output(q$run("sl", c(mids[2], M_MC)), q$run("sl", c(xs[m] + 1, M_MC)))
    expect_false(q$get("mc_tables"))
    q$run("set_fast", 0)
    capture.output(q$run("sl", c(mids[2], M_MC)))
    expect_true(q$get("mc_tables"))
  }
})

test_that("Monte-Carlo with n = 5000 weights runs in O(n) memory", {
  rss_mb <- function() {
    f <- "/proc/self/status"
    if (!file.exists(f)) return(NA_real_)
    v <- grep("^VmRSS:", readLines(f), value = TRUE)
    as.numeric(gsub("[^0-9]", "", v)) / 1024
  }
  n <- 5000; set.seed(1); x <- seq(0, 10, length.out = n)
  y <- 1 + 0.5 * pmax(x - 5, 0) + rnorm(n); w <- runif(n, 0.5, 2)
  p <- NULL
  suppressWarnings(invisible(capture.output(p <- new(tulm:::CtulmProbe, y, x, 1L, FALSE, w))))
  expect_true(p$get("Sigma_diagonal"))
  t0 <- p$run("mle", numeric())[1] + 0.1
  geo <- p$run("sl", c(t0, M_GEO))
  N <- 4000
  p$run("set_mc_cap", N)
  r0 <- rss_mb()
  s <- NULL; j <- NULL
  set.seed(1); capture.output(s <- p$run("sl", c(t0, M_MC)))
  set.seed(1); capture.output(j <- p$run("sl2", c(t0, 1.5, M_MC)))
  expect_false(p$get("mc_tables"))
  # the per-interval tables would take 3 n^2 doubles (600 MB)
  if (!is.na(r0)) expect_lt(rss_mb() - r0, 50)
  expect_lt(abs(s - geo), 0.03 + 4 * sqrt(geo * (1 - geo) / N))
  expect_true(j >= 0 && j <= 1)
})

test_that("a repeated joint SL is answered again only for the same hypothesis and settings", {
  cs <- ref_cases[["p_m1_iid_n16"]]
  p <- mkp_ref(cs)
  q <- mkp_ref(cs)
  q$run("set_fast", 0)
  one <- function(o, t, a) o$run("sl2", c(t, a, M_GEO))
  expect_equal(one(p, 9.2, 2.6), one(q, 9.2, 2.6), tolerance = 1e-8)
  expect_equal(one(p, 9.2, 2.6), one(q, 9.2, 2.6), tolerance = 1e-8)   # repeated
  expect_equal(one(p, 9.2, 2.9), one(q, 9.2, 2.9), tolerance = 1e-8)   # other alpha0
  expect_equal(one(p, 8.1, 2.9), one(q, 8.1, 2.9), tolerance = 1e-8)   # other theta0
  for (o in list(p, q)) o$run("set_acc", 1e-5)                          # other accuracy
  expect_equal(one(p, 8.1, 2.9), one(q, 8.1, 2.9), tolerance = 1e-9)
  y2 <- rev(cs$y)                                                       # other response
  for (o in list(p, q)) o$run("set_sy", c(M_INIT, y2))
  expect_equal(one(p, 8.1, 2.9), one(q, 8.1, 2.9), tolerance = 1e-8)
})

## ---- general Sigma: the Cholesky root against the eigen root ---------------

# Objects built with the symmetric eigen root (the slow reference) instead of
# the Cholesky factor.
with_eigen <- function(expr) {
  .Call(tulm:::tulm_probe_eigen, TRUE)
  on.exit(.Call(tulm:::tulm_probe_eigen, FALSE))
  expr
}

# AR(1) and a random positive-definite matrix with a spread of eigenvalues,
# the three model types in both orientations, both variance cases; one tie
root_cases <- local({
  set.seed(41)
  n <- 16
  x <- sort(round(runif(n, 0, 10), 1)); x[9] <- x[8]
  Q <- qr.Q(qr(matrix(rnorm(n * n), n)))
  spd <- Q %*% diag(exp(runif(n, -2, 2))) %*% t(Q)
  spd <- (spd + t(spd)) / 2
  specs <- list(list(1L, FALSE, "ar"), list(1L, TRUE, "spd"), list(-2L, FALSE, "spd"),
                list(2L, TRUE, "ar"), list(3L, FALSE, "spd"), list(-3L, TRUE, "ar"))
  lapply(specs, function(s) {
    S <- if (s[[3]] == "ar") ar1(n, 0.6) else spd
    lvl <- if (abs(s[[1]]) == 3L) 0 else 1
    mu <- lvl + 0.8 * pmax(sign(s[[1]]) * (x - 5), 0)
    y <- mu + 0.4 * drop(t(chol(S)) %*% rnorm(n))
    list(name = paste("model", s[[1]], if (s[[2]]) "vk" else "vu", s[[3]]), x = x, y = y,
         model = s[[1]], vk = s[[2]], S = S)
  })
})

test_that("fits, SLs, interval ends and region rows with the Cholesky root equal the eigen root's", {
  close_sl <- function(a, b, info) expect_true(all(abs(a - b) <= pmax(1e-8, 1e-6 * b)), info = info)
  for (cs in root_cases) {
    d <- data.frame(x = cs$x, y = cs$y)
    fit <- function() tulm(y ~ x, d, model = cs$model, Sigma = cs$S, variance.known = cs$vk)
    fc <- fit()
    fe <- with_eigen(fit())
    expect_equal(coef(fc), coef(fe), tolerance = 1e-9, info = cs$name)
    expect_equal(fc$sigma2, fe$sigma2, tolerance = 1e-9, info = cs$name)
    r <- diff(range(cs$x))
    th <- c(min(cs$x) - 1, sort(unique(cs$x))[c(2, 5, 9, 13)], min(cs$x) + c(0.31, 0.62) * r)
    for (me in c("clr", "af")) {
      close_sl(tulm_sl(fc, th, method = me), tulm_sl(fe, th, method = me), paste(cs$name, me))
      if (abs(cs$model) < 3)
        close_sl(tulm_sl(fc, th[3:5], 1.1, method = me), tulm_sl(fe, th[3:5], 1.1, method = me),
                 paste(cs$name, me, "joint"))
      ec <- confint(fc, method = me); ee <- confint(fe, method = me)
      expect_identical(dim(ec), dim(ee))
      expect_true(all(ec == ee | abs(ec - ee) <= 1e-6 * r), info = paste(cs$name, me, "ci"))
    }
  }
  # a slice of a joint region (rows at fixed theta: the alpha ends are
  # bisection results to the alpha tolerance)
  cs <- root_cases[[1]]
  mk2 <- function() mkp(cs$y, cs$x, cs$model, cs$vk, cs$S)
  pc <- mk2(); pe <- with_eigen(mk2())
  e <- pc$run("ci", c(M_GEO, 0.2))
  rc <- pc$run("cr_region", c(M_GEO, 0.5, 0, e[1], e[1] + 1.5))
  re <- pe$run("cr_region", c(M_GEO, 0.5, 0, e[1], e[1] + 1.5))
  expect_gte(nrow(rc), 3)
  expect_identical(dim(rc), dim(re))
  fin <- is.finite(re)
  expect_identical(is.finite(rc), fin)
  expect_true(all(abs(rc[, 1] - re[, 1])[fin[, 1]] <= 1e-6 * diff(range(cs$x))))
  expect_true(all(abs(rc - re)[fin] <= 2 * pc$get("tol_alpha")))
})

test_that("the Cholesky whitening: the response, the residuals of the fit and a new response", {
  for (cs in root_cases[c(1, 3, 6)]) {
    mk2 <- function() mkp(cs$y, cs$x, cs$model, cs$vk, cs$S)
    pc <- mk2(); pe <- with_eigen(mk2())
    expect_false(pc$get("sym_root")); expect_true(pe$get("sym_root"))
    n <- length(cs$x); rev <- cs$model < 0
    o <- if (rev) n:1 else 1:n
    A <- cs$S[o, o]; yo <- cs$y[o]
    L <- t(chol(A))
    expect_equal(pc$get("irsy"), forwardsolve(L, yo), tolerance = 1e-12)
    expect_equal(pc$get("y"), yo, tolerance = 1e-12)
    expect_equal(pe$get("y"), yo, tolerance = 1e-12)
    # whitened residuals of the fit: W r for the one residual vector r of
    # the observations; the same r and the same sum of squares either way
    fit <- tulm(y ~ x, data.frame(x = cs$x, y = cs$y), model = cs$model, Sigma = cs$S,
                variance.known = cs$vk)
    X <- model.matrix(fit)[o, , drop = FALSE]
    res <- lapply(list(pc, pe), function(p) {
      W <- p$get("irS"); Xw <- W %*% X
      e <- drop(qr.resid(qr(Xw), p$get("irsy")))
      list(e = e, r = drop(solve(W, e)))
    })
    expect_equal(res[[1]]$r, res[[2]]$r, tolerance = 1e-9, info = cs$name)
    expect_equal(res[[1]]$r, unname(residuals(fit))[o], tolerance = 1e-7, info = cs$name)
    expect_equal(sum(res[[1]]$e^2), sum(res[[2]]$e^2), tolerance = 1e-10, info = cs$name)
    expect_equal(sum(res[[1]]$e^2), deviance(fit), tolerance = 1e-8, info = cs$name)
    expect_equal(pc$get("rss"), pe$get("rss"), tolerance = 1e-10)
    # the Gram matrix of the whitened vectors does not depend on the root
    g <- function(p) crossprod(cbind(p$get("irsy"), p$get("irS1"), p$get("irSx")))
    expect_equal(g(pc), g(pe), tolerance = 1e-10)
  }
  # sety takes a response whitened by the symmetric inverse root, also when
  # the object whitens by its Cholesky factor; twice on one object
  cs <- root_cases[[3]]
  e <- eigen(cs$S, symmetric = TRUE)
  isr <- e$vectors %*% diag(1 / sqrt(e$values)) %*% t(e$vectors)
  y2 <- rev(cs$y) + 0.3
  o <- mk(cs$y, cs$x, cs$model, cs$vk, cs$S)
  for (yy in list(y2, cs$y + 1)) {
    invisible(capture.output(o$sety(drop(isr %*% yy))))
    fresh <- mk(yy, cs$x, cs$model, cs$vk, cs$S)
    expect_equal(out_of(o$mle()), out_of(fresh$mle()))
    expect_equal(o$sl(-4.4, "clr", 0.001, FALSE), fresh$sl(-4.4, "clr", 0.001, FALSE), tolerance = 1e-8)
  }
})

test_that("Monte-Carlo with the Cholesky root agrees with the eigen root and the reference draws", {
  mc <- function(p, t, seed, a = NULL) {
    out <- NULL
    set.seed(seed)
    capture.output(out <- if (is.null(a)) p$run("sl", c(t, M_MC)) else p$run("sl2", c(t, a, M_MC)))
    out
  }
  N <- 2e5
  for (cs in root_cases[c(1, 4)]) {
    mk2 <- function() mkp(cs$y, cs$x, cs$model, cs$vk, cs$S)
    pc <- mk2(); pe <- with_eigen(mk2()); pr <- mk2()
    pr$run("set_fast", 0)
    for (p in list(pc, pe, pr)) p$run("set_mc_cap", N)
    t0 <- sort(unique(cs$x))[7] + 0.2
    s <- c(mc(pc, t0, 3), mc(pe, t0, 3), mc(pr, t0, 3))
    expect_identical(mc(pc, t0, 3), s[1])   # reproducible under set.seed
    se <- sqrt(max(s[1] * (1 - s[1]), 1e-4) / N)
    expect_lt(max(abs(s - s[1])), 4 * sqrt(2) * se, label = cs$name)
    expect_lt(abs(s[1] - pc$run("sl", c(t0, M_GEO))), 0.05)   # the geometric approximation
    j <- c(mc(pc, t0, 4, 1.4), mc(pe, t0, 4, 1.4))
    expect_lt(abs(j[1] - j[2]), 0.02, label = paste(cs$name, "joint"))
  }
})
