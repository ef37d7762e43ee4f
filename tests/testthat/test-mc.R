# Monte-Carlo conditional likelihood-ratio SL ("mc"): the maximisation
# m_ge_w, the engines for theta0 and for (theta0, alpha0), the progress
# table, the stop rule, R's random-number stream and user interrupts.

# ---- helpers ----

# The basis of the Monte-Carlo coordinates after set_theta0(th0, MC): the
# dense matrix of get_M, or the identity when th0 lies outside the data.
mc_basis <- function(p) {
  if (p$get("th0out")) diag(p$get("d")) else p$run("get_M", numeric())
}

# Largest <y, gam(theta)>^2 over theta, by brute force: the direction of
# W max(x - theta, 0) is rebuilt on every interval from the probe vectors q1,
# qx and mapped by the dense basis M; a fine grid per interval is refined by
# optimize around its best point.  Model type 2 adds the half-line below
# xs[0] (grid in theta = xs[0] - tan(u)) and its limit M u1.  (R vectors
# are 1-based: xs[k] here is the k-th distinct value, interval k runs from
# xs[k] to xs[k + 1].)
bf_max <- function(p, y, M) {
  xs <- p$get("xs"); m <- length(xs); mt <- p$get("model_type")
  q1 <- p$get("q1"); qx <- p$get("qx")
  best <- -Inf
  on_interval <- function(k, tmap, lo, hi) {
    a <- sum(y * (M %*% qx[[k + 1]])); b <- sum(y * (M %*% q1[[k + 1]]))
    sxx <- sum(qx[[k + 1]]^2); sx1 <- sum(qx[[k + 1]] * q1[[k + 1]]); s11 <- sum(q1[[k + 1]]^2)
    f <- function(u) { th <- tmap(u); (a - th * b)^2 / (sxx - 2 * th * sx1 + th^2 * s11) }
    if (lo == hi) return(f(lo))
    u <- seq(lo, hi, length.out = 401)
    v <- f(u)
    i <- which.max(v)
    o <- optimize(f, c(u[max(1, i - 1)], u[min(401, i + 1)]), maximum = TRUE, tol = 1e-12)
    max(v, o$objective, na.rm = TRUE)
  }
  id <- function(u) u
  # W (x - theta)+ vanishes at xs[m] (and, for model type 0, at xs[1]), where
  # the direction is undefined; it is constant on the neighbouring interval
  # (m - 1, and 1), so that interval enters through its other end only
  for (k in (if (mt == 0) 2 else 1):(m - 2)) best <- max(best, on_interval(k, id, xs[k], xs[k + 1]))
  best <- max(best, on_interval(m - 1, id, xs[m - 1], xs[m - 1]))
  if (mt == 1) best <- max(best, on_interval(0, id, xs[1] - 10, xs[1]))
  if (mt == 2) {
    best <- max(best, on_interval(0, function(u) xs[1] - tan(u), 0, pi / 2 - 1e-6))
    best <- max(best, sum(y * (M %*% p$get("u1")))^2)
  }
  best
}

# The rows of a Monte-Carlo progress table as a data frame (draws, estimate,
# estimated accuracy), from captured console lines.
mc_rows <- function(out) {
  r <- grep("^ *[0-9]+ +[-0-9.e+]+ +[-0-9.e+]+$", out, value = TRUE)
  v <- do.call(rbind, lapply(strsplit(trimws(r), " +"), as.numeric))
  data.frame(i = v[, 1], est = v[, 2], acc = v[, 3])
}

# Run an expression with its console output captured; the value and the lines.
quiet <- function(expr) {
  val <- NULL
  out <- capture.output(val <- expr)
  list(val = val, out = out)
}

# A tiny problem that makes draws cheap (model 3, n = 5, d = 5), and a small
# mirrored one (model -2, n = 8, d = 7; estimate near 4).
tiny_y <- c(0.3, -0.2, 0.9, 2.1, 2.8)
tiny <- function() mk(tiny_y, 1:5, 3L)
small_y <- c(3.1, 2.2, 1.9, 1.1, 1.4, 0.9, 1.2, 1.0)
small <- function() mk(small_y, 1:8, -2L)

# ---- m_ge_w and the Monte-Carlo coordinates ----

