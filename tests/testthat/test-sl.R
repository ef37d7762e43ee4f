# Significance level of a change-point theta0: the geometric conditional
# likelihood-ratio SL ("clr", variance unknown and known), its correlation
# geometry, and the approximate-F SL ("af").

## ---- helpers ----------------------------------------------------------

# Brute-force conditional simulation, written independently of the package:
# the curve is rebuilt from the whitened, projected change-point regressor in
# the observation space (user orientation: (x - th)+ for positive model
# numbers, (th - x)+ for negative ones; constant and slope, constant, or no
# fixed regressors for model types 0, 1, 2).
bf_curve <- function(x, model, Sigma) {
  n <- length(x)
  e <- eigen(Sigma, symmetric = TRUE)
  W <- e$vectors %*% diag(1 / sqrt(e$values), n) %*% t(e$vectors)
  X0 <- switch(as.character(abs(model)), "1" = cbind(1, x), "2" = cbind(rep(1, n)), "3" = NULL)
  P <- diag(n)
  if (!is.null(X0)) { WX <- W %*% X0; P <- P - WX %*% solve(crossprod(WX), t(WX)) }
  sg <- if (model > 0) 1 else -1
  cu <- function(u) drop(P %*% W %*% pmax(x - sg * u, 0) * 1)   # u: model orientation
  if (sg < 0) cu <- function(u) drop(P %*% W %*% pmax(sg * u - x, 0))
  xs <- sort(unique(sg * x)); m <- length(xs)
  iv <- list()
  add <- function(l, h) {   # on [l, h] the curve is A - u B
    t1 <- if (is.finite(l)) l + 0.25 * (h - l) else h - 1
    t2 <- if (is.finite(l)) l + 0.75 * (h - l) else h - 0.5
    c1 <- cu(t1); c2 <- cu(t2)
    B <- -(c2 - c1) / (t2 - t1); A <- c1 + t1 * B
    if (sum(B^2) < 1e-20 * sum(c1^2)) { B <- 0 * B; A <- c1 }
    iv[[length(iv) + 1]] <<- list(lo = l, hi = h, A = A, B = B)
  }
  if (abs(model) != 1) add(-Inf, xs[1])
  for (j in 1:(m - 1)) add(xs[j], xs[j + 1])
  list(W = W, P = P, iv = iv, xs = xs, sg = sg, cu = cu, n = n)
}

# exact max over the curve of |<U, gam>| for each row of U (closed form per interval)
bf_max <- function(cv, U) {
  M <- rep(0, nrow(U))
  for (I in cv$iv) {
    a <- drop(U %*% I$A); b <- drop(U %*% I$B)
    f11 <- sum(I$B^2); fx1 <- sum(I$A * I$B); fxx <- sum(I$A^2)
    at <- function(t) {
      if (is.infinite(t)) return(if (f11 > 0) abs(b) / sqrt(f11) else abs(a) / sqrt(fxx))
      cc <- I$A - t * I$B
      abs(drop(U %*% cc)) / sqrt(sum(cc^2))
    }
    del <- if (is.finite(I$lo)) 1e-7 * (I$hi - I$lo) else 0
    lo <- I$lo + del; hi <- I$hi - del
    v <- pmax(at(lo), at(hi))
    if (f11 > 0) {
      ts <- (fx1 * a - fxx * b) / (f11 * a - fx1 * b)
      inside <- is.finite(ts) & ts > lo & ts < hi
      gt <- abs(a - ts * b) / sqrt(pmax(f11 * ts^2 - 2 * fx1 * ts + fxx, 1e-300))
      v[inside] <- pmax(v[inside], gt[inside])
    }
    v[is.na(v)] <- 0
    M <- pmax(M, v)
  }
  M
}

