# Joint hypothesis (theta0, alpha0): the SL by "af" and "clr", the alpha
# slices at a fixed theta and the joint confidence region.

# ---- independent brute force in R ----

# Sigma^-1/2
wroot <- function(S) {
  e <- eigen(S, symmetric = TRUE)
  e$vectors %*% diag(1 / sqrt(e$values), nrow(S)) %*% t(e$vectors)
}
orient <- function(cs) if (cs$model < 0) -cs$x else cs$x
mtype <- function(cs) if (abs(cs$model) == 1) 0 else 1
# segment regressors at change-point t (model orientation), no intercept
seg_X <- function(xr, t, mt) {
  if (mt == 0) {
    if (t <= min(xr) || t >= max(xr)) cbind(xr - t) else cbind(pmin(xr - t, 0), pmax(xr - t, 0))
  } else {
    if (t >= max(xr)) matrix(0, length(xr), 0) else cbind(pmax(xr - t, 0))
  }
}
outside <- function(xr, t, mt) if (mt == 0) t <= min(xr) || t >= max(xr) else t >= max(xr)
# approximate-F (chi-square) test of (th, a) from lm fits: y - a regressed on the
# segment regressors, whitened; th in the user's orientation
bf_af2 <- function(cs, th, a, rss) {
  W <- wroot(cs$Sigma); mt <- mtype(cs); xr <- orient(cs); t <- if (cs$model < 0) -th else th
  X <- seg_X(xr, t, mt); r <- W %*% (cs$y - a)
  RSS <- if (ncol(X)) sum(lm.fit(W %*% X, r)$residuals^2) else sum(r^2)
  d <- length(cs$y) - 2 + mt; q <- 2 + outside(xr, t, mt)
  if (cs$vk) 1 - pchisq(abs(RSS - rss), q) else 1 - pf(((d - 2) / q) * abs(RSS / rss - 1), q, d - 2)
}
# least-squares intercept at the change-point th
bf_alpha <- function(cs, th) {
  W <- wroot(cs$Sigma); xr <- orient(cs); t <- if (cs$model < 0) -th else th
  unname(lm.fit(W %*% cbind(1, seg_X(xr, t, mtype(cs))), W %*% cs$y)$coefficients[1])
}
# the alpha slice at th by root finding on bf_af2 (NA when empty)
bf_slice <- function(cs, th, rss, level = 0.95) {
  a0 <- bf_alpha(cs, th)
  g <- function(a) bf_af2(cs, th, a, rss) - (1 - level)
  if (g(a0) <= 0) return(c(NA, NA))
  w <- 1
  while (g(a0 - w) > 0 || g(a0 + w) > 0) w <- 2 * w
  c(uniroot(g, c(a0 - w, a0), tol = 1e-12)$root, uniroot(g, c(a0, a0 + w), tol = 1e-12)$root)
}
# theta range of the approximate-F joint region: profile test with one more
# degree of freedom; ends in model orientation (-Inf/Inf when unbounded)
bf_theta_ends <- function(cs, rss, level = 0.95) {
  n <- length(cs$y); mt <- mtype(cs); d <- n - 2 + mt; xr <- orient(cs); xs <- sort(unique(xr))
  g <- function(t) {
    q <- 2 + outside(xr, t, mt)
    RSS <- rss_at(cs$y, cs$x, if (cs$model < 0) -t else t, cs$model, cs$Sigma)
    s <- if (cs$vk) 1 - pchisq(abs(RSS - rss), q) else 1 - pf(((d - 2) / q) * abs(RSS / rss - 1), q, d - 2)
    s - (1 - level)
  }
  grid <- seq(xs[1] + 1e-9, xs[length(xs)] - 1e-9, length = 400)
  v <- sapply(grid, g)
  e <- c()
  for (i in which(diff(sign(v)) != 0)) e <- c(e, uniroot(g, grid[i + 0:1], tol = 1e-12)$root)
  xl <- xs[length(xs)]
  if (g(xs[1] + 1e-9) > 0) e <- c(if (g(xs[1] - 1) > 0) -Inf else xs[1], e)
  if (g(xl - 1e-9) > 0) e <- c(e, if (g(xl + 1) > 0) Inf else xl)
  e
}
# brute-force conditional simulation of the joint likelihood-ratio SL of
# (th0, a0) with th0 inside the data: the residual after fitting the slopes at
# (th0, a0) is redrawn (on its sphere when the variance is unknown), the
# maximum likelihood RSS is taken over a fine theta grid
sim_clr2 <- function(cs, th0, a0, N = 4000, per_gap = 40) {
  W <- wroot(cs$Sigma); n <- length(cs$y); mt <- mtype(cs); xr <- orient(cs)
  t0 <- if (cs$model < 0) -th0 else th0; xs <- sort(unique(xr))
  grid <- sort(unique(c(unlist(lapply(seq_len(length(xs) - 1), function(i)
    seq(xs[i], xs[i + 1], length = per_gap + 2))), xs[1] - 1, xs[length(xs)] + 1)))
  qrs <- lapply(grid, function(t) qr(W %*% cbind(1, seg_X(xr, t, mt))))
  rss_hat <- function(Z) apply(matrix(sapply(qrs, function(q) colSums(qr.resid(q, Z)^2)), ncol = length(qrs)), 1, min)
  w1 <- W %*% rep(1, n); z <- W %*% cs$y; r <- z - a0 * w1
  q0 <- qr(W %*% seg_X(xr, t0, mt)); fit <- qr.fitted(q0, r); rss0 <- sum(qr.resid(q0, r)^2)
  rh <- rss_hat(z)
  E <- qr.resid(q0, matrix(rnorm(n * N), n))
  if (!cs$vk) E <- sweep(E, 2, sqrt(colSums(E^2) / rss0), "/")
  rh_s <- rss_hat(as.vector(a0 * w1 + fit) + E)
  hit <- if (cs$vk) (colSums(E^2) - rh_s) >= (rss0 - rh) else rh_s <= rh
  c(sl = mean(hit), se = sqrt(mean(hit) * (1 - mean(hit)) / N))
}