mge_cases <- list(
  list(cs = "p_m1_iid_n16", th0 = 9.2),       # model type 0, inside
  list(cs = "p_m1_iid_n16", th0 = 20),        # model type 0, beyond the data: identity basis
  list(cs = "p_m1_ar_n22", th0 = 11.4),       # model type 0, AR(1) covariance
  list(cs = "p_mm2_wt_n20", th0 = 9.5),       # model type 1, mirrored, weights
  list(cs = "p_m2_vk_n14", th0 = 0),          # model type 1, below the data (gam_left)
  list(cs = "p_m3_iid_n12", th0 = 2.5),       # model type 2
  list(cs = "p_m3_iid_n12", th0 = 100),       # model type 2, beyond the data
  list(cs = "p_mm3_ar_vk_n18", th0 = 10.4))   # model type 2, mirrored, AR(1), variance known

test_that("Mq1 and Mu1 agree with the dense basis products", {
  for (cc in mge_cases) {
    cs <- ref_cases[[cc$cs]]
    p <- mkp_ref(cs)
    p$run("set_theta0", c(if (cs$model < 0) -cc$th0 else cc$th0, M_MC))
    M <- mc_basis(p)
    expect_lt(max(abs(M %*% t(M) - diag(nrow(M)))), 1e-10)
    q1 <- p$get("q1"); Mq1 <- p$get("Mq1")
    err <- max(sapply(seq_along(q1), function(k) max(abs(Mq1[[k]] - M %*% q1[[k]]))))
    expect_lt(err, 1e-10, label = cc$cs)
    if (p$get("model_type") == 2)
      expect_lt(max(abs(p$get("Mu1") - M %*% p$get("u1"))), 1e-10)
  }
})

test_that("m_ge_w decides as the brute-force maximum over theta", {
  set.seed(11)
  for (cc in mge_cases) {
    cs <- ref_cases[[cc$cs]]
    p <- mkp_ref(cs)
    p$run("set_theta0", c(if (cs$model < 0) -cc$th0 else cc$th0, M_MC))
    M <- mc_basis(p); d <- p$get("d"); xs <- p$get("xs"); m <- length(xs)
    mt <- p$get("model_type")
    # random directions, and directions close to the curve at interior points
    # (interior maxima) or at its left end (model type 2: the limit u1)
    ys <- lapply(1:15, function(i) rnorm(d))
    lo <- if (mt == 0) 2 else 1
    for (i in 1:15) {
      k <- sample(lo:(m - 2), 1)
      th <- runif(1, xs[k], xs[k + 1])
      g <- p$run("gam", c(th, k))
      ys[[length(ys) + 1]] <- as.vector(M %*% g) + rnorm(d, sd = 0.05)
    }
    if (mt == 2) {
      ys[[length(ys) + 1]] <- as.vector(M %*% p$get("u1")) + rnorm(d, sd = 0.05)
      ys[[length(ys) + 1]] <- as.vector(M %*% p$run("gam", c(xs[1] - 3, 0))) + rnorm(d, sd = 0.01)
    }
    for (y in ys) {
      mx <- bf_max(p, y, M)
      expect_true(p$run("m_ge_w", c(mx * (1 - 1e-7), y)), label = paste(cc$cs, cc$th0, "below max"))
      expect_false(p$run("m_ge_w", c(mx * (1 + 1e-7), y)), label = paste(cc$cs, cc$th0, "above max"))
    }
    expect_true(p$run("m_ge_w", c(0, ys[[1]])))
    expect_false(p$run("m_ge_w", c(Inf, ys[[1]])))
    expect_error(p$run("m_ge_w", c(1, ys[[1]][-1])), "wrong length")
  }
})

# ---- estimates against the reference SLs ----