# P(max |<U, gam>| >= wmax | <U, g0> = w0), U uniform on the unit sphere of the
# reduced space (variance unknown) or standard normal there (known); theta0
# outside the data range: no conditioning.
bf_sl <- function(y, x, model, vk, Sigma, th0, N = 20000, seed = 1) {
  cv <- bf_curve(x, model, Sigma); n <- cv$n
  z <- drop(cv$P %*% cv$W %*% y)
  u0 <- cv$sg * th0; xs <- cv$xs
  out <- u0 >= xs[length(xs)] || (abs(model) == 1 && u0 <= xs[1])
  set.seed(seed)
  E <- matrix(rnorm(N * n), N) %*% cv$P
  Uo <- if (vk) z else z / sqrt(sum(z^2))
  wmax <- bf_max(cv, matrix(Uo, 1))
  if (out) {
    U <- if (vk) E else E / sqrt(rowSums(E^2))
  } else {
    c0 <- cv$cu(u0); g0 <- c0 / sqrt(sum(c0^2))
    w0 <- sum(Uo * g0)
    V <- E - outer(drop(E %*% g0), g0)
    if (!vk) V <- sqrt(1 - w0^2) * V / sqrt(rowSums(V^2))
    U <- w0 * matrix(g0, N, n, byrow = TRUE) + V
  }
  p <- mean(bf_max(cv, U) >= wmax)
  c(sl = p, se = sqrt(p * (1 - p) / N))
}

rand_sigma <- function(n, seed) {
  set.seed(seed)
  A <- matrix(rnorm(n * 3), n)
  S <- A %*% t(A) + diag(n)
  S / mean(diag(S))
}

# a collection of small problems (y, x, model, vk, Sigma) and theta0 values (user orientation)
sl_cases <- local({
  mkcase <- function(seed, x, model, vk, S, mu, scale, th) {
    set.seed(seed)
    y <- mu + scale * drop(t(chol(S)) %*% rnorm(length(x)))
    list(y = y, x = x, model = model, vk = vk, S = S, th = th)
  }
  x14 <- 1:14; S14 <- rand_sigma(14, 5)
  x10 <- c(1, 2, 3, 5, 6, 8, 9, 11, 12, 14)
  x12r <- c(1, 2, 2, 3, 4, 5, 6, 6, 7, 8, 9, 10); set.seed(3); W12 <- diag(runif(12, 0.5, 2))
  S12 <- rand_sigma(12, 8) * 1.5
  list(
    nondiag_m1_vu = mkcase(21, x14, 1, FALSE, S14, 1 + 0.4 * pmax(x14 - 7, 0), 0.5, c(4.5, 8.8, 10)),
    id_m3_vu = mkcase(22, x10, 3, FALSE, diag(10), 0.5 * pmax(x10 - 6, 0), 0.6, c(2.8, 9)),
    ar_mm2_vk = mkcase(23, 1:16, -2, TRUE, ar1(16, 0.5) * 0.25, 2 + 0.3 * pmax(10 - 1:16, 0), 1, c(7, 10)),
    diag_m2_vu = mkcase(24, x12r, 2, FALSE, W12, 1 + 0.6 * pmax(x12r - 5, 0), 0.7, c(2, 7.8)),
    rand_mm3_vk = mkcase(25, 1:12, -3, TRUE, S12, 0.4 * pmax(8 - 1:12, 0), 1, c(5.4, 6)),
    id_m1_vu_out = mkcase(28, 1:13, 1, FALSE, diag(13), 1 + 0.6 * pmax(1:13 - 7, 0), 0.5, c(0, 14)),  # d odd
    id_m1_vk_out = mkcase(26, 1:12, 1, TRUE, diag(12), 1 + 1.2 * pmax(1:12 - 7, 0), 1, c(0, 13)),
    # model type 2, variance known: the lower side ends at -Inf and its finite
    # end is moved down by the doubling search before it is integrated
    ar_m3_vk_minf = mkcase(21, 1:12, 3, TRUE, ar1(12, 0.5), 0.4 * pmax(1:12 - 6, 0), 1, c(1.5)),
    ar_m1_vu = mkcase(27, 1:15, 1, FALSE, ar1(15, 0.6), 1 + 0.4 * pmax(1:15 - 6, 0), 0.5, c(1.5, 3))
  )
})
mk_case <- function(cs) mk(cs$y, cs$x, cs$model, cs$vk, cs$S)
mkp_case <- function(cs) mkp(cs$y, cs$x, cs$model, cs$vk, cs$S)
to_m <- function(model, th) if (model > 0) th else -th

# the sides that the SL assembles: upper end xs[m-2] and lower end (xs[kfirst] or -Inf)
sides_of <- function(p) {
  xs <- p$get("xs"); m <- length(xs); kf <- p$get("kfirst"); th0 <- p$get("th0")
  L <- if (kf >= 0) xs[kf + 1] else -Inf
  c(if (th0 < xs[m - 1]) xs[m - 1], if (th0 > L) L)
}

## ---- correlation geometry ---------------------------------------------