tm <- function(cs, th) if (cs$model < 0) -th else th   # user -> model orientation

# a small problem with known and unknown variance for models 1, 2, -2
set.seed(3)
small_x <- c(1, 2, 2, 3:11)
small_y <- round(0.3 * small_x + rnorm(12, sd = 0.8), 3)
small_case <- function(model, vk) {
  n <- length(small_x)
  list(y = small_y, x = small_x, model = model, vk = vk,
       Sigma = if (vk) 0.5 * ar1(n, 0.3) else diag(seq(1, 2, length = n)))
}

# ---- SL of (theta0, alpha0) by "af" ----

test_that("joint 'af' SL matches the reference values and the report line", {
  for (cs in ref_cases[1:4]) {
    o <- mk_ref(cs)
    h <- cs$hypotheses
    for (i in 1:3) expect_equal(o$sl(h$theta0[i], h$alpha0[i], "af", 0.001, FALSE), h$af2[i], tolerance = 1e-8)
  }
  cs <- ref_cases$p_mm2_wt_n20
  o <- mk_ref(cs)
  h <- cs$hypotheses
  out <- out_of(o$sl(h$theta0[2], h$alpha0[2], "af"))
  expect_equal(out[1], paste0(" for (th0,a0)= ( ", format(h$theta0[2], digits = 6), ", ",
                              format(h$alpha0[2], digits = 6), " )   SL= ",
                              format(h$af2[2], digits = 6), "  by method AF"))
  expect_equal(out[2], "")
  expect_length(out_of(r <- o$sl(h$theta0[2], h$alpha0[2], "af", 0.001, FALSE)), 0)
  expect_equal(r, h$af2[2], tolerance = 1e-8)
})

