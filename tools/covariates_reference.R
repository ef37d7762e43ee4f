## Plain-R reference for broken-line regression with optional covariates.
##
## Mean: broken line in x plus Z %*% gamma, errors N(0, s2 * Sigma) (variance unknown)
## or N(0, Sigma) (variance known).  Model numbers:
##    1  alpha + b1 min(x - theta, 0) + b2 max(x - theta, 0)
##    2  alpha + b max(x - theta, 0)         -2  alpha + b max(theta - x, 0)
##    3  b max(x - theta, 0)                  -3  b max(theta - x, 0)
## A negative model is the positive one in the mirrored axis u = -x; everything below
## works in u = sgn * x ("model orientation") and converts theta back at the end.
##
## Written for clarity with base R and stats only; the Monte-Carlo part is vectorised
## over draws.  Nothing here depends on the package.

cref_version <- "covariates_reference 1.0"

## ---- set-up: whitening, fixed regressors, admissible change-points ----------------

cref_setup <- function(y, x, model, Sigma = NULL, vk = FALSE, Z = NULL) {
  n <- length(y)
  stopifnot(length(x) == n, model %in% c(1, 2, -2, 3, -3))
  sgn <- if (model < 0) -1 else 1
  type <- abs(model) - 1                     # 0, 1, 2
  if (is.null(Sigma)) Sigma <- diag(n)
  if (is.null(dim(Sigma))) Sigma <- diag(Sigma, n)  # a vector: the variances
  R <- chol(Sigma)                           # Sigma = R'R; whitening w(v) = R'^{-1} v
  wh <- function(v) backsolve(R, as.matrix(v), transpose = TRUE)
  if (!is.null(Z)) Z <- as.matrix(Z)
  u <- sgn * x
  us <- sort(unique(u)); m <- length(us)
  ## regressors that do not depend on theta
  Fx <- switch(type + 1, cbind(1, u), matrix(1, n, 1), matrix(0, n, 0))
  Fx <- cbind(Fx, Z)
  Fw <- wh(Fx)
  pf <- ncol(Fx)
  if (pf > 0) {
    qf <- qr(Fw); stopifnot(qf$rank == pf)
    Q <- qr.Q(qf, complete = TRUE)[, -seq_len(pf), drop = FALSE]
  } else Q <- diag(n)
  yw <- wh(y)
  z <- drop(crossprod(Q, yw))
  ## change-points worth searching: elsewhere the profile is constant and equal to an end
  lo <- switch(type + 1, us[2], us[1], -Inf)
  hi <- us[m - 1]
  knots <- us[us >= max(lo, us[1]) & us <= hi]
  list(y = y, x = x, u = u, n = n, model = model, sgn = sgn, type = type, vk = vk,
       Sigma = Sigma, R = R, wh = wh, Z = Z, p = if (is.null(Z)) 0 else ncol(Z),
       Fx = Fx, Fw = Fw, Q = Q, d = ncol(Q), yw = yw, z = z, us = us, m = m,
       lo = lo, hi = hi, knots = knots)
}

## change-point regressor in model orientation; theta = -Inf is its limiting direction
cref_g <- function(s, t) if (is.infinite(t) && t < 0) rep(1, s$n) else pmax(s$u - t, 0)

## squared length of the projection of the response on the change-point direction
## (in the space orthogonal to the fixed regressors): RSS(t) = |z|^2 - cref_prof(t)
cref_prof <- function(s, t, z = s$z) {
  h <- drop(crossprod(s$Q, s$wh(cref_g(s, t))))
  hh <- sum(h^2)
  if (hh < 1e-24 * s$n) return(0)
  sum(z * h)^2 / hh
}

## ---- the exact maximum-likelihood fit -----------------------------------------------

