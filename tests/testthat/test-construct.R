# Construction: set-up report, input validation, Sigma roots, response and
# settings.

x5 <- c(1, 2, 2, 3, 4, 5, 6)
y5 <- c(0.3, 0.1, 0.4, 1.2, 2.1, 2.9, 4.2)

test_that("the set-up report shows model, data, matrix part and the markers", {
  out <- out_of(new(Ctulm, y5, x5, 1L, FALSE, diag(7)))
  expect_equal(out[1:5], c("", "initializing:", "model 1  with variance unknown",
                           paste0("y = ", paste0(" ", y5, collapse = "")),
                           paste0("x = ", paste0(" ", x5, collapse = ""))))
  expect_equal(out[6], "")                         # identity: no matrix part
  expect_equal(out[7:15], paste0("i here", 1:9))

  out <- out_of(new(Ctulm, y5, x5, -2L, TRUE, diag(c(1, 2, 1, 2, 1, 2, 4))))
  expect_equal(out[3], "model -2  with variance known")
  expect_equal(out[6], "variances:   1 2 1 2 1 2 4")
  expect_equal(out[7], "i here1")
  out <- out_of(new(Ctulm, y5, x5, 2L, FALSE, diag(c(1, 2, 1, 2, 1, 2, 4))))
  expect_equal(out[6], "weights:   1 2 1 2 1 2 4")

  S <- ar1(7, 0.5)
  out <- out_of(new(Ctulm, y5, x5, 3L, TRUE, S))
  expect_equal(out[6], "variance-covariance matrix:  7 7")
  expect_equal(out[7], paste0(paste(sapply(S[1, ], format, digits = 6), collapse = " "), " "))
  expect_equal(out[14], "")
  expect_equal(out[15], "i here1")
  out <- out_of(new(Ctulm, y5, x5, 3L, FALSE, S))
  expect_equal(out[6], "weights matrix:  7 7")
})

test_that("shape and model number errors come before anything is read", {
  expect_error(new(Ctulm, y5[-1], x5, 1L, FALSE, diag(7)), "same length")
  expect_error(new(Ctulm, c(y5, 1), x5, 1L, FALSE, diag(7)), "same length")
  expect_error(new(Ctulm, y5, x5, 1L, FALSE, diag(6)), "n x n")
  expect_error(new(Ctulm, y5, x5, 1L, FALSE, matrix(0, 7, 6)), "n x n")
  for (mm in c(0L, 4L, -1L, 7L))
    expect_error(new(Ctulm, y5, x5, mm, FALSE, diag(7)), "'model' must be 1, 2, -2, 3 or -3")
  expect_error(new(Ctulm, numeric(), numeric(), 1L, FALSE, matrix(0, 0, 0)),
               "number of 'x' values less than minimum")
  expect_error(new(Ctulm, y5, x5, 1L, FALSE), "no valid constructor")
})

test_that("x validation: invalid values, order, minimum counts", {
  expect_error(mk(c(1, 2, 3, 4, 5), c(1, NaN, 2, 3, 4)), "invalid 'x' value")
  expect_error(mk(c(1, 2, 3, 4, 5), c(Inf, 1, 2, 3, 4)), "invalid 'x' value")
  expect_error(mk(c(1, 2, 3, 4, 5), c(1, 3, 2, 4, 5)), "'x' values must be non-decreasing")
  # the virtual predecessor test fires when x decreases by more than 1000 overall
  expect_error(mk(1:5, c(5000, 5000, 5000, 5000, 0)), "'x' values must be non-decreasing")
  cases <- list(
    list(x = c(1, 2, 2, 3, 4), model = 1, vk = FALSE, ok = TRUE),
    list(x = c(1, 2, 3, 4), model = 1, vk = TRUE, ok = TRUE),
    list(x = c(1, 2, 3, 4), model = 1, vk = FALSE, ok = "model 1 needs at least 5 observations when the variance is unknown"),
    list(x = c(1, 2, 2, 3, 3), model = 1, vk = TRUE, ok = "model 1 needs at least 4 distinct 'x' values"),
    list(x = c(1, 2, 3), model = 2, vk = TRUE, ok = TRUE),
    list(x = c(1, 2, 3), model = -2, vk = FALSE, ok = "model -2 needs at least 4 observations when"),
    list(x = c(1, 1, 2), model = 2, vk = TRUE, ok = "model 2 needs at least 3 distinct 'x' values"),
    list(x = c(1, 2), model = 3, vk = TRUE, ok = TRUE),
    list(x = c(1, 2), model = -3, vk = FALSE, ok = "model -3 needs at least 3 observations when"),
    list(x = c(1, 2, 2), model = 3, vk = FALSE, ok = TRUE),
    list(x = c(2, 2, 2), model = 3, vk = TRUE, ok = "model 3 needs at least 2 distinct 'x' values"))
  for (cs in cases) {
    n <- length(cs$x)
    y <- seq_len(n) + c(0.3, -0.2, 0.5, 0.1, -0.4)[seq_len(n)]
    if (isTRUE(cs$ok)) expect_silent(mk(y, cs$x, cs$model, cs$vk))
    else expect_error(mk(y, cs$x, cs$model, cs$vk), cs$ok, fixed = TRUE)
  }
})