test_that("rho, rhosq, drho, drhosq and dgsq follow the curve gam", {
  cs <- sl_cases
  setups <- list(list(cs$nondiag_m1_vu, 5.3), list(cs$nondiag_m1_vu, 1.4), list(cs$diag_m2_vu, 4.5),
                 list(cs$diag_m2_vu, 0.5), list(cs$id_m3_vu, 7), list(cs$ar_mm2_vk, 9.5))
  for (su in setups) {
    cc <- su[[1]]; p <- mkp_case(cc)
    p$run("set_theta0", c(to_m(cc$model, su[[2]]), M_GEO))
    xs <- p$get("xs"); m <- length(xs); th0 <- p$get("th0"); k0 <- p$get("k0")
    g0 <- p$run("gam", c(th0, k0))
    expect_equal(p$run("rho", c(th0, k0)), 1)
    lo <- if (p$get("model_type") == 0) 1 else 0
    for (k in lo:(m - 1)) {
      a <- if (k == 0) xs[1] - 3 else xs[k]; b <- xs[k + 1]
      for (t in a + (b - a) * c(0.23, 0.61, 0.88)) {
        if (abs(t - th0) < 1e-3) next
        r <- p$run("rho", c(t, k))
        expect_equal(r, sum(p$run("gam", c(t, k)) * g0), tolerance = 1e-10)
        expect_equal(p$run("rho", t), r)
        expect_equal(p$run("rhosq", c(t, k)), r^2, tolerance = 1e-10)
        h <- 1e-5 * max(1, abs(t))
        d_num <- (p$run("rho", c(t + h, k)) - p$run("rho", c(t - h, k))) / (2 * h)
        dr <- p$run("drho", c(t, k))
        expect_equal(dr, sign(t - th0) * d_num, tolerance = 1e-5, scale = max(1e-3, abs(d_num)))
        expect_equal(p$run("drhosq", c(t, k)), dr^2, tolerance = 1e-9, scale = max(1e-12, dr^2))
        gd <- (p$run("gam", c(t + h, k)) - p$run("gam", c(t - h, k))) / (2 * h)
        expect_equal(p$run("dgsq", c(t, k)), sum(gd^2), tolerance = 1e-5, scale = max(1e-6, sum(gd^2)))
      }
    }
    expect_true(is.nan(p$run("rho", c(xs[m], m))))
    expect_true(is.nan(p$run("drho", c(xs[m], m))))
    expect_true(is.nan(p$run("dgsq", c(xs[m], m))))
    if (p$get("model_type") == 0) expect_true(is.nan(p$run("rho", c(xs[1] - 1, 0))))
    if (p$get("model_type") == 2) {
      expect_equal(p$run("rho", c(-Inf, 0)), sum(p$get("u1") * g0), tolerance = 1e-12)
      expect_equal(p$run("drho", c(-Inf, 0)), 0)
    }
  }
  # two points of one constant region are perfectly correlated
  p <- mkp_case(cs$ar_m1_vu)
  p$run("set_theta0", c(1.2, M_GEO))
  expect_equal(p$run("rho", c(1.9, 1)), 1)
  p$run("set_theta0", c(14.5, M_GEO))
  expect_equal(p$run("rho", c(14.1, 14)), 1)
})

