# A brute-force look at the SL curve of a change-point, for checking
# confidence sets: the SL on a fine grid of the theta axis (model
# orientation), and every local extremum of that grid refined by golden
# sections between its neighbours, so that narrow pieces and holes between
# grid points are seen too.

# theta values of the grid: the data range finely (every data value, and
# ngrid points between its ends), and beyond it on both sides a few points
# out to far away (the SL still moves left of the data for the model
# without a level, and the estimate may lie there)
bf_grid <- function(p, ngrid = 400) {
  xs <- p$get("xs"); r <- diff(range(xs)); if (!(r > 0)) r <- 1
  far <- r * c(0.01, 0.03, 0.1, 0.2, 0.35, 0.5, 0.75, 1, 1.5, 2, 3, 5, 10, 30, 100)
  left <- if (p$get("model_type") == 2) {
    c(xs[1] - far, xs[1] - r * seq(0.005, 3, length.out = ngrid / 2))
  } else xs[1] - far[c(1, 8)]
  mids <- (xs[-1] + xs[-length(xs)]) / 2
  th <- sort(unique(c(left, xs, mids, seq(xs[1], xs[length(xs)], length.out = ngrid), xs[length(xs)] + far[c(1, 8)])))
  th
}

# SL at theta0 = t by the given method (model orientation)
bf_sl <- function(p, t, method = M_GEO) vapply(t, function(u) p$run("sl", c(u, method)), 0)

# The grid with its SLs and the refined local extrema: data frame (t, s).
bf_curve <- function(p, method = M_GEO, ngrid = 400, th = bf_grid(p, ngrid)) {
  s <- bf_sl(p, th, method)
  extra <- numeric()
  n <- length(th)
  for (i in seq_len(n - 2) + 1) {
    up <- s[i] > s[i - 1] && s[i] >= s[i + 1]
    dn <- s[i] < s[i - 1] && s[i] <= s[i + 1]
    if (!(up || dn)) next
    o <- optimize(function(u) p$run("sl", c(u, method)), c(th[i - 1], th[i + 1]), maximum = up,
                  tol = 1e-7 * max(1e-12, th[i + 1] - th[i - 1]))
    extra <- c(extra, if (up) o$maximum else o$minimum)
  }
  if (length(extra)) {
    th <- c(th, extra)
    s <- c(s, bf_sl(p, extra, method))
  }
  o <- order(th)
  data.frame(t = th[o], s = s[o])
}

# theta values of the curve the set gets wrong: an SL at least crit + tol
# outside the set, or at most crit - tol inside it (ends: lo1, hi1, ...;
# a point at an end itself, which may be a data value written as the end
# of a piece that lies beyond it, is not judged)
bf_wrong <- function(curve, ends, crit, tol = 1e-3) {
  inside <- rep(FALSE, nrow(curve))
  if (length(ends)) for (i in seq(1, length(ends), by = 2))
    inside <- inside | (curve$t >= ends[i] & curve$t <= ends[i + 1])
  at_end <- curve$t %in% ends
  bad <- !at_end & ((curve$s >= crit + tol & !inside) | (curve$s <= crit - tol & inside))
  curve[bad, , drop = FALSE]
}

# Levels at which a search is put to the test: just inside and just
# outside each local extremum of the SL curve (a narrow piece or hole is
# then what the set must show), within (0, 1).
bf_levels <- function(curve, off = 2e-3) {
  s <- curve$s; n <- length(s)
  i <- which(c(FALSE, (diff(sign(diff(s))) != 0), FALSE))
  v <- c(s[i] - off, s[i] + off)
  v[v > 0.01 & v < 0.99]
}