test_that("x values too close are reported on the console and warned about", {
  x <- c(0, 0.1, 50, 100, 200); y <- c(1, 2, 1, 3, 5)
  out <- NULL
  expect_warning(out <- out_of(new(Ctulm, y, x, 1L, TRUE, diag(5))),
                 "'x' values too close for reliable computations: 0 and 0.1", fixed = TRUE)
  i <- grep("suggest combining", out)
  expect_equal(out[i], "suggest combining these data into two observations at a repeat 'x' value:")
  expect_equal(out[i + 1], "x[0] =0 ,  x[1] =0.1")
  p <- NULL
  suppressWarnings(invisible(capture.output(p <- new(tulm:::CtulmProbe, y, x, 1L, TRUE, diag(5)))))
  expect_equal(p$get("m"), 5)
  # equal neighbours are a group, never "too close"
  expect_silent(mk(c(1, 2, 3, 4, 5, 6), c(0, 0, 50, 100, 150, 200), 1, TRUE))
  # a fine design warns once, naming its closest pair
  x <- c(0, 0.05, 0.07, 50, 50.1, 100, 200); y <- c(1, 2, 1, 3, 5, 4, 6)
  w <- NULL
  invisible(capture.output(w <- testthat::capture_warnings(new(Ctulm, y, x, 1L, FALSE, diag(7)))))
  expect_equal(w, "'x' values too close for reliable computations: 0.05 and 0.07 (the closest of 3 such pairs)")
})

test_that("invalid responses and matrices get their own errors", {
  expect_error(mk(c(1, NA, 3, 4, 5), 1:5), "invalid y value")
  expect_error(mk(c(1, Inf, 3, 4, 5), 1:5), "invalid y value")
  S <- diag(5); S[2, 3] <- NaN
  expect_error(mk(1:5 + 0.1, 1:5, 1, FALSE, S), "weights or covariance matrix has invalid entries")
  S <- diag(5); S[5, 5] <- Inf
  expect_error(mk(1:5 + 0.1, 1:5, 1, FALSE, S), "weights or covariance matrix has invalid entries")
  S <- diag(5); S[1, 2] <- 0.5; S[2, 1] <- 0.4
  expect_error(mk(1:5 + 0.1, 1:5, 1, FALSE, S), "weights or covariance matrix is not positive-definite")
  for (v in c(0, -1, 1e-13))
    expect_error(mk(1:5 + 0.1, 1:5, 1, FALSE, diag(c(1, 1, v, 1, 1))),
                 "weights or covariance matrix is not positive-definite")
  S <- matrix(1, 5, 5)
  expect_error(mk(1:5 + 0.1, 1:5, 1, FALSE, S), "not positive-definite")
  # the report is printed before the failing step
  out <- capture.output(try(new(Ctulm, c(1, 2, 3, 4, 5), 1:5, 1L, FALSE, diag(c(1, 1, 0, 1, 1))),
                            silent = TRUE))
  expect_true("initializing:" %in% out)
  expect_equal(tail(out, 1), "i here1")
})