test_that("rho_inv inverts rho and picks the root by hilo", {
  cc <- sl_cases$nondiag_m1_vu; p <- mkp_case(cc)
  p$run("set_theta0", c(4.5, M_GEO))
  xs <- p$get("xs"); m <- length(xs); k0 <- p$get("k0")
  Z <- p$get("thZp_num") / p$get("thZp_den")
  # an interval away from th0 with a turning point of rho inside
  ks <- Filter(function(k) k != k0 && abs(k - k0) > 1 && Z[k + 1] > xs[k] + 0.05 && Z[k + 1] < xs[k + 1] - 0.05,
               2:(m - 2))
  expect_true(length(ks) > 0)
  k <- ks[1]; zk <- Z[k + 1]
  ra <- p$run("rho", c(xs[k], k)); rb <- p$run("rho", c(xs[k + 1], k)); rz <- p$run("rho", c(zk, k))
  expect_true(rz > max(ra, rb) || rz < min(ra, rb))
  s <- (max(ra, rb) + rz) / 2
  if (rz < min(ra, rb)) s <- (min(ra, rb) + rz) / 2
  hi <- p$run("rho_inv", c(s, k, 1)); lo <- p$run("rho_inv", c(s, k, -1))
  expect_true(lo < zk && zk < hi && lo >= xs[k] && hi <= xs[k + 1])
  expect_equal(p$run("rho", c(hi, k)), s, tolerance = 1e-9)
  expect_equal(p$run("rho", c(lo, k)), s, tolerance = 1e-9)
  # interval ends, the turning point and th0 are returned exactly
  expect_identical(p$run("rho_inv", c(rb, k, 1)), xs[k + 1])
  expect_identical(p$run("rho_inv", c(ra, k, -1)), xs[k])
  expect_identical(p$run("rho_inv", c(rz, k, 1)), zk)
  expect_identical(p$run("rho_inv", c(1, k0, 1)), p$get("th0"))
  # a monotone interval has one root whatever hilo asks
  j <- k0 + 2
  if (j %in% ks) j <- k0 - 2
  s2 <- mean(c(p$run("rho", c(xs[j], j)), p$run("rho", c(xs[j + 1], j))))
  expect_equal(p$run("rho_inv", c(s2, j, 1)), p$run("rho_inv", c(s2, j, -1)))
  # no inverse: a diagnostic dump and the error
  out <- capture.output(err <- tryCatch(p$run("rho_inv", c(1.5, k, 1)), error = function(e) conditionMessage(e)))
  expect_equal(err, "'rho_inv' no inverse for given 'rho' in data interval")
  expect_true(any(grepl("^s k hilo  ", out)))
  expect_false(any(grepl("^(irsy|y|xs)  ", out)))   # never the data
  expect_error(capture.output(p$run("rho_inv", c(0.5, m + 3, 1))), "no inverse")
  expect_error(capture.output(p$run("rho_inv", c(0.5, 0, 1))), "no inverse")   # k below kfirst
})

## ---- geometric SL -----------------------------------------------------

test_that("a monotone piece gives its closed-form term plus the integral of the crossing intensity", {
  # an interval with a turning point of rho is cut into two monotone pieces;
  # where a correlation level has a root in both pieces (here z and z + cc),
  # each piece must integrate over its own part only.  The intensity vanishes
  # outside the window the engine integrates over, so the reference is the
  # integral over the whole piece.
  cc <- sl_cases$nondiag_m1_vu
  for (vk in c(FALSE, TRUE)) {
    p <- mkp(cc$y, cc$x, cc$model, vk, cc$S)
    p$run("set_theta0", c(4.5, M_GEO))
    xs <- p$get("xs"); m <- length(xs); k0 <- p$get("k0"); d <- p$get("d")
    Z <- p$get("thZp_num") / p$get("thZp_den")
    k <- Filter(function(k) k > k0 + 1 && Z[k + 1] > xs[k] && Z[k + 1] < xs[k + 1], 2:(m - 2))[1]
    a <- xs[k]; b <- xs[k + 1]; A <- Z[k + 1]
    ra <- p$run("rho", c(a, k)); rb <- p$run("rho", c(b, k)); rA <- p$run("rho", c(A, k))
    expect_gt(rA, max(ra, rb))
    rs <- (max(ra, rb) + rA) / 2      # a level with a root on each side of A
    Fd <- function(u) if (u <= -1) 0 else if (u >= 1) 1 else pt(u * sqrt((d - 2) / (1 - u^2)), d - 2)
    piece_ref <- function(t1, t2, w0, wm) {
      z <- w0 / wm; r1 <- p$run("rho", c(t1, k)); r2 <- p$run("rho", c(t2, k))
      if (vk) {
        uk <- function(r) (wm - r * w0) / sqrt(1 - r^2)
        E <- c(0, 0)
        if (r1 > r2 && r1 > z) E <- c(uk(r1), if (z > r2) sqrt(wm^2 - w0^2) else uk(r2))
        if (r1 <= r2 && z > r1) E <- c(uk(r1), if (r2 > z) sqrt(wm^2 - w0^2) else uk(r2))
        P <- pnorm(E[1]) - pnorm(E[2])
      } else {
        c0 <- sqrt((1 - wm^2) * (1 - w0^2)); lo <- w0 * wm - c0; hi <- w0 * wm + c0
        if (lo > max(r1, r2) || min(r1, r2) > hi) return(0)
        u <- function(r) (wm - r * w0) / sqrt((1 - w0^2) * (1 - r^2))
        umin <- sqrt((wm^2 - w0^2) / (1 - w0^2))
        P <- 0
        if (r1 > r2 && r1 > z) P <- (if (r1 > hi) 1 else Fd(u(r1))) - (if (z > r2) Fd(umin) else Fd(u(r2)))
        if (r1 <= r2 && z > r1) P <- (if (lo > r1) 1 else Fd(u(r1))) - (if (r2 > z) Fd(umin) else Fd(u(r2)))
      }
      f <- function(t) sapply(t, function(tt) p$run(if (vk) "Emupr_vk" else "Emupr", c(tt, k)))
      P + integrate(f, min(t1, t2), max(t1, t2), rel.tol = 1e-10, subdivisions = 1000)$value
    }
    wm <- 0.9; R <- p$get("rhosq_max")[k + 1]; cwin <- sqrt((1 - R) * (1 - wm^2)) / wm
    states <- list(c(rs * 0.95, 0.95))                          # z = rs: the split point
    if (!vk) states <- c(states, list(c((rs - cwin) * wm, wm)))   # z + cc = rs: a clipped limit
    for (st in states) {
      p$run("set_w", st)
      op <- if (vk) "geo_vk_NDab" else "geo_vu_NDab"
      g1 <- p$run(op, c(k, a, A, -1))[1]; g2 <- p$run(op, c(k, A, b, 1))[1]
      expect_gt(g1 + g2, 0)
      expect_equal(g1, piece_ref(a, A, st[1], st[2]), tolerance = 1e-6, scale = max(g1, 1e-300))
      expect_equal(g2, piece_ref(A, b, st[1], st[2]), tolerance = 1e-6, scale = max(g2, 1e-300))
    }
  }
})