## maximise cref_prof over the admissible change-points: a scan of every data interval
## (and, for model type 2, of the half-line left of the data), each best scan point
## refined by optimize within its neighbours; the data points themselves are candidates
cref_argmax <- function(s, z = s$z, nscan = 40) {
  f <- function(t) cref_prof(s, t, z)
  cand_t <- s$knots; cand_v <- vapply(cand_t, f, 0)
  segs <- if (length(s$knots) > 1) cbind(head(s$knots, -1), s$knots[-1]) else matrix(0, 0, 2)
  if (s$type == 2) {
    cand_t <- c(cand_t, -Inf); cand_v <- c(cand_v, f(-Inf))
  }
  refine <- function(grid) {
    v <- vapply(grid, f, 0)
    j <- which.max(v)
    a <- grid[max(1, j - 1)]; b <- grid[min(length(grid), j + 1)]
    if (a < b) {
      o <- optimize(f, c(a, b), maximum = TRUE, tol = 1e-13 * max(1, abs(a), abs(b)))
      if (o$objective > v[j]) return(c(o$maximum, o$objective))
    }
    c(grid[j], v[j])
  }
  for (i in seq_len(nrow(segs))) {
    r <- refine(seq(segs[i, 1], segs[i, 2], length.out = nscan))
    cand_t <- c(cand_t, r[1]); cand_v <- c(cand_v, r[2])
  }
  if (s$type == 2) {                         # left of the data: t = us[1] - span * e
    span <- diff(range(s$us))
    r <- refine(rev(s$us[1] - span * c(0, 10^seq(-4, 6, length.out = 200))))
    cand_t <- c(cand_t, r[1]); cand_v <- c(cand_v, r[2])
  }
  ## ties go to the change-point furthest right
  j <- which(cand_v >= max(cand_v) * (1 - 1e-13))
  j <- j[which.max(cand_t[j])]
  t <- cand_t[j]
  near <- s$us[abs(s$us - t) < 1e-9 * max(1, abs(t))]   # an optimum at a data point
  if (length(near)) t <- near[1]
  list(t = t, best = cand_v[j])
}

## least-squares coefficients at a change-point t (model orientation)
cref_coef_at <- function(s, t) {
  u <- s$u
  X <- switch(s$type + 1,
              cbind(1, pmin(u - t, 0), pmax(u - t, 0)),
              cbind(1, pmax(u - t, 0)),
              cbind(pmax(u - t, 0)))
  if (s$type == 2 && is.infinite(t)) X <- matrix(1, s$n, 1)  # the limit: a constant
  Xw <- cbind(s$wh(X), if (s$p) s$wh(s$Z))
  qx <- qr(Xw)
  cf <- qr.coef(qx, s$yw)
  res <- drop(qr.resid(qx, s$yw))
  k <- ncol(X)
  list(lin = cf[seq_len(k)], gamma = if (s$p) cf[k + seq_len(s$p)] else numeric(0),
       rss = sum(res^2), resid = res)
}

## derivative of RSS(t) up to a positive factor: at an interior optimum the residual of
## the fit at t is orthogonal to the whitened indicator of u > t
cref_drss <- function(s, t) {
  cf <- cref_coef_at(s, t)
  sum(cf$resid * s$wh(as.numeric(s$u > t)))
}

## a value-based search locates a flat optimum to about sqrt(eps); the root of the
## derivative near it gives the change-point to rounding
cref_polish <- function(s, t) {
  if (!is.finite(t) || any(s$us == t)) return(t)
  a <- max(s$us[s$us < t], -Inf); b <- min(s$us[s$us > t])
  w <- if (is.finite(a)) b - a else max(1, abs(t))
  lo <- max(t - 1e-5 * w, if (is.finite(a)) a else -Inf); hi <- min(t + 1e-5 * w, b)
  f1 <- cref_drss(s, lo); f2 <- cref_drss(s, hi)
  if (!is.finite(f1) || !is.finite(f2) || f1 * f2 > 0) return(t)
  uniroot(function(v) cref_drss(s, v), c(lo, hi), f.lower = f1, f.upper = f2,
          tol = 1e-15 * max(1, abs(t)), maxiter = 200)$root
}

