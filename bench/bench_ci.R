# Time and number of SL evaluations of the 95% confidence interval for theta,
# by "clr" and by "af", for growing n (broken line, iid errors, model 1, x
# equally spaced on [0, 20]).  The row "grid" runs the grid search of "clr"
# with the af SL: the number of probes the "clr" search makes, at af cost.
# Run with the package installed, e.g. R_LIBS=.lib Rscript bench/bench_ci.R
# (optional arguments: the values of n, default 20 50 200 1000).
suppressPackageStartupMessages(library(tulm))

make_case <- function(n) {
  set.seed(n)
  x <- seq(0, 20, length.out = n)
  y <- 1 + 0.2 * pmin(x - 8, 0) - 0.3 * pmax(x - 8, 0) + rnorm(n, sd = 0.5)
  list(x = x, y = y)
}

probe <- function(cs) {
  p <- NULL
  invisible(capture.output(p <- new(tulm:::CtulmProbe, cs$y, cs$x, 1L, FALSE, diag(length(cs$x)))))
  p
}

run_one <- function(p, m) {
  p$run("set_SL", 0.05)
  t0 <- proc.time()[["elapsed"]]
  e <- switch(m, clr = p$run("ci", c(0, 0.2)), af = p$run("ci", c(2, 0.2)),
              grid = p$run("ci_geo", c(2, 0.2)))
  list(time = proc.time()[["elapsed"]] - t0, nsl = p$run("ci_nsl", numeric()), ends = e)
}

cat(sprintf("%6s  %-4s  %9s  %8s  %s\n", "n", "meth", "time [s]", "SL evals", "interval"))
ns <- as.integer(commandArgs(trailingOnly = TRUE))
if (!length(ns)) ns <- c(20L, 50L, 200L, 1000L)
for (n in ns) {
  cs <- make_case(n)
  p <- probe(cs)
  for (m in c("clr", "af", "grid")) {
    r <- run_one(p, m)
    ends <- paste(sprintf("[%.4f, %.4f]", r$ends[c(TRUE, FALSE)], r$ends[c(FALSE, TRUE)]), collapse = " ")
    cat(sprintf("%6d  %-4s  %9.3f  %8d  %s\n", n, m, r$time, as.integer(r$nsl), ends))
  }
}