test_that("an error inside the integrand reaches R as an error, and the object stays usable", {
  cc <- sl_cases$nondiag_m1_vu; p <- mkp_case(cc)
  p$run("set_theta0", c(4.5, M_GEO))
  s0 <- p$run("sl_geo", numeric())
  xs <- p$get("xs")
  p$run("set_w", c(NaN, 0.9))          # the integrand then asks sF for a NaN
  expect_error(capture.output(p$run("geo_vu_NDab", c(8, xs[8], xs[9], 1))), "'sF': invalid input")
  p$run("set_theta0", c(4.5, M_GEO))
  expect_identical(p$run("sl_geo", numeric()), s0)
})

test_that("clr SL agrees with a brute-force conditional simulation", {
  # the method is an approximation (sums over sides, signs and crossings):
  # within a few standard errors plus 10% for SLs below 0.1, 20% above
  for (nm in names(sl_cases)) {
    cc <- sl_cases[[nm]]; o <- mk_case(cc)
    for (th in cc$th) {
      g <- o$sl(th, "clr", 0.001, FALSE)
      b <- bf_sl(cc$y, cc$x, cc$model, cc$vk, cc$S, th)
      rel <- if (b[["sl"]] < 0.1) 0.1 else 0.2
      expect_true(b[["sl"]] > 0.002, label = paste(nm, th, "has a moderate SL"))
      expect_lt(abs(g - b[["sl"]]), 3.5 * b[["se"]] + rel * b[["sl"]], label = paste(nm, th, g, b[["sl"]]))
    }
  }
  # nondiag_m1_vu at 4.5 has an interval with a turning point of rho (see the
  # rho_inv test), so its pieces are split; the model-type-2 case integrates
  # its lowest interval down to -Inf
  p <- mkp_case(sl_cases$id_m3_vu)
  p$run("set_theta0", c(2.8, M_GEO))
  expect_true(p$get("k0") >= 2)
  expect_gt(p$run("geo_vu_D", -Inf)[2], 0)   # an integral was taken on the lower side
})

test_that("clr SL agrees with the reference values", {
  for (cs in ref_cases) {
    o <- mk_ref(cs)
    diagonal <- all(cs$Sigma[upper.tri(cs$Sigma)] == 0)
    h <- cs$hypotheses
    for (i in seq_len(nrow(h))) {
      g <- o$sl(h$theta0[i], "clr", 0.001, FALSE)
      lab <- paste(cs$name, h$theta0[i], g, h$clr[i])
      expect_true(g >= 0 && g <= 1, label = lab)
      if (h$clr[i] < 0.35) {
        rel <- if (diagonal) 0.08 else 0.15
        expect_lt(abs(g - h$clr[i]), 3 * h$clr_se[i] + rel * h$clr[i] + 1e-6, label = lab)
      } else {
        expect_gt(g, h$clr[i] - 3 * h$clr_se[i] - 0.02, label = lab)
      }
    }
  }
})