test_that("joint hypotheses and regions are refused for models 3 and -3", {
  for (cs in ref_cases[5:6]) {
    o <- mk_ref(cs)
    expect_error(o$sl(5, 1), "not applicable for this model")
    expect_error(o$sl(5, 1, "af"), "not applicable for this model")
    expect_error(o$sl(5, 1, "clr", 0.001), "not applicable for this model")
    expect_error(o$sl(5, 1, "af", 0.001, TRUE), "not applicable for this model")
    expect_error(o$cr(0.95, "af"), "not applicable for this model")
  }
})

# ---- alpha bounds at a fixed theta ----

test_that("approximate-F slices and central alpha agree with lm-based inversion", {
  cases <- c(ref_cases[1:4], list(small_case(1, FALSE), small_case(1, TRUE), small_case(2, FALSE),
                                   small_case(2, TRUE), small_case(-2, FALSE), small_case(-2, TRUE)))
  for (cs in cases) {
    p <- mkp_ref(cs)
    rss <- if (is.null(cs$mle)) p$get("rss") else cs$mle$rss
    xr <- sort(unique(orient(cs)))
    # inside the data, at data values, on both sides outside (user orientation)
    ths <- tm(cs, c(xr[1] - 0.7, xr[1], xr[2] + 0.3, mean(xr), xr[length(xr) - 1] + 0.5,
                    xr[length(xr)], xr[length(xr)] + 0.4))
    for (th in ths) {
      t <- tm(cs, th)
      got <- c(p$run("a_af", c(t, -1)), p$run("a_af", c(t, 1)))
      want <- bf_slice(cs, th, rss)
      if (anyNA(want)) expect_true(all(is.nan(got)), info = paste(cs$model, th))
      else expect_equal(got, want, tolerance = 1e-9, info = paste(cs$model, cs$vk, th))
      expect_equal(p$run("ahigh", c(M_AF, t)), bf_alpha(cs, th), tolerance = 1e-9)
      # where the least-squares value is used unchanged ('clr' at degenerate places)
      if (outside(orient(cs), t, mtype(cs)))
        expect_equal(p$run("ahigh", c(M_GEO, t)), bf_alpha(cs, th), tolerance = 1e-9)
      # a_sl by "af" is the closed-form end
      expect_identical(p$run("a_sl", c(M_AF, t, 1)), got[2])
    }
  }
})