cref_mle <- function(s) {
  am <- cref_argmax(s)
  t <- cref_polish(s, am$t)
  if (cref_prof(s, t) < am$best * (1 - 1e-13)) t <- am$t
  cf <- cref_coef_at(s, t)
  rss <- sum(s$z^2) - max(am$best, cref_prof(s, t))
  b1 <- 0; b2 <- 0; alpha <- 0
  if (s$type == 0) { alpha <- cf$lin[1]; b1 <- cf$lin[2]; b2 <- cf$lin[3] }
  if (s$type == 1) { alpha <- cf$lin[1]; b2 <- cf$lin[2] }
  if (s$type == 2 && is.finite(t)) b2 <- cf$lin[1]
  ## slopes in the user's x: mirroring exchanges the sides and changes the signs
  if (s$sgn > 0) { sl <- b1; sr <- b2 } else { sl <- -b2; sr <- -b1 }
  df <- s$d - 2
  list(theta = s$sgn * t, alpha = unname(alpha), slope_left = unname(sl),
       slope_right = unname(sr), gamma = unname(cf$gamma),
       var = if (s$vk) 1 else rss / df, rss = rss, rss_direct = cf$rss, df = df)
}

## ---- hypotheses -------------------------------------------------------------------

## theta0 (user orientation) outside the data range in the sense that its regressor
## vanishes or lies in the span of the fixed ones
cref_out <- function(s, t0) {
  if (s$type == 0) t0 <= s$us[1] || t0 >= s$us[s$m] else t0 >= s$us[s$m]
}

## the null model of theta0 (and alpha0): its whitened columns and the whitened offset
cref_null <- function(s, theta0, alpha0 = NULL) {
  t0 <- s$sgn * theta0
  u <- s$u
  if (is.null(alpha0)) {
    g0 <- if (cref_out(s, t0)) NULL else pmax(u - t0, 0)
    X <- cbind(s$Fx, g0); off <- rep(0, s$n)
  } else {
    stopifnot(s$type < 2)
    X <- switch(s$type + 1, cbind(pmin(u - t0, 0), pmax(u - t0, 0)), cbind(pmax(u - t0, 0)))
    X <- cbind(X, s$Z); off <- rep(alpha0, s$n)
  }
  Xw <- s$wh(X)
  keep <- colSums(Xw^2) > 1e-20                # a regressor that vanishes is dropped
  Xw <- Xw[, keep, drop = FALSE]
  qx <- qr(Xw)
  r <- qx$rank
  Q0 <- qr.Q(qx, complete = TRUE)[, -seq_len(r), drop = FALSE]
  yo <- s$yw - s$wh(off)
  r0 <- drop(crossprod(Q0, yo))
  list(Q0 = Q0, d0 = ncol(Q0), r0 = r0, S0 = sum(r0^2), fitted = drop(s$yw - Q0 %*% r0),
       out = cref_out(s, t0))
}

## approximate-F (chi-square when the variance is known) SLs
cref_af <- function(s, theta0, alpha0 = NULL, rss = NULL) {
  if (is.null(rss)) rss <- cref_mle(s)$rss
  nl <- cref_null(s, theta0, alpha0)
  q <- (if (is.null(alpha0)) 1 else 2) + nl$out
  df <- s$d - 2
  if (s$vk) 1 - pchisq(abs(nl$S0 - rss), q)
  else 1 - pf((df / q) * abs(nl$S0 / rss - 1), q, df)
}

## ---- vectorised profile maximum for many responses ----------------------------------