test_that("diagonal weights: the general engine gives the diagonal engine's sides", {
  for (cs in ref_cases[c("p_m1_iid_n16", "p_m2_vk_n14", "p_mm2_wt_n20", "p_m3_iid_n12")]) {
    p <- mkp_ref(cs); ux <- sort(unique(cs$x))
    nd <- if (cs$vk) "geo_vk_ND" else "geo_vu_ND"; dg <- if (cs$vk) "geo_vk_D" else "geo_vu_D"
    for (th in c(ux[c(2, 4, length(ux) - 1)], ux[3:5] - 0.4)) {
      p$run("set_theta0", c(to_m(cs$model, th), M_GEO))
      for (t in sides_of(p)) {
        a <- p$run(nd, t); b <- p$run(dg, t)
        expect_equal(a[1], b[1], tolerance = 1e-9, scale = max(b[1], 1e-300), label = paste(cs$name, th, t))
      }
    }
  }
})

test_that("at the estimate the SL is 1 without integration; outside the data the tube formula", {
  for (cs in ref_cases) {
    p <- mkp_ref(cs); o <- mk_ref(cs)
    t_hat <- p$run("mle", numeric())[1]
    p$run("set_theta0", c(t_hat, M_GEO))
    expect_equal(p$run("sl_geo", numeric()), c(1, 0, 0))
    T <- if (cs$model > 0) t_hat else -t_hat
    expect_equal(o$sl(T, "clr", 0.001, FALSE), 1)
    expect_equal(o$sl(T, "af", 0.001, FALSE), 1)
    # outside: beyond the last data value (and below the first for model 1)
    outs <- if (cs$model > 0) max(cs$x) + 1 else min(cs$x) - 1
    if (cs$model == 1) outs <- c(outs, min(cs$x), min(cs$x) - 2)
    for (th in outs) {
      p$run("set_theta0", c(to_m(cs$model, th), M_GEO))
      expect_true(p$get("th0out"))
      w <- p$get("wmax"); d <- p$get("d"); L <- p$get("gam_length")
      tube <- if (cs$vk) 2 * pnorm(-w) + 2 * L * dnorm(w) / sqrt(2 * pi)
              else 2 * pt(-w * sqrt((d - 1) / (1 - w^2)), d - 1) + (1 - w^2)^(d / 2 - 1) * L / pi
      r <- p$run("sl_geo", numeric())
      expect_equal(r[1], min(1, tube), tolerance = 1e-12)
      expect_equal(r[3], 0)
      expect_equal(o$sl(th, "clr", 0.001, FALSE), min(1, tube), tolerance = 1e-12)
    }
  }
})

test_that("clr SL is continuous across data values and snaps within 2^-40", {
  # at a data value the adjacent arc is treated by the boundary term only;
  # just beside it the arc is integrated: both must give the same SL
  for (cs in ref_cases) {
    o <- mk_ref(cs); ux <- sort(unique(cs$x)); m <- length(ux)
    # the end where the hypothesis leaves the data range is a genuine jump
    js <- if (cs$model == 1) 2:(m - 1) else if (cs$model > 0) 1:(m - 1) else 2:m
    for (j in js) {
      s0 <- o$sl(ux[j], "clr", 0.001, FALSE)
      for (eps in c(-1e-6, -1e-9, 1e-9, 1e-6)) {
        s1 <- o$sl(ux[j] + eps, "clr", 0.001, FALSE)
        expect_equal(s1, s0, tolerance = if (abs(eps) < 1e-8) 1e-5 else 1e-3, scale = max(s0, 1e-200),
                     label = paste(cs$name, ux[j], eps))
      }
      expect_identical(o$sl(ux[j] + 1e-13, "clr", 0.001, FALSE), s0)
      expect_identical(o$sl(ux[j] - 1e-13, "clr", 0.001, FALSE), s0)
    }
  }
})