test_that("the slice caches never serve another response, level, accuracy or method", {
  cs <- small_case(1, FALSE)
  y2 <- rev(cs$y)
  q <- mkp(y2, cs$x, 1, FALSE, cs$Sigma)
  t <- 5.5
  # plain use: a slice, a new response, the slice again at the same theta
  p <- mkp_ref(cs)
  invisible(p$run("a_af", c(t, -1)))
  p$run("set_sy", c(M_GEO2, sqrt(1 / diag(cs$Sigma)) * y2))
  expect_equal(p$run("a_af", c(t, -1)), q$run("a_af", c(t, -1)), tolerance = 1e-12)

  p <- mkp_ref(cs)
  lo <- p$run("a_af", c(t, -1))
  invisible(p$run("plant_af", c(-999, 999)))
  expect_equal(p$run("a_af", c(t, 1)), 999)            # same t, response and level: stored ends
  expect_equal(p$run("a_af", c(t, -1)), -999)
  p$run("set_SL", 0.1)                                 # another level
  q1 <- mkp_ref(cs)
  q1$run("set_SL", 0.1)
  expect_equal(p$run("a_af", c(t, 1)), q1$run("a_af", c(t, 1)))
  p$run("set_SL", 0.05)                                # back: recomputed
  expect_equal(p$run("a_af", c(t, -1)), lo)
  invisible(p$run("plant_af", c(-999, 999)))
  p$run("set_SL", 0.05)
  expect_equal(p$run("a_af", c(t, -1)), -999)          # setting the same level keeps them
  p$run("set_sy", c(M_GEO2, sqrt(1 / diag(cs$Sigma)) * y2))   # another response (diagonal weights)
  expect_equal(p$run("a_af", c(t, -1)), q$run("a_af", c(t, -1)), tolerance = 1e-12)
  expect_false(isTRUE(all.equal(p$run("a_af", c(t, -1)), lo)))

  # the central alpha cached for a_sl, at a degenerate place (no climbing needed)
  p <- mkp_ref(cs)
  tl <- max(cs$x) + 0.5
  c0 <- p$run("a_centre", c(M_GEO, tl))
  invisible(p$run("plant_ahigh", 999))
  expect_equal(p$run("a_centre", c(M_GEO, tl)), 999)
  expect_equal(p$run("a_centre", c(M_AF, tl)), c0)     # another method
  invisible(p$run("plant_ahigh", 999))
  p$run("set_SL", 0.2)
  expect_equal(p$run("a_centre", c(M_AF, tl)), c0)     # another level
  invisible(p$run("plant_ahigh", 999))
  p$run("set_acc", 0.01)
  expect_equal(p$run("a_centre", c(M_AF, tl)), c0)     # another accuracy
  invisible(p$run("plant_ahigh", 999))
  p$run("set_sy", c(M_GEO2, sqrt(1 / diag(cs$Sigma)) * y2))
  expect_equal(p$run("a_centre", c(M_AF, tl)), q$run("ahigh", c(M_AF, tl)), tolerance = 1e-12)
})

test_that("an exact fit gives the line through the first two groups and a one-row region", {
  x <- 1:10
  y <- 1 + 0.5 * pmin(x - 5.5, 0) - 0.3 * pmax(x - 5.5, 0)
  p <- mkp(y, x, 1)
  expect_true(p$get("exact_fit"))
  line <- function(t) y[1] + (y[2] - y[1]) * (t - 1)
  for (t in c(0, 3.3, 5.5, 9))
    for (m in c(M_GEO, M_AF)) {
      expect_equal(p$run("ahigh", c(m, t)), line(t))
      expect_equal(p$run("a_sl", c(m, t, -1)), line(t))
      expect_equal(p$run("a_sl", c(m, t, 1)), line(t))
    }
  for (m in c(M_GEO, M_AF)) {
    out <- out_of(r <- p$run("cr_region", c(m, 0.2, 1, 5.5, 5.5)))
    expect_equal(unname(r), matrix(c(5.5, 1, 1), 1))
    expect_true(sprintf("%10s,%14s,%14s", "5.5", "1", "1") %in% out)
    title <- paste0(" 95-percent joint confidence region for  (theta, alpha)  by method  ",
                    if (m == M_GEO) "CLR" else "AF")
    # 'clr' closes its progress line and leaves an empty one before the title
    expect_equal(out[1:3], if (m == M_GEO) c("", "", title) else c(title, "", out[3]))
  }
})

# ---- joint region ----