test_that("root and inverse root of Sigma, both orientations", {
  x <- c(1, 2, 4); y <- c(1, 0.5, 2)
  p <- mkp(y, x, 2, TRUE, diag(c(4, 9, 1)))
  expect_equal(diag(p$get("rS")), c(2, 3, 1))
  expect_equal(diag(p$get("irS")), c(0.5, 1 / 3, 1))
  p <- mkp(y, x, -2, TRUE, diag(c(4, 9, 1)))
  expect_equal(diag(p$get("rS")), c(1, 3, 2))
  expect_true(p$get("Sigma_diagonal") && !p$get("Sigma_identity"))
  p <- mkp(y, x, 2, TRUE, diag(3))
  expect_true(p$get("Sigma_identity"))
  expect_equal(p$get("irS"), diag(3))

  # a general matrix: the Cholesky factor L of the oriented matrix (L L' = A)
  # and W = L^-1; the eigen reference: the symmetric root and inverse root
  n <- 8; set.seed(3)
  S <- ar1(n, 0.6) * outer(1:n, 1:n, function(i, j) sqrt(i * j) / 3)
  on.exit(.Call(tulm:::tulm_probe_eigen, FALSE))
  for (eig in c(FALSE, TRUE)) for (mod in c(1L, -1L * 2L)) {
    .Call(tulm:::tulm_probe_eigen, eig)
    p <- mkp(rnorm(n), 1:n, mod, FALSE, S)
    .Call(tulm:::tulm_probe_eigen, FALSE)
    expect_identical(p$get("sym_root"), eig)
    A <- if (mod < 1) S[n:1, n:1] else S
    rS <- p$get("rS"); irS <- p$get("irS")
    expect_equal(rS %*% t(rS), A, tolerance = 1e-12)
    expect_equal(irS %*% A %*% t(irS), diag(n), tolerance = 1e-12)
    expect_equal(irS %*% rS, diag(n), tolerance = 1e-12)
    if (eig) {
      expect_equal(rS, t(rS), tolerance = 1e-14)
      expect_equal(irS, t(irS), tolerance = 1e-14)
    } else {
      expect_equal(rS, t(chol(A)), tolerance = 1e-12)
      expect_true(all(rS[upper.tri(rS)] == 0) && all(irS[upper.tri(irS)] == 0))
    }
  }
  # a 1e-13 off-diagonal pair is cleared for the tests but still non-diagonal
  S <- diag(5); S[1, 2] <- S[2, 1] <- 1e-13
  p <- mkp(c(1, 2, 1, 3, 5), 1:5, 1, TRUE, S)
  expect_false(p$get("Sigma_diagonal"))
  expect_equal(p$get("irS"), diag(5))
})

test_that("the whitening W, W' and W^-1 of each covariance class agree with Sigma^-1", {
  # W' W = A^-1 for the oriented matrix A; W v from a start lo (v zero
  # before it), W' and the columns of W (the Monte-Carlo tables) against the
  # same products; W^-1 undoes W
  n <- 9; set.seed(11)
  S <- ar1(n, 0.6) * outer(1:n, 1:n, function(i, j) sqrt(i * j) / 3)
  D <- diag(seq(0.5, 4.5, length.out = n))
  cases <- list(list("identity", diag(n), FALSE, FALSE), list("weights", D, FALSE, FALSE),
                list("weights, general path", D, TRUE, FALSE),
                list("Cholesky", S, FALSE, FALSE), list("eigen", S, FALSE, TRUE))
  on.exit(.Call(tulm:::tulm_probe_eigen, FALSE))
  y <- rnorm(n); x <- 1:n
  for (cs in cases) for (mod in c(2L, -2L)) {
    .Call(tulm:::tulm_probe_eigen, cs[[4]])
    invisible(capture.output(p <- new(tulm:::CtulmProbe, y, x, mod, FALSE, cs[[2]], cs[[3]])))
    .Call(tulm:::tulm_probe_eigen, FALSE)
    info <- paste(cs[[1]], mod)
    A <- if (mod < 1) cs[[2]][n:1, n:1] else cs[[2]]
    ap <- function(k, v, lo = 0) p$run("cov_apply", c(k, lo, v))
    a <- rnorm(n); b <- rnorm(n); v <- c(0, 0, 0, rnorm(n - 3))
    Wa <- ap(0, a); Wb <- ap(0, b)
    expect_equal(sum(Wa * Wb), drop(t(a) %*% solve(A, b)), tolerance = 1e-12, info = info)
    expect_equal(ap(0, v, 3), ap(0, v), tolerance = 1e-14, info = info)
    expect_equal(sum(ap(1, a) * b), sum(a * Wb), tolerance = 1e-12, info = info)
    expect_equal(ap(2, Wa), a, tolerance = 1e-12, info = info)
    expect_equal(ap(0, ap(2, a)), a, tolerance = 1e-12, info = info)
    if (p$get("Sigma_diagonal") || p$get("sym_root"))
      expect_equal(ap(3, a), Wa, tolerance = 1e-14, info = info)
    expect_identical(p$get("Sigma_diagonal"), cs[[1]] %in% c("identity", "weights"), info = info)
    expect_identical(p$get("Sigma_identity"), cs[[1]] == "identity", info = info)
  }
})

test_that("ill-conditioned non-diagonal matrices warn; diagonal ones never do", {
  R <- matrix(c(1, 1, -1, 1), 2) / sqrt(2)
  S2 <- R %*% diag(c(1, 1e-8)) %*% t(R)
  S <- diag(4); S[1:2, 1:2] <- S2; S <- (S + t(S)) / 2
  expect_warning(mk(c(1, 2, 0, 3), 1:4, 3, TRUE, S), "weights matrix ill-conditioned for 'clr' method")
  expect_silent(mk(c(1, 2, 0, 3), 1:4, 3, TRUE, diag(c(1, 1e-8, 1, 1))))
})

