## Speed of the "clr" SL and the "clr" 95% interval for theta with the 3/7
## Gauss-Kronrod pair off, gated at its arc threshold (the default) and
## ungated, against segmented's fit with its interval for the break point on
## the same data (model 1, iid errors).  Not a test.
##   R_LIBS=<lib> Rscript bench/bench_gk7.R [n ...]   (default 50 200 1000)
suppressPackageStartupMessages({ library(tulm); library(segmented) })
time_ms <- function(f) {
  reps <- 1
  repeat {
    t <- system.time(for (i in seq_len(reps)) f())[["elapsed"]]
    if (t > 0.3 || reps >= 1e4) break
    reps <- reps * 4
  }
  1000 * t / reps
}
ns <- as.integer(commandArgs(trailingOnly = TRUE))
if (!length(ns)) ns <- c(50L, 200L, 1000L)
set <- list(off = c(0, 1), gated = c(1, 1), ungated = c(1, Inf))
cat(sprintf("%6s %-8s %10s %10s %12s %12s\n", "n", "pair", "SL [ms]", "CI [ms]", "SL/segm", "CI/segm"))
for (n in ns) {
  set.seed(n)
  x <- sort(runif(n, 0, 10)); y <- 1 + 0.2 * x + 0.6 * pmax(x - 5, 0) + rnorm(n, sd = 0.5)
  d <- data.frame(x, y)
  seg <- time_ms(function() suppressWarnings(confint(segmented(lm(y ~ x, d), ~x, psi = 4))))
  p <- NULL
  invisible(capture.output(p <- new(tulm:::CtulmProbe, y, x, 1L, FALSE, diag(n))))
  p$run("set_SL", 0.05)
  ths <- seq(4, 6, length.out = 25)
  for (s in names(set)) {
    p$run("set_gk7", set[[s]])
    sl <- time_ms(function() for (t in ths) p$run("sl", c(t, 0))) / length(ths)
    ci <- time_ms(function() p$run("ci", c(0, 0.2)))
    cat(sprintf("%6d %-8s %10.3f %10.3f %12.3f %12.3f\n", n, s, sl, ci, sl / seg, ci / seg))
  }
}