test_that("'af' region rows: slices from lm inversion, SL at the ends equals the level", {
  for (cs in list(ref_cases$p_m1_iid_n16, ref_cases$p_m2_vk_n14, ref_cases$p_mm2_wt_n20)) {
    p <- mkp_ref(cs)
    o <- mk_ref(cs)
    e <- bf_theta_ends(cs, cs$mle$rss)
    r <- p$run("cr_region", c(M_AF, 0.2, 0, e))
    xs <- sort(unique(orient(cs)))
    expect_equal(r[1, 1], max(e[1], xs[1] - 1))
    expect_equal(r[nrow(r), 1], min(e[length(e)], xs[length(xs)] + 1))
    expect_true(all(diff(r[, 1]) > 0))
    expect_true(all(r[, 2] <= r[, 3]))
    inner <- r[, 2] < r[, 3]
    sl_at <- function(t, a) o$sl(tm(cs, t), a, "af", 0.001, FALSE)
    expect_equal(mapply(sl_at, r[inner, 1], r[inner, 2]), rep(0.05, sum(inner)), tolerance = 1e-7)
    expect_equal(mapply(sl_at, r[inner, 1], r[inner, 3]), rep(0.05, sum(inner)), tolerance = 1e-7)
    for (i in which(inner)[c(1, 3, sum(inner))])
      expect_equal(r[i, 2:3], bf_slice(cs, tm(cs, r[i, 1]), cs$mle$rss), tolerance = 1e-8)
    # finite ends inside the data: one alpha, where the slice closes
    for (i in c(1, nrow(r))) if (r[i, 1] > xs[1] && r[i, 1] < xs[length(xs)]) {
      expect_equal(r[i, 2], r[i, 3])
      expect_equal(sl_at(r[i, 1], r[i, 2]), 0.05, tolerance = 1e-6)
    }
  }
})

test_that("region rows at the edges of the data, lattice zero and the printed table", {
  # theta range ending at the last data value: a nudged searched row, then one alpha
  cs <- ref_cases$p_m2_vk_n14
  p <- mkp_ref(cs)
  r <- p$run("cr_region", c(M_AF, 0.2, 0, 5.876534, 14))
  n <- nrow(r)
  expect_equal(r[n - 1, 1], 14 - 14e-5)
  expect_equal(r[n, 1], 14)
  expect_equal(r[n, 2], r[n, 3])
  expect_equal(r[n, 2], p$run("ahigh", c(M_AF, 14 - 14e-5)))
  expect_equal(r[n - 1, 2:3], c(p$run("a_af", c(14 - 14e-5, -1)), p$run("a_af", c(14 - 14e-5, 1))))

  # unbounded on both sides, x crossing zero: rows start and end one unit
  # outside the data with searched slices, a lattice value next to 0 is 0
  set.seed(11)
  x <- seq(-3, 3, by = 0.5)
  y <- rnorm(length(x))
  p <- mkp(y, x, 1)
  r <- p$run("cr_region", c(M_AF, 0.1, 0, -Inf, Inf))
  expect_equal(r[1, 1], -4)
  expect_equal(r[nrow(r), 1], 4)
  expect_equal(r[1, 2:3], c(p$run("a_af", c(-4, -1)), p$run("a_af", c(-4, 1))))
  expect_true(any(r[, 1] == 0))
  expect_true(all(r[, 1] != 0 | sign(1 / r[, 1]) > 0))
  # xs[0] (model 1) and xs[m-1] get their neighbour rows inside the range
  nu <- p$get("nudge_theta")
  expect_true(all(c(-3, -3 + abs(nu * -3), 3 - abs(nu * 3), 3) %in% r[, 1]))

  # no theta interval: no rows, title and header only
  out <- out_of(r <- p$run("cr_region", c(M_AF, 0.2, 1)))
  expect_equal(nrow(r), 0)
  expect_equal(out, c(" 95-percent joint confidence region for  (theta, alpha)  by method  AF", "",
                      sprintf("%10s%16s%15s", "theta", "min. alpha", "max. alpha"), ""))

  # mirrored model: printed last to first with the user's theta, blank after each interval
  cs <- ref_cases$p_mm2_wt_n20
  p <- mkp_ref(cs)
  e <- bf_theta_ends(cs, cs$mle$rss)
  out <- out_of(r <- p$run("cr_region", c(M_AF, 0.5, 1, e[1], -8, -7, e[2])))
  body <- out[-(1:4)]
  f6 <- function(v) vapply(v, format, "", digits = 6)
  expect_equal(body[body != ""], rev(sprintf("%10s,%14s,%14s", f6(-r[, 1] + 0), f6(r[, 2]), f6(r[, 3]))))
  expect_equal(which(body == ""), c(sum(r[, 1] >= -7) + 1, nrow(r) + 2))
  expect_false(any(grepl("getting|%", out)))
  expect_true(all(r[, 1] < 0))
})

