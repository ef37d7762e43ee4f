## What the SL bounds of a span are made of, on the pure-noise set of
## bench_ci_nsl.R (x <- runif(n, 0, 10); y <- rnorm(n), set.seed(1000), the
## variance unknown): spans [tm - r, tm + r], their longer arc phi from tm,
## the SLs at the ends and at tm, and the engine's SL at tm with its
## statistics replaced (probe op "sl_with_stats"): by the range of |w0| over
## the span alone (level wmax), by the level moved by the arc alone
## (cos(acos(wmax) -+ phi), |w0| at tm), and both (the bounds U and L of the
## search, without the planar form).  The |w0| term follows the SL's own
## change over the span; the level's move, the rigid motion of the curve in
## the rotation argument, is what makes U - L many times that change.
## Last, the share of that move that a bound by the distance of the rotated
## curve to the curve as a set (rather than point by point) would save,
## measured on a grid: about none, the curve turning at every data value.
## Run: R_LIBS=.lib Rscript bench/bench_ci_bound_parts.R [n, default 1000]
suppressPackageStartupMessages(library(tulm))
args <- as.integer(commandArgs(trailingOnly = TRUE))
n <- if (length(args)) args[1] else 1000L
set.seed(1000); x <- runif(n, 0, 10); y <- rnorm(n)
o <- order(x); x <- x[o]; y <- y[o]
p <- NULL
invisible(capture.output(p <- suppressWarnings(new(tulm:::CtulmProbe, y, x, 1L, FALSE, diag(n)))))
xs <- p$get("xs")
gam <- function(t) p$run("gam", c(t, findInterval(t, xs)))
stats <- function(t) {
  s <- p$run("sl", c(t, 0))
  c(sl = s, w0 = p$get("w0"), wmax = p$get("wmax"))
}
ang <- function(a, b) acos(min(1, sum(a * b)))
cat(sprintf("%6s %6s %9s | %8s %8s %8s | %9s %9s | %9s %9s | %9s %9s | %6s\n", "tm", "r", "phi", "SL(p)", "SL(tm)",
            "SL(q)", "|w0| hi", "|w0| lo", "level hi", "level lo", "U", "L", "set"))
for (tm in c(3.2, 3.42, 9.9)) for (r in c(0.001, 0.004, 0.016)) {
  a <- stats(tm); sp <- stats(tm - r); sq <- stats(tm + r)
  g <- gam(tm); g1 <- gam(tm + r)
  phi <- max(ang(g, gam(tm - r)), ang(g, g1))
  wm <- a[["wmax"]]; w <- abs(a[["w0"]]); sg <- sign(a[["w0"]])
  ws <- abs(c(sp[["w0"]], sq[["w0"]], a[["w0"]]))
  P <- function(ww, cc) p$run("sl_with_stats", c(tm, sg * ww, cc))
  cu <- cos(acos(wm) + phi); cl <- cos(acos(wm) - phi)
  # the rotation in the plane of g and g1 by its angle, and the distance of
  # the rotated points of the curve near tm to the curve (a grid of it)
  ph1 <- ang(g, g1); e <- g1 - cos(ph1) * g; e <- e / sqrt(sum(e^2))
  rot <- function(v) {
    a1 <- sum(v * g); b1 <- sum(v * e)
    v + (a1 * cos(ph1) - b1 * sin(ph1) - a1) * g + (a1 * sin(ph1) + b1 * cos(ph1) - b1) * e
  }
  tt <- sort(unique(c(tm + seq(-0.2, 0.2, length.out = 401), xs[abs(xs - tm) < 0.2])))
  tt <- tt[tt > min(xs) & tt < max(xs)]
  G <- sapply(tt, gam)
  dset <- max(vapply(seq(1, length(tt), by = 4), function(i) ang(rot(G[, i]), G[, which.max(colSums(G * rot(G[, i])))]), 0))
  cat(sprintf("%6.2f %6.3f %9.2e | %8.5f %8.5f %8.5f | %9.5f %9.5f | %9.5f %9.5f | %9.5f %9.5f | %6.2f\n", tm, r, phi,
              sp[["sl"]], a[["sl"]], sq[["sl"]], P(max(ws), wm), P(min(ws), wm), P(w, cu), P(w, cl), P(max(ws), cu),
              P(min(ws), cl), dset / ph1))
}