test_that("every model, weights kind and theta0 position gives an SL in [0, 1] without warnings", {
  kinds <- list(id = function(n) diag(n), diag = function(n) diag(seq(0.5, 2, length.out = n)),
                ar = function(n) ar1(n, 0.7), rand = function(n) rand_sigma(n, n))
  set.seed(41)
  for (model in c(1, 2, -2, 3, -3)) for (vk in c(FALSE, TRUE)) for (kd in names(kinds)) {
    n <- 9
    x <- c(0, 1, 1, 2, 4, 5, 7, 8, 10)
    S <- kinds[[kd]](n)
    y <- 0.5 * pmax(x - 4, 0) + rnorm(n, sd = 0.4)
    o <- mk(y, x, model, vk, S)
    p <- mkp(y, x, model, vk, S)
    t_hat <- p$run("mle", numeric())[1]
    ux <- unique(x)
    ths <- c(ux, ux[-1] - 0.5, -3, 13, to_m(model, t_hat), -Inf, Inf, 2 + 3e-13)
    ws <- character()
    s <- withCallingHandlers(
      sapply(ths, function(th) c(o$sl(th, "clr", 0.001, FALSE), o$sl(th, "af", 0.001, FALSE))),
      warning = function(w) {
        ws <<- c(ws, conditionMessage(w))
        invokeRestart("muffleWarning")
      })
    lab <- paste(model, vk, kd)
    expect_length(ws, 0)
    expect_true(all(!is.na(s) & s >= 0 & s <= 1), label = lab)
  }
})

