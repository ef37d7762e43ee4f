# Timing of the joint hypothesis and the joint region: one joint "clr" SL,
# cr(0.95) and cr(0.95, "af"), for n = 20, 50, 200 on x spread over [0, 20]
# (so that the number of region rows stays comparable).
suppressPackageStartupMessages(library(tulm))

make_problem <- function(n) {
  set.seed(n)
  x <- seq(0, 20, length.out = n)
  y <- 2 + 0.4 * pmin(x - 9, 0) - 0.3 * pmax(x - 9, 0) + rnorm(n, sd = 0.6)
  list(x = x, y = y)
}
quiet_new <- function(pr) {
  o <- NULL
  invisible(capture.output(o <- new(Ctulm, pr$y, pr$x, 1L, FALSE, diag(length(pr$x)))))
  o
}
timed <- function(expr) {
  t0 <- proc.time()[["elapsed"]]
  r <- tryCatch({
    invisible(capture.output(force(expr)))
    sprintf("%10.3f", proc.time()[["elapsed"]] - t0)
  }, error = function(e) {
    paste("   error:", conditionMessage(e))
  })
  r
}

cat(sprintf("%6s %16s %16s %16s %16s\n", "n", "joint clr SL (s)", "cr(0.95) (s)", "cr(0.95,af) (s)", "af rows only (s)"))
for (n in c(20, 50, 200)) {
  pr <- make_problem(n)
  o <- quiet_new(pr)
  t1 <- timed(o$sl(9.5, 2, "clr", 0.001, FALSE))
  # the clr region at n = 200 takes tens of minutes: only with TULM_BENCH_FULL set
  t2 <- if (n < 200 || nzchar(Sys.getenv("TULM_BENCH_FULL"))) timed(o$cr(0.95)) else "  (FULL)"
  t3 <- timed(o$cr(0.95, "af"))
  # the region rows alone (alpha slices over the whole data range), by "af"
  p <- NULL
  invisible(capture.output(p <- new(tulm:::CtulmProbe, pr$y, pr$x, 1L, FALSE, diag(n))))
  t4 <- timed(p$run("cr_region", c(2, 0.2, 0, min(pr$x) - 1, max(pr$x) + 1)))
  cat(sprintf("%6d %16s %16s %16s %16s\n", n, t1, t2, t3, t4))
}