test_that("the conditioning rule without a full eigen-decomposition decides as the eigenvalues do", {
  # the rule: smallest / largest eigenvalue below 1e-7.  Norms of Sigma and
  # Sigma^-1 bracket the condition number; only inside the bracket are the
  # eigenvalues computed (cond_path 1)
  n <- 6; set.seed(9)
  Q <- qr.Q(qr(matrix(rnorm(n * n), n)))
  spd <- function(lam) { S <- Q %*% diag(lam) %*% t(Q); (S + t(S)) / 2 }
  R <- matrix(c(1, 1, -1, 1), 2) / sqrt(2)
  rot <- diag(n); rot[1:2, 1:2] <- R %*% diag(c(1, 1e-8)) %*% t(R); rot <- (rot + t(rot)) / 2
  cases <- list(list(ar1(n, 0.5), FALSE, 0),                         # well inside
                list(rot, TRUE, 0),                                  # far beyond
                list(spd(c(1, 0.3, 0.1, 0.02, 0.004, 0.98e-7)), TRUE, 1),
                list(spd(c(1, 0.3, 0.1, 0.02, 0.004, 1.02e-7)), FALSE, 1))
  y <- c(1, 0.4, 2, 1.1, 2.9, 4); x <- 1:n
  on.exit(.Call(tulm:::tulm_probe_eigen, FALSE))
  for (i in seq_along(cases)) {
    S <- cases[[i]][[1]]
    ev <- eigen(S, symmetric = TRUE, only.values = TRUE)$values
    expect_identical(min(ev) / max(ev) < 1e-7, cases[[i]][[2]], info = i)
    for (eig in c(FALSE, TRUE)) {
      .Call(tulm:::tulm_probe_eigen, eig)
      p <- NULL
      w <- tryCatch({ p <- mkp(y, x, 2, FALSE, S); FALSE }, warning = function(w) conditionMessage(w))
      .Call(tulm:::tulm_probe_eigen, FALSE)
      if (cases[[i]][[2]]) expect_identical(w, "weights matrix ill-conditioned for 'clr' method", info = i)
      else expect_false(w, info = i)
      if (!eig && !cases[[i]][[2]]) expect_equal(p$get("cond_path"), cases[[i]][[3]], info = i)
    }
    if (cases[[i]][[2]]) {
      p <- suppressWarnings(mkp(y, x, 2, FALSE, S))
      expect_equal(p$get("cond_path"), cases[[i]][[3]], info = i)
    }
  }
})

test_that("whitened response, settings and their validation", {
  n <- 9; x <- c(0, 1, 2, 3, 4, 5, 6, 8, 10); y <- c(1, 0.2, 0.8, 0.1, 1.4, 2.2, 2.9, 5.2, 7.1)
  S <- ar1(n, 0.3)
  p <- mkp(y, x, -3, FALSE, S)
  A <- S[n:1, n:1]
  irS <- p$get("irS")
  expect_equal(p$get("irsy"), drop(irS %*% rev(y)), tolerance = 1e-12)
  expect_equal(p$get("y"), rev(y), tolerance = 1e-12)
  expect_equal(p$get("SL"), 0.05)
  expect_equal(p$get("acc"), 0.001)
  expect_equal(p$get("acc_geo"), 0.01)
  expect_equal(p$get("qf3"), qf(0.95, 3, n - 2))
  expect_equal(p$get("qchisq2"), qchisq(0.95, 2))
  expect_equal(p$get("S0max3_vu"), (3 * qf(0.95, 3, n - 2) / (n - 2) + 1) * p$get("rss"))
  expect_equal(p$get("tol_theta"), 2^-10)          # 0.01 * 10 / 64 = 1/640
  expect_equal(p$get("step_alpha"), 2^floor(log2(diff(range(y)) / 128)))

  for (bad in c(-0.001, 1.5, NaN)) expect_error(p$run("set_acc", bad), "invalid 'acc' value")
  for (bad in c(0, 1, NaN)) expect_error(p$run("set_SL", bad), "invalid 'SL' value")
  expect_equal(p$get("acc"), 0.001)
  expect_equal(p$get("SL"), 0.05)
  p$run("set_acc", 0); expect_equal(p$get("acc_geo"), 0)
  p$run("set_acc", 1); expect_equal(p$get("acc_geo"), 0.01)
  p$run("set_acc", 1e-4); expect_equal(p$get("acc_geo"), 0.001)
  p$run("set_SL", 0.1)
  expect_equal(p$get("SL_q"), 0.1)
  expect_equal(p$get("qf2"), qf(0.9, 2, n - 2))

  # constant response: alpha tolerances are 0
  q <- mkp(rep(2, 6), 1:6, 2, TRUE)
  expect_equal(c(q$get("tol_alpha"), q$get("step_alpha")), c(0, 0))
})