test_that("integration trouble gives the warning 'integration flag' and the result is kept", {
  cs <- ref_cases$p_mm3_ar_vk_n18; o <- mk_ref(cs)
  s0 <- o$sl(10.4, "clr", 0.001, FALSE)
  # an accuracy of 0 asks QUADPACK for more than it can deliver
  ws <- character()
  s <- withCallingHandlers(o$sl(10.4, "clr", 0, FALSE), warning = function(w) {
    ws <<- c(ws, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  expect_true(length(ws) > 0)
  expect_true(all(ws == "integration flag"))
  expect_equal(s, s0, tolerance = 1e-6)
  # the accuracy is back at its default: no warning any more
  expect_silent(expect_equal(o$sl(10.4, "clr", 0.001, FALSE), s0))
})

## ---- approximate F --------------------------------------------------------

test_that("af SL equals the F / chi-square test from lm residual sums of squares", {
  for (cs in ref_cases) {
    o <- mk_ref(cs)
    n <- length(cs$x); d <- n - c(2, 1, 0)[abs(cs$model)]
    rss <- cs$mle$rss
    outs <- if (cs$model > 0) max(cs$x) + 0.5 else min(cs$x) - 0.5
    ths <- c(cs$hypotheses$theta0, cs$x[4], outs)
    for (th in ths) {
      S0 <- rss_at(cs$y, cs$x, th, cs$model, cs$Sigma)
      u <- if (cs$model > 0) th else -th
      xo <- if (cs$model > 0) cs$x else -cs$x
      out <- u >= max(xo) || (cs$model == 1 && u <= min(xo))
      q <- 1 + out
      ref <- if (cs$vk) pchisq(abs(S0 - rss), q, lower.tail = FALSE)
             else pf((d - 2) / q * abs(S0 / rss - 1), q, d - 2, lower.tail = FALSE)
      expect_equal(o$sl(th, "af", 0.001, FALSE), ref, tolerance = 1e-8, label = paste(cs$name, th))
    }
    expect_equal(o$sl(cs$hypotheses$theta0[1], "AF", 0.001, FALSE), cs$hypotheses$af[1], tolerance = 1e-8)
  }
})

## ---- the R-facing overloads -------------------------------------------

test_that("the sl overloads print the report line and return the SL", {
  cs <- ref_cases$p_mm2_wt_n20; o <- mk_ref(cs)
  s <- o$sl(6, "clr", 0.001, FALSE)
  a <- o$sl(6, "af", 0.001, FALSE)
  clr_line <- paste0("^  for theta0= 6  SL= ", format(s, digits = 6), "  by method CLR  int\\.er\\.< \\S+$")
  af_line <- paste0("  for theta0= 6  SL= ", format(a, digits = 6), "  by method AF")
  for (out in list(out_of(o$sl(6)), out_of(o$sl(6, "clr")), out_of(o$sl(6, "CLR", 0.001)),
                   out_of(r <- o$sl(6, "clr", 0.001, TRUE)))) {
    expect_length(out, 2)
    expect_match(out[1], clr_line)
    expect_equal(out[2], "")
  }
  expect_equal(out_of(o$sl(6, "af")), c(af_line, ""))
  expect_equal(out_of(o$sl(6, "af", 0.01)), c(af_line, ""))
  out <- out_of(r <- o$sl(6, "af", 0.001, TRUE))
  expect_equal(out, c(af_line, ""))
  expect_equal(r, a)
  expect_length(out_of(r <- o$sl(6, "clr", 0.001, FALSE)), 0)
  expect_equal(r, s)
  out_of(v <- o$sl(6, "af"))
  expect_null(v)
  # model 1, reported theta0 is the snapped value in the user's orientation
  o1 <- mk_ref(ref_cases$p_m1_iid_n16)
  expect_match(out_of(o1$sl(5 + 1e-13))[1], "^  for theta0= 5  SL= ")
})

test_that("exact fits follow the exact-fit rules", {
  x <- 1:10
  o <- mk(1 + 2 * pmax(x - 5, 0), x, 1)
  expect_equal(sapply(c(5, 6, 2.5, 0, 11), function(t) o$sl(t, "clr", 0.001, FALSE)), c(1, 0, 0, 0, 0))
  expect_equal(o$sl(5, "af", 0.001, FALSE), 1)
  expect_equal(out_of(o$sl(6)), c("  for theta0= 6  SL= 0", ""))
  expect_error(o$sl(NaN, "clr", 0.001, FALSE), "invalid 'theta0' value")
  # model 2 with the straight line: every theta0 at or below the first x fits
  o2 <- mk(3 + 2 * x, x, 2)
  expect_equal(sapply(c(-5, 1, 1.5, 7), function(t) o2$sl(t, "clr", 0.001, FALSE)), c(1, 1, 0, 0))
  o3 <- mk(3 + 2 * x, x, -2)   # mirrored: at or above the last x
  expect_equal(sapply(c(0.5, 9.5, 10, 20), function(t) o3$sl(t, "af", 0.001, FALSE)), c(0, 0, 1, 1))
  # fitted by the fixed regressors alone: theta is not identified, SL 1
  o4 <- mk(2 + 3 * x, x, 1)
  expect_equal(c(o4$sl(3, "clr", 0.001, FALSE), o4$sl(30, "af", 0.001, FALSE)), c(1, 1))
  # the exact-fit rules of the pair form check their input as the other path does
  expect_equal(o4$sl(4, 14, "af", 0.001, FALSE), 1)
  expect_error(o4$sl(NaN, 14, "af", 0.001, FALSE), "invalid 'theta0' value")
  expect_error(o4$sl(4, NaN, "af", 0.001, FALSE), "invalid 'alpha0' value")
  expect_error(o$sl(NaN, 3, "af", 0.001, FALSE), "invalid 'theta0' value")
})

test_that("bad input raises the documented errors and leaves the object as it was", {
  cs <- ref_cases$p_mm3_ar_vk_n18; o <- mk_ref(cs)
  s0 <- o$sl(10.4, "clr", 0.001, FALSE); a0 <- o$sl(10.4, "af", 0.001, FALSE)
  expect_error(o$sl(NaN), "invalid 'theta0' value")
  expect_error(o$sl(NaN, "af", 0.001, FALSE), "invalid 'theta0' value")
  msg <- "'method' must be \"clr\", \"mc\" or \"af\",  example:  sl( 5.8, \"af\" )"
  for (mth in c("Clr", "Af", "cl", "", "clr "))
    expect_error(o$sl(10.4, mth, 0.001, FALSE), msg, fixed = TRUE)
  # accuracies outside [0, 1] or not a number are the class's error for a
  # bad setting, and a failing call with acc = 0: afterwards the default
  # accuracy is in force again (acc = 0 would warn)
  for (a in c(NA, NaN, -1, 2, Inf, -Inf))
    expect_error(o$sl(10.4, "clr", a, FALSE), "invalid 'acc' value", fixed = TRUE)
  expect_error(o$sl(10.4, "mc", NaN, FALSE), "invalid 'acc' value", fixed = TRUE)
  expect_error(o$sl(NaN, "clr", 0, FALSE), "invalid 'theta0' value")
  expect_silent(s <- o$sl(10.4, "clr", 0.001, FALSE))
  expect_identical(s, s0)
  expect_silent(out <- out_of(o$sl(10.4)))
  expect_match(out[1], format(s0, digits = 6), fixed = TRUE)
  expect_identical(o$sl(10.4, "af", 0.001, FALSE), a0)
})