test_that("the row buffer grows past its nominal size", {
  # unaligned data and increment: every gap holds one lattice row more than
  # its length over the increment, so the nominal buffer is too small
  set.seed(1)
  m <- 20
  x <- 1:m + 0.05
  p <- mkp(rnorm(m), x, 1)
  r <- p$run("cr_region", c(M_AF, 0.26, 0, -Inf, Inf))
  nominal <- floor((m + 1) / 0.26 + 1 + m + 2 + 2)
  expect_gt(nrow(r), nominal)
  expect_true(all(diff(r[, 1]) > 0))
  expect_equal(range(r[, 1]), c(0.05, m + 1.05))
  expect_equal(sum(x %in% r[, 1]), m)
})

test_that("the increment of cr is checked before any work", {
  cs <- ref_cases$p_m1_iid_n16
  o <- mk_ref(cs)
  for (inc in c(0, -0.2, NaN, Inf, -Inf))
    expect_error(o$cr(0.95, "af", inc), "'increment' must be a positive number")
  expect_error(o$cr(0.95, "clr", 1e-6), "'increment' too small")
  expect_error(o$cr(0.95, "af", 1e-9), "'increment' too small")
  expect_length(out_of(try(o$cr(0.95, "clr", NaN), silent = TRUE)), 0)   # nothing printed first
})

# ---- after the confidence interval is available ----

test_that("cr by 'af' prints the region of the af theta range", {
  for (cs in list(ref_cases$p_m1_iid_n16, ref_cases$p_mm2_wt_n20)) {
    o <- mk_ref(cs)
    p <- mkp_ref(cs)
    out <- out_of(o$cr(0.95, "af"))
    expect_equal(out[1], " 95-percent joint confidence region for  (theta, alpha)  by method  AF")
    expect_false(any(grepl("getting|%", out)))
    r <- p$run("cr", c(M_AF, 0.2))
    e <- bf_theta_ends(cs, cs$mle$rss)
    tol <- 2 * p$get("tol_theta")
    expect_equal(r[1, 1], e[1], tolerance = tol, scale = 1)
    expect_equal(r[nrow(r), 1], e[length(e)], tolerance = tol, scale = 1)
    expect_true(all(r[, 2] <= r[, 3]))
    expect_equal(nrow(r), sum(out != "") - 2)
  }
  o <- mk_ref(ref_cases$p_m1_iid_n16)
  out <- out_of(o$cr(0.9, "AF", 0.5))
  expect_equal(out[1], " 90-percent joint confidence region for  (theta, alpha)  by method  AF")
  expect_true("       8.5" %in% substr(out, 1, 10))
  # a new response: nothing of the old one is reused
  cs <- small_case(1, FALSE)
  p <- mkp_ref(cs)
  invisible(p$run("cr", c(M_AF, 0.5)))
  y2 <- rev(cs$y)
  p$run("set_sy", c(M_GEO2, sqrt(1 / diag(cs$Sigma)) * y2))
  q <- mkp(y2, cs$x, 1, FALSE, cs$Sigma)
  expect_equal(p$run("cr", c(M_AF, 0.5)), q$run("cr", c(M_AF, 0.5)))
})

# ---- "clr" (after the theta-only geometric engine is available) ----


