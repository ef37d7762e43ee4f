# Cost of the theta-only "clr" SL as n grows: weighted data, x uniform on
# [0, 10], the broken line (model 2).  For each n:
#   - ms per SL of the walk by runs of intervals over tables filled as the
#     walk reads them ("runs") and of the interval-by-interval walk over
#     tables filled in full ("per-interval", the walk as it was), on the same
#     theta0 (points across the clr interval and around it), and the largest
#     difference of the two SLs against max(1e-8, 1e-6 SL);
#   - the whole clr interval through the probe (its SL count, which is the
#     interval search's, and ms per SL);
#   - fit + confint(method = "clr") through the front end against segmented
#     (segmented(lm(y ~ x, weights = w), seg.Z = ~x) + confint) on the same
#     data in the same run, as a ratio.
# Usage: Rscript bench/bench_sl_scale.R [n ...]   (tulm installed or R_LIBS set)
suppressPackageStartupMessages({ library(tulm); library(segmented) })
ns <- as.numeric(commandArgs(TRUE))
if (!length(ns)) ns <- c(1e4, 1e5, 1e6)
cpu <- function(e) { t <- system.time(e); t[["user.self"]] + t[["sys.self"]] }

make_data <- function(n) {
  set.seed(1)
  x <- sort(runif(n, 0, 10)); w <- runif(n, 0.5, 2)
  data.frame(x = x, y = 1 + 0.5 * pmax(x - 6, 0) + rnorm(n) / sqrt(w), w = w)
}

cat(sprintf("%8s %9s %9s %7s %9s %7s %9s %9s %9s %9s %7s\n", "n", "ms runs", "ms per-i", "speed", "max d/tol",
            "CI SLs", "CI ms/SL", "fit+CI s", "segm. s", "ratio", ""))
for (n in ns) {
  d <- make_data(n)
  p <- NULL
  suppressWarnings(invisible(capture.output(p <- new(tulm:::CtulmProbe, d$y, d$x, 2L, FALSE, 1 / d$w,
                                                     matrix(0, n, 0)))))
  tci <- cpu(e <- p$run("ci", c(0, 0.2)))
  nsl <- p$run("ci_nsl", numeric())
  h <- diff(range(e))
  th <- seq(min(e) - 0.5 * h, max(e) + 0.5 * h, length.out = 40)
  sls <- function(runs) {
    p$run("set_geo_runs", runs)
    v <- NULL
    t <- cpu(v <- vapply(th, function(u) p$run("sl", c(u, 0)), 0))
    list(v = v, ms = 1000 * t / length(th))
  }
  a <- sls(1); b <- sls(0); p$run("set_geo_runs", 1)
  dt <- max(abs(a$v - b$v) / pmax(1e-8, 1e-6 * b$v))
  tf <- cpu(suppressWarnings({
    f <- tulm(y ~ x, d, weights = w)
    ci <- confint(f, method = "clr")
  }))
  ts <- cpu({
    s <- segmented(lm(y ~ x, data = d, weights = w), seg.Z = ~x)
    cs <- confint(s)
  })
  cat(sprintf("%8.0f %9.3f %9.3f %6.1fx %9.2g %7.0f %9.3f %9.2f %9.2f %9.2f\n", n, a$ms, b$ms, b$ms / a$ms, dt,
              nsl, 1000 * tci / nsl, tf, ts, tf / ts))
}