## For t in a data interval (a, b] the change-point regressor is linear in t:
## g(t) = A - t B with A = u 1{u > a}, B = 1{u > a}; so, in the reduced space, the
## squared projection is (alpha - t beta)^2 / (p - 2 t q + t^2 r) with alpha = <z, A>,
## beta = <z, B>.  Its only interior maximum is at t* = (beta p - alpha q)/(beta q - alpha r);
## with the interval's two ends this gives the exact maximum, for all columns of z at once.
cref_intervals <- function(s) {
  kn <- s$knots
  ends <- if (length(kn) > 1) cbind(head(kn, -1), kn[-1]) else matrix(0, 0, 2)
  lims <- rbind(ends, if (s$type == 2) c(-Inf, s$us[1]))
  if (!nrow(lims)) lims <- cbind(kn, kn)      # a single admissible point
  A <- B <- matrix(0, s$d, nrow(lims))
  for (i in seq_len(nrow(lims))) {
    a <- if (is.finite(lims[i, 1])) lims[i, 1] else -Inf
    ind <- as.numeric(s$u > a)
    A[, i] <- crossprod(s$Q, s$wh(s$u * ind))
    B[, i] <- crossprod(s$Q, s$wh(ind))
  }
  list(lims = lims, A = A, B = B, p = colSums(A^2), q = colSums(A * B), r = colSums(B^2))
}

cref_profmax <- function(iv, z) {
  z <- as.matrix(z)
  al <- crossprod(iv$A, z); be <- crossprod(iv$B, z)   # intervals x draws
  val <- function(t) {                                  # t: intervals x draws or a vector
    den <- iv$p - 2 * t * iv$q + t^2 * iv$r
    v <- (al - t * be)^2 / den
    v[!is.finite(v) | den <= 1e-24] <- 0
    v
  }
  lo <- matrix(iv$lims[, 1], nrow(al), ncol(al)); hi <- matrix(iv$lims[, 2], nrow(al), ncol(al))
  best <- pmax(val(hi), 0)
  fin <- is.finite(lo)
  vlo <- matrix(0, nrow(al), ncol(al))
  vlo[fin] <- val(ifelse(fin, lo, 0))[fin]
  vinf <- (be^2 / iv$r)                                 # t -> -Inf
  vlo[!fin] <- vinf[!fin]
  best <- pmax(best, vlo)
  ts <- (be * iv$p - al * iv$q) / (be * iv$q - al * iv$r)
  inside <- is.finite(ts) & ts > lo & ts < hi
  vs <- matrix(0, nrow(al), ncol(al))
  vs[inside] <- val(ifelse(inside, ts, 0))[inside]
  best <- pmax(best, vs)
  apply(best, 2, max)
}

## ---- conditional Monte-Carlo SLs --------------------------------------------------

## Under the null model the whitened residual, given the sufficient statistics of the
## linear coefficients (and of the variance when it is unknown), is uniform on the sphere
## of radius |r0| in the null residual space (variance unknown), or standard Gaussian in
## that space (variance known).  Each draw rebuilds the response, is refitted by the exact
## maximum over theta, and counts when its likelihood-ratio statistic reaches the observed.
cref_clr <- function(s, theta0, alpha0 = NULL, ndraw = 2e5, chunk = 25000, iv = NULL) {
  if (is.null(iv)) iv <- cref_intervals(s)
  nl <- cref_null(s, theta0, alpha0)
  zz <- sum(s$z^2)
  rss_obs <- zz - cref_profmax(iv, s$z)
  stat_obs <- if (s$vk) nl$S0 - rss_obs else nl$S0 / rss_obs
  zf <- drop(crossprod(s$Q, nl$fitted))      # the fixed part of the response, reduced
  QQ0 <- crossprod(s$Q, nl$Q0)
  hits <- 0; done <- 0
  while (done < ndraw) {
    k <- min(chunk, ndraw - done)
    V <- matrix(rnorm(nl$d0 * k), nl$d0, k)
    if (!s$vk) V <- V * rep(sqrt(nl$S0) / sqrt(colSums(V^2)), each = nl$d0)
    Zs <- zf + QQ0 %*% V
    rss <- colSums(Zs^2) - cref_profmax(iv, Zs)
    S0 <- colSums(V^2)
    stat <- if (s$vk) S0 - rss else S0 / rss
    hits <- hits + sum(stat >= stat_obs - 1e-10 * abs(stat_obs))
    done <- done + k
  }
  p <- hits / done
  c(sl = p, se = sqrt(p * (1 - p) / done), n = done)
}