test_that("joint 'clr' SL agrees with the reference Monte-Carlo values", {
  for (cs in ref_cases[1:4]) {
    o <- mk_ref(cs)
    h <- cs$hypotheses
    for (i in 1:3) {
      s <- o$sl(h$theta0[i], h$alpha0[i], "clr", 0.001, FALSE)
      expect_lte(s, 1)
      # the geometric approximation is close where inference happens (small
      # SLs) and errs on the large side for SLs near 1
      if (h$clr2[i] < 0.5)
        expect_lt(abs(s - h$clr2[i]), 4 * h$clr2_se[i] + 0.1 * h$clr2[i] + 1e-3,
                  label = paste(cs$name, i, s, h$clr2[i]))
      else expect_gte(s, h$clr2[i] - 4 * h$clr2_se[i])
    }
  }
  cs <- ref_cases$p_m1_ar_n22
  o <- mk_ref(cs)
  h <- cs$hypotheses
  out <- out_of(o$sl(h$theta0[2], h$alpha0[2]))
  expect_match(out[1], "^ for \\(th0,a0\\)= \\( .*, .* \\)   SL= .*  by method CLR  int\\.er\\.< ")
  expect_equal(out[2], "")
  # an independent conditional simulation on one case
  set.seed(5)
  sim <- sim_clr2(cs, h$theta0[2], h$alpha0[2], N = 4000)
  s <- o$sl(h$theta0[2], h$alpha0[2], "clr", 0.001, FALSE)
  expect_lt(abs(s - sim[["sl"]]), 4 * sim[["se"]] + 0.1 * s)
})

test_that("'clr' alpha bounds: central alpha inside, ends on the level, keyed cache", {
  cs <- ref_cases$p_m1_iid_n16
  p <- mkp_ref(cs)
  o <- mk_ref(cs)
  t <- 8.4
  c0 <- p$run("ahigh", c(M_GEO, t))
  expect_gte(o$sl(t, c0, "clr", 0.001, FALSE), 0.05)
  # inside the region the climb stops at once: the least-squares value or one step above
  ls <- bf_alpha(cs, t)
  expect_true(isTRUE(all.equal(c0, ls)) || isTRUE(all.equal(c0, ls + p$get("step_alpha"))))
  lo <- p$run("a_sl", c(M_GEO, t, -1))
  hi <- p$run("a_sl", c(M_GEO, t, 1))
  ta <- p$get("tol_alpha")
  expect_lt(lo, hi)
  expect_lte(o$sl(t, lo, "clr", 0.001, FALSE), 0.05 + 1e-4)
  expect_lte(o$sl(t, hi, "clr", 0.001, FALSE), 0.05 + 1e-4)
  expect_gt(o$sl(t, lo + 2 * ta, "clr", 0.001, FALSE), 0.05 - 1e-3)
  expect_gt(o$sl(t, hi - 2 * ta, "clr", 0.001, FALSE), 0.05 - 1e-3)
  # the geometric slice is close to the approximate-F one
  expect_lt(abs(lo - p$run("a_af", c(t, -1))), 0.5 * (hi - lo))
  # after a new response the bounds are those of a fresh object
  y2 <- cs$y + 0.2 * sin(seq_along(cs$y))
  p$run("set_sy", c(M_GEO2, y2))
  q <- mkp(y2, cs$x, 1, FALSE, cs$Sigma)
  expect_equal(p$run("a_sl", c(M_GEO, t, 1)), q$run("a_sl", c(M_GEO, t, 1)))
})

test_that("cr by 'clr' prints its progress and a region whose slices meet the level", {
  cs <- ref_cases$p_m1_iid_n16
  o <- mk_ref(cs)
  p <- mkp_ref(cs)
  out <- out_of(o$cr(0.9, "clr", 0.5))
  expect_equal(out[1], "   getting theta-boundaries...")
  expect_match(out[2], "^   getting alpha-boundaries\\.\\.\\.(  25%\\.\\.\\.)?(  50%\\.\\.\\.)?(  75%\\.\\.\\.)?$")
  expect_equal(out[3], "")
  expect_equal(out[4], " 90-percent joint confidence region for  (theta, alpha)  by method  CLR")
  p$run("set_SL", 0.1)
  r <- p$run("cr", c(M_GEO, 0.5))
  expect_true(all(r[, 2] <= r[, 3]))
  inner <- which(r[, 2] < r[, 3])
  for (i in inner[c(1, length(inner))]) {
    expect_lte(o$sl(r[i, 1], r[i, 2], "clr", 0.001, FALSE), 0.1 + 1e-3)
    expect_lte(o$sl(r[i, 1], r[i, 3], "clr", 0.001, FALSE), 0.1 + 1e-3)
  }
})