test_that("exact fits are flagged only with the variance unknown", {
  x <- 1:8; y <- 1 + 0.5 * pmin(x - 4.5, 0) + 2 * pmax(x - 4.5, 0)
  expect_true(mkp(y, x, 1, FALSE)$get("exact_fit"))
  expect_false(mkp(y, x, 1, TRUE)$get("exact_fit"))
})

test_that("sety replaces the response as a new construction would", {
  n <- 12; set.seed(7); x <- sort(round(runif(n, 0, 10), 1)); y1 <- rnorm(n); y2 <- pmax(x - 4, 0) + rnorm(n, sd = 0.3)
  S <- ar1(n, 0.4)
  for (mod in c(1L, -3L)) {
    o <- mk(y1, x, mod, FALSE, S)
    e <- eigen(S, symmetric = TRUE)
    irS <- e$vectors %*% diag(1 / sqrt(e$values)) %*% t(e$vectors)
    invisible(capture.output(o$sety(drop(irS %*% y2))))
    o2 <- mk(y2, x, mod, FALSE, S)
    expect_equal(out_of(o$mle()), out_of(o2$mle()))
    expect_equal(o$sl(3.3, "af", 0.001, FALSE), o2$sl(3.3, "af", 0.001, FALSE), tolerance = 1e-10)
  }
  expect_error(o$sety(rep(1, n + 1)), "'irSy' vector has wrong dimension")
  expect_error(o$sety(c(rep(1, n - 1), NaN)), "invalid value in 'irSy' vector")
  expect_equal(o$sl(3.3, "af", 0.001, FALSE), o2$sl(3.3, "af", 0.001, FALSE), tolerance = 1e-10)

  # a new response resets the level and the accuracy
  p <- mkp(y1, x, 2, TRUE)
  p$run("set_SL", 0.2); p$run("set_acc", 0.5)
  p$run("set_sy", c(M_GEO2, y2))
  expect_equal(c(p$get("SL"), p$get("acc")), c(0.05, 0.001))
})

test_that("the front end's quiet fits skip the set-up report of their own object only", {
  n <- 8; x <- 1:n; y <- c(1, 0.8, 1.3, 1.1, 2.2, 3.1, 3.9, 5.2); S <- ar1(n, 0.3)
  d <- data.frame(x = x, y = y)
  expect_false(any(grepl("initializing:", capture.output(f <- tulm(y ~ x, d, Sigma = S)))))
  expect_true("initializing:" %in% capture.output(f2 <- tulm(y ~ x, d, Sigma = S, quiet = FALSE)))
  expect_equal(coef(f), coef(f2))
  # a quiet fit that fails leaves the next construction's report in place
  bad <- S; bad[1, 2] <- bad[2, 1] <- 2
  expect_error(tulm(y ~ x, d, Sigma = bad), "'Sigma' must be positive definite")
  out <- capture.output(new(Ctulm, y, x, 1L, FALSE, S))
  expect_true("initializing:" %in% out)
  expect_true("weights matrix:  8 8" %in% out)
})

test_that("a quiet construction prints nothing, its progress markers and notes included", {
  x <- c(1:5, 5.004, 6:10); y <- c(1, 0.8, 1.3, 1.1, 2.2, 2.1, 3.1, 3.9, 5.2, 6.1, 7.2)
  d <- data.frame(x = x, y = y)
  n0 <- sink.number()
  expect_identical(capture.output(f <- suppressWarnings(tulm(y ~ x, d))), character(0))
  expect_equal(sink.number(), n0)
  # the core's own switch: a construction while it is set prints nothing
  sw <- get("tulm_value_quiet_setup", envir = asNamespace("tulm"))
  .Call(sw, TRUE)
  out <- capture.output(o <- suppressWarnings(new(Ctulm, y, x, 1L, FALSE, diag(11))))
  .Call(sw, FALSE)
  expect_identical(out, character(0))
  out <- capture.output(o <- suppressWarnings(new(Ctulm, y, x, 1L, FALSE, diag(11))))
  expect_true(all(paste0("i here", 1:9) %in% out))
  expect_true(any(grepl("suggest combining", out)))
})
