## How close may neighbouring x values come before the results suffer?
##
## Designs of n = 30 with one pair of neighbours at a gap g (relative to the
## range of x), the pair placed at the change-point, inside the data away
## from it, or at either end; models 1, 2, -2, and 1 with known variance. For each
## gap the fit is checked against a brute-force scan of least-squares fits
## over theta, the approximate-F SLs against the F formula on the scan's
## residual sums of squares, the fast "clr" SLs against the reference path of
## the same engine, the fast "clr" interval against the dense-lattice search,
## and the "clr" SL at the estimate (which must not be small). The worst
## error of each kind is printed per gap.
##
##   R_LIBS=.lib Rscript bench/study_close_x.R
##
## The package ties values closer than 1e-13 of the range (diagonal Sigma),
## so gaps from that up are its own computations.  On the development
## machine, with the intervals' forms kept about their own ends, every check
## held for gaps from 1e-7 down to 3e-14 wherever the pair sat (3 seeds):
## the fit to 2e-13 of the RSS, fast "clr" SLs within 1.3e-8 of the
## reference, the interval ends the same, SL 1 at the estimate.  The "af" SLs
## met the F formula to 1e-12, except by up to 6.3e-6 where th0 lies inside
## a pair at the change-point or (model -2) at the left end, where the
## formula's own residual sums from lm.fit meet a near-singular design.
## With the forms about one centre a pair at an end of the data gave SL
## errors from 1e-6 and the fit collapsed onto it from 1e-7.
suppressPackageStartupMessages(library(tulm))
M_GEO <- 0; M_AF <- 2

design_at <- function(x, th, model)
  switch(as.character(model), "1" = cbind(1, pmin(x - th, 0), pmax(x - th, 0)),
         "2" = cbind(1, pmax(x - th, 0)), "-2" = cbind(1, pmin(x - th, 0)))
rss_at <- function(y, x, th, model = 1) sum(stats::lm.fit(design_at(x, th, model), y)$residuals^2)
## global least-squares fit over theta: a fine grid, then the minimum inside
## each data interval around the best grid points
scan_fit <- function(y, x, model) {
  ux <- sort(unique(x))
  best <- c(theta = NA, rss = Inf)
  for (i in 1:(length(ux) - 1)) {
    o <- stats::optimize(function(t) rss_at(y, x, t, model), c(ux[i], ux[i + 1]),
                         tol = 1e-14 * diff(range(x)))
    for (t in c(ux[i], ux[i + 1], o$minimum)) {
      r <- rss_at(y, x, t, model)
      if (r < best[["rss"]]) best <- c(theta = t, rss = r)
    }
  }
  best
}
probe <- function(y, x, model, vk) {
  p <- NULL
  suppressWarnings(invisible(capture.output(
    p <- new(tulm:::CtulmProbe, y, x, as.integer(model), vk, diag(length(x))))))
  p
}
one <- function(g, where, seed, model, vk) {
  set.seed(seed)
  n <- 30
  x <- sort(c(0, 10, runif(n - 3, 0, 10)))
  th_true <- 6
  k <- switch(where, change = which.min(abs(x - th_true)), inside = 8L, left = 1L, right = n - 1L)
  x <- if (where == "right") sort(c(x, x[n - 1] - g * 10)) else sort(c(x, x[k] + g * 10))
  if (where == "right") k <- n - 1L
  sd <- if (vk) 1 else 0.5
  y <- 1 + 3 * sd * ((model != 2) * 0.2 * pmin(x - th_true, 0) +
                     (model != -2) * 1.5 * pmax(x - th_true, 0)) + rnorm(length(x), sd = sd)
  d <- data.frame(x = x, y = y)
  err <- c(fit = NA, af = NA, clr = NA, ci = NA, sl_hat = NA, error = 0)
  r <- tryCatch({
    d$w <- 1
    f <- suppressWarnings(if (vk) tulm(y ~ x, d, model = model, variance.known = TRUE, weights = w)
                          else tulm(y ~ x, d, model = model))
    s <- scan_fit(y, x, model)
    err[["fit"]] <- abs(deviance(f) - s[["rss"]]) / s[["rss"]]
    th0 <- sort(c(seq(0.5, 9.5, length.out = 9), x[k] + g * 10 * c(0.25, 0.5, 0.75),
                  x[k + 1] + c(-1, 1) * 1e-3))
    ## inside the data: at its ends the SL of "no change" follows its own rule
    th0 <- th0[th0 > min(x) & th0 < max(x)]
    af <- tulm_sl(f, th0, method = "af")
    nd <- f$df.residual
    af_ref <- vapply(th0, function(t) {
      dr <- max(rss_at(y, x, t, model) - s[["rss"]], 0)
      if (vk) stats::pchisq(dr, 1, lower.tail = FALSE)
      else stats::pf(dr / (s[["rss"]] / nd), 1, nd, lower.tail = FALSE)
    }, 0)
    err[["af"]] <- max(abs(af - af_ref))
    p <- probe(y, x, model, vk)
    p$run("set_fast", 1)
    c1 <- vapply(th0, function(t) p$run("sl", c(t, M_GEO)), 0)
    p$run("set_fast", 0)
    c0 <- vapply(th0, function(t) p$run("sl", c(t, M_GEO)), 0)
    err[["clr"]] <- max(abs(c1 - c0) / pmax(c0, 1e-3))
    err[["sl_hat"]] <- tulm_sl(f, f$coefficients[["theta"]])
    p$run("set_fast", 1)
    p$run("set_SL", 0.05)
    p$run("set_ci_dense", 1)
    cd <- p$run("ci", c(M_GEO, 0.2))
    p$run("set_ci_dense", 0)
    cs <- p$run("ci", c(M_GEO, 0.2))
    err[["ci"]] <- if (length(cd) != length(cs)) Inf else max(abs(cd - cs)) / 10
    err
  }, error = function(e) {
    err[["error"]] <- 1
    err
  })
  r
}

## TULM_GAPS="2e-6,5e-6" and TULM_WHERE="right" narrow the study
gaps <- as.numeric(strsplit(Sys.getenv("TULM_GAPS", paste(10^-(3:13), collapse = ",")), ",")[[1]])
wheres <- strsplit(Sys.getenv("TULM_WHERE", "change,inside,left,right"), ",")[[1]]
seeds <- seq_len(as.integer(Sys.getenv("TULM_SEEDS", "6")))
runs <- list(c(1, 0), c(2, 0), c(-2, 0), c(1, 1))
cat(sprintf("%6s %3s %8s %8s %10s %10s %10s %10s %10s %6s\n", "model", "vk", "gap", "where", "fit",
            "af", "clr", "ci", "min SL(hat)", "errors"))
for (rn in runs) for (g in gaps) for (where in wheres) {
  rs <- sapply(seeds, function(s) one(g, where, s, rn[1], rn[2] == 1))
  cat(sprintf("%6d %3d %8.0e %8s %10.2e %10.2e %10.2e %10.2e %10.3f %6d\n", rn[1], rn[2], g, where,
              max(rs["fit", ], na.rm = TRUE), max(rs["af", ], na.rm = TRUE),
              max(rs["clr", ], na.rm = TRUE), max(rs["ci", ], na.rm = TRUE),
              min(rs["sl_hat", ], na.rm = TRUE), as.integer(sum(rs["error", ]))))
}