# ---- the clr region: fast searches against the reference path ----

# small problems: model types, both variance cases, weights, an AR(1) Sigma
# and theta ranges of one unbounded and of two bounded pieces; the theta
# search is compared where `ci` is set, the slices over the stretch `ends`
# of the first theta interval (user orientation; all of it when NULL)
region_cases <- local({
  g <- function(name, y, x, model, vk = FALSE, Sigma = diag(length(x)), level = 0.95, inc = 0.5,
                ends = NULL, ci = FALSE)
    list(name = name, y = y, x = x, model = model, vk = vk, Sigma = Sigma, level = level, inc = inc,
         ends = ends, ci = ci)
  x <- 1:12
  two <- function(seed) { set.seed(seed); round(1 + 1.5 * sin(x * 1.1) + rnorm(12, sd = 0.5), 3) }
  set.seed(4); w <- diag(runif(12, 0.5, 2))
  list(
    g("m1 iid", small_y, small_x, 1, inc = 1, ci = TRUE),
    g("m2 known variance, AR(1)", small_y, small_x, 2, TRUE, 0.5 * ar1(12, 0.3), ends = c(2, 5)),
    g("m-2 weights", small_y, small_x, -2, Sigma = diag(seq(1, 2, length = 12)), ends = c(4, 7)),
    g("m1 known variance, weights", two(20), x, 1, TRUE, w, level = 0.9, ends = c(2, 4.5)),
    g("m1 two pieces", two(7), x, 1, level = 0.8, ends = c(4.5, 6.5), ci = TRUE)
  )
})

test_that("the clr region's theta range and slices are those of the reference path", {
  for (cs in region_cases) {
    p <- mkp(cs$y, cs$x, cs$model, cs$vk, cs$Sigma)
    p$run("set_SL", 1 - cs$level)
    xr <- diff(range(cs$x))
    e1 <- p$run("ci_joint", 0.2)
    if (cs$ci) {
      p$run("set_fast", 0)
      e0 <- p$run("ci", c(M_GEO2, 0.2))
      p$run("set_fast", 1)
      expect_equal(length(e1), length(e0), info = cs$name)
      if (length(e1) == length(e0)) expect_true(all(e1 == e0 | abs(e1 - e0) <= 1e-6 * xr), info = cs$name)
    }
    t <- e1[1:2]
    if (!is.null(cs$ends)) {
      st <- if (cs$model < 0) sort(-cs$ends) else cs$ends
      t <- c(max(t[1], st[1]), min(t[2], st[2]))
    }
    expect_lt(t[1], t[2])
    n0 <- p$get("geo2_nsl")
    p$run("set_fast", 0)
    r <- p$run("cr_region", c(M_GEO, cs$inc, 0, t))
    n1 <- p$get("geo2_nsl")
    p$run("set_fast", 1)
    f <- p$run("cr_region", c(M_GEO, cs$inc, 0, t))
    n2 <- p$get("geo2_nsl")
    expect_equal(dim(f), dim(r), info = cs$name)
    if (identical(dim(f), dim(r))) {
      ar <- diff(range(r[, 2:3]))
      expect_true(all(abs(f[, 1] - r[, 1]) <= 1e-6 * xr), info = cs$name)
      expect_true(all(abs(f[, 2:3] - r[, 2:3]) <= 1e-6 * ar), info = cs$name)
    }
    expect_lt(n2 - n1, (n1 - n0) / 2)
  }
  # a theta range of two pieces
  expect_length(p$run("ci_joint", 0.2), 4)
})