test_that("'mc' estimates agree with the reference conditional likelihood-ratio SLs", {
  # (case, row, joint); the reference has 1e6 draws, ours 2e6 (acc = 1)
  tab <- list(list("p_m3_iid_n12", 1, FALSE),      # model type 2, variance unknown
              list("p_mm3_ar_vk_n18", 2, FALSE),   # model type 2 mirrored, known variance
              list("p_mm2_wt_n20", 1, FALSE),      # model type 1 mirrored, weights
              list("p_m1_iid_n16", 2, TRUE),       # joint, model type 0, variance unknown
              list("p_m2_vk_n14", 2, TRUE))        # joint, model type 1, known variance
  for (tt in tab) {
    cs <- ref_cases[[tt[[1]]]]; h <- cs$hypotheses[tt[[2]], ]
    o <- mk_ref(cs)
    set.seed(2024)
    r <- if (tt[[3]]) quiet(o$sl(h$theta0, h$alpha0, "mc", 1, FALSE)) else quiet(o$sl(h$theta0, "mc", 1, FALSE))
    rows <- mc_rows(r$out)
    expect_equal(rows$i, c(1e6, 2e6))
    ref <- if (tt[[3]]) h$clr2 else h$clr
    ref_se <- if (tt[[3]]) h$clr2_se else h$clr_se
    sig <- sqrt(ref_se^2 + (rows$acc[2] / 2)^2)
    expect_lt(abs(r$val - ref), 4 * sig, label = paste(tt[[1]], tt[[2]], if (tt[[3]]) "joint"))
    expect_equal(r$val, rows$est[2], tolerance = 1e-5)
  }
})

# Brute-force SLs for model number 2 with theta0 beyond the data: the null
# mean is a constant (unknown for theta0 alone, a0 for the joint hypothesis),
# so the conditional SL is the plain null probability of the likelihood-ratio
# statistic; simulated in the whitened space with the profile RSS minimised
# over a theta grid by least squares.
bf_out <- function(p, N) {
  irS <- p$get("irS"); n <- p$get("n"); xo <- p$get("xo"); xs <- p$get("xs")
  one <- irS %*% rep(1, n)
  E <- matrix(rnorm(n * N), n, N)
  yy <- colSums(qr.resid(qr(one), E)^2)
  rss <- yy
  grid <- unique(unlist(lapply(seq_len(length(xs) - 2), function(k) seq(xs[k], xs[k + 1], length.out = 40))))
  for (th in grid) rss <- pmin(rss, colSums(qr.resid(qr(cbind(one, irS %*% pmax(xo - th, 0))), E)^2))
  ra0 <- colSums(E^2)
  vu <- p$get("vu")
  s1 <- if (vu) yy / rss >= p$get("yy") / p$get("rss") else yy - rss >= p$get("yy") - p$get("rss")
  s2 <- if (vu) ra0 / rss >= p$get("rss_a0") / p$get("rss") else ra0 - rss >= p$get("rss_a0") - p$get("rss")
  c(mean(s1), mean(s2))
}

test_that("theta0 beyond the data: unconditional draws match a brute-force simulation", {
  # few observations, so that the density of the conditioning variable (in
  # dimension d when theta0 is beyond the data) matters
  yo <- c(0.22, -0.54, 0.89, 0.6, 1.64)
  N <- 60000
  for (tt in list(list(FALSE, 6, 0), list(TRUE, 6, 0.3))) {
    p <- mkp(yo, 1:5, 2L, tt[[1]])
    p$run("set_theta0", c(tt[[2]], M_MC))
    expect_true(p$get("th0out"))
    p$run("set_alpha0", c(tt[[3]], M_MC))
    set.seed(5)
    bf <- bf_out(p, N)
    o <- mk(yo, 1:5, 2L, tt[[1]])
    set.seed(6)
    a <- quiet(o$sl(tt[[2]], "mc", 1, FALSE))$val
    b <- quiet(o$sl(tt[[2]], tt[[3]], "mc", 1, FALSE))$val
    se <- sqrt(bf * (1 - bf) / N)
    expect_true(all(bf > 0.02 & bf < 0.98))   # the comparison has power
    expect_lt(abs(a - bf[1]), 4 * se[1] + 1e-3, label = paste(tt, collapse = " "))
    expect_lt(abs(b - bf[2]), 4 * se[2] + 1e-3, label = paste(c(tt, "joint"), collapse = " "))
  }
})

# ---- console report and overloads ----

test_that("progress table, elapsed time and report line", {
  o <- small()     # mirrored: theta0 is printed as the user gave it
  set.seed(1)
  r <- quiet(o$sl(3, "mc", 1, TRUE))
  out <- r$out
  expect_equal(out[1:5], c("", "MC evaluation of conditional likelihood-ratio SL",
                           "for theta0= 3,  target accuracy =  1:", "",
                           sprintf("%10s%12s%15s", "iteration", "est. SL", "est. acc.")))
  expect_equal(nchar(out[6:7]), c(37, 37))
  expect_equal(substr(out[6:7], 1, 10), c("   1000000", "   2000000"))
  expect_equal(mc_rows(out)$est[2], r$val, tolerance = 1e-5)
  expect_equal(out[8], "")
  expect_match(out[9], "^elapsed  [0-9.e-]+ sec$")
  expect_equal(out[10:12], c("", sprintf("  for theta0= 3  SL= %s  by method CLR-MC", format(r$val, digits = 6)), ""))
  expect_length(out, 12)

  # joint hypothesis: its own header and widths; the void overloads print
  # the table and the report line as well
  set.seed(1)
  out2 <- capture.output(o$sl(3, 1.5, "mc"))
  expect_equal(out2[1:4], c("", "MC evaluation of conditional likelihood-ratio SL for (th0,a0)= (3,1.5),  target accuracy = 0.001:",
                            "", sprintf("%10s%14s%15s", "iteration", "est. SL", "est. acc.")))
  expect_equal(nchar(out2[5:6]), c(39, 39))
  expect_match(out2[10], "^ for \\(th0,a0\\)= \\( 3, 1.5 \\)   SL= [0-9.e-]+  by method CLR-MC$")
  set.seed(1)
  v <- quiet(o$sl(3, 1.5, "mc", 1, TRUE))
  expect_equal(mc_rows(v$out)$est[2], v$val, tolerance = 1e-5)
  expect_equal(v$out[-c(2, 8)], out2[-c(2, 8)])    # same draws, same table and report
  # output flag FALSE: the table still appears, the report line does not
  set.seed(1)
  v2 <- quiet(o$sl(3, 1.5, "mc", 1, FALSE))
  expect_identical(v2$val, v$val)
  expect_length(v2$out, 9)
  # the theta0 overloads without a flag
  set.seed(1)
  o3 <- capture.output(o$sl(3, "mc"))
  expect_equal(o3[3], "for theta0= 3,  target accuracy =  0.001:")
  expect_equal(o3[-c(3, 9)], out[-c(3, 9)])
  set.seed(1)
  o4 <- capture.output(o$sl(3, "mc", 0.5))
  expect_equal(o4[3], "for theta0= 3,  target accuracy =  0.5:")
  expect_equal(o4[-c(3, 9)], out[-c(3, 9)])
})

test_that("the engines called directly on the hypothesis state match the dispatch", {
  # model -2: the user's theta0 = 3 is -3 inside the object
  p <- mkp(small_y, 1:8, -2L)
  p$run("set_acc", 1)
  p$run("set_theta0", c(-3, M_MC))
  p$run("set_alpha0", c(1.5, M_MC))
  set.seed(4); d1 <- quiet(p$run("sl_mc2", numeric()))
  p$run("set_theta0", c(-3, M_MC))
  set.seed(4); d0 <- quiet(p$run("sl_mc", numeric()))
  o <- small()
  set.seed(4); e1 <- quiet(o$sl(3, 1.5, "mc", 1, FALSE))
  set.seed(4); e0 <- quiet(o$sl(3, "mc", 1, FALSE))
  expect_equal(d1$val, e1$val, tolerance = 1e-12)
  expect_identical(d0$val, e0$val)
  expect_equal(d0$out[2:7], e0$out[2:7])
})

test_that("theta0 at the estimate gives 1 without a Monte-Carlo run", {
  cs <- ref_cases$p_m3_iid_n12
  o <- mk_ref(cs)
  set.seed(3); s <- .Random.seed
  r <- quiet(o$sl(cs$mle$theta, "mc", 1, FALSE))
  expect_identical(r$val, 1)
  expect_length(r$out, 0)
  expect_identical(.Random.seed, s)
})

# ---- stop rule, cap and the random-number stream ----

test_that("checkpoints, stop rule and cap; repeatable draws that continue R's stream", {
  o <- tiny()
  set.seed(3)
  full <- quiet(o$sl(3.5, "mc", 0, FALSE))          # acc = 0 never stops early
  rows <- mc_rows(full$out)
  expect_equal(rows$i, c(1e6, 2e6, 4e6, 6e6, 8e6, 1e7))
  expect_equal(full$val, rows$est[6], tolerance = 1e-5)
  expect_true(all(rows$acc[-1] < rows$acc[-6]))
  # an accuracy met at 4e6 draws but not at 2e6 stops at 4e6 with the same
  # estimate as the long run had there
  a <- (rows$acc[2] + rows$acc[3]) / 2
  set.seed(3)
  r4 <- quiet(o$sl(3.5, "mc", a, FALSE))
  x1 <- runif(1)
  expect_equal(mc_rows(r4$out)$i, c(1e6, 2e6, 4e6))
  expect_equal(r4$val, rows$est[3], tolerance = 1e-5)
  # the run used 4e6 draws of n = 5 normals each (one per observation) from
  # R's stream and left the stream behind them
  set.seed(3)
  for (j in 1:20) invisible(rnorm(1e6))
  expect_identical(runif(1), x1)
  # a requested accuracy met at the first checkpoint still runs to 2e6
  expect_lt(rows$acc[1], 1)
  set.seed(3)
  a1 <- quiet(o$sl(3.5, "mc", 1, FALSE))
  expect_equal(mc_rows(a1$out)$i, c(1e6, 2e6))
  set.seed(3)
  a2 <- quiet(o$sl(3.5, "mc", 1, FALSE))
  expect_identical(a1$val, a2$val)
  expect_equal(a1$val, rows$est[2], tolerance = 1e-5)   # the same draws as the long run
  # the joint engine: repeatable and advancing the stream
  oj <- mk(c(0.1, 0.5, 0.2, 1.4, 2.2, 2.9, 4.1), c(1, 2, 3, 4, 5, 6, 7), 2L)
  set.seed(8); s8 <- .Random.seed
  b1 <- quiet(oj$sl(3.5, 0.3, "mc", 1, FALSE))$val
  expect_false(identical(.Random.seed, s8))
  set.seed(8)
  b2 <- quiet(oj$sl(3.5, 0.3, "mc", 1, FALSE))$val
  expect_identical(b1, b2)
  expect_true(b1 > 0 && b1 < 1)
})

# ---- user interrupt ----

test_that("a long run can be interrupted; the object and R's generator stay usable", {
  skip_on_os("windows")
  logf <- tempfile("mcint", fileext = ".log")
  on.exit(unlink(logf), add = TRUE)
  script <- c(
    sprintf("y <- c(%s); x <- 1:length(y)", paste(small_y, collapse = ", ")),
    "o <- NULL; invisible(capture.output(o <- new(Ctulm, y, x, -2L, FALSE, diag(length(y)))))",
    "set.seed(5); ref <- NULL; invisible(capture.output(ref <- o$sl(3, 'mc', 1, FALSE)))",
    "af <- o$sl(3, 'af', 0.001, FALSE)",
    "set.seed(7); s7 <- .Random.seed",
    "ready()",
    "how <- tryCatch({ o$sl(3, 'mc', 0, FALSE); 'finished' }, interrupt = function(e) 'interrupted')",
    "advanced <- !identical(.Random.seed, s7)",
    "u <- runif(1)",
    "set.seed(5); again <- NULL; invisible(capture.output(again <- o$sl(3, 'mc', 1, FALSE)))",
    "hdr <- capture.output(o$sl(3, 'mc'))[3]",
    "res <- c(how, advanced, is.finite(u), identical(ref, again), identical(af, o$sl(3, 'af', 0.001, FALSE)), hdr)",
    "report(res)")
  # ready() comes just before the long run starts (10 million draws,
  # several seconds); a second later the loop is running
  res <- interrupt_child(script, 6, delay = 1, log = logf)
  expect_false(is.null(res))
  expect_equal(res[1], "interrupted")
  expect_equal(res[2:5], rep("TRUE", 4))
  expect_equal(res[6], "for theta0= 3,  target accuracy =  0.001:")   # the temporary acc was undone
  log <- readLines(logf)   # only the interrupted run prints here
  expect_true(any(grepl("iteration", log)))
  expect_false(any(grepl("^elapsed", log)))
})
