# Timing of the joint hypothesis and the joint region: one joint "clr" SL,
# cr(0.95) and cr(0.95, "af"), for n = 20, 50, 200 on x spread over [0, 20]
# (so that the number of region rows stays comparable).  Rows whose method
# is not available in this build are skipped with a message.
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
    msg <- conditionMessage(e)
    if (grepl("not built yet", msg)) "   skipped" else paste("   error:", msg)
  })
  r
}

cat(sprintf("%6s %16s %16s %16s %16s\n", "n", "joint clr SL (s)", "cr(0.95) (s)", "cr(0.95,af) (s)", "af rows only (s)"))
skipped <- FALSE
for (n in c(20, 50, 200)) {
  pr <- make_problem(n)
  o <- quiet_new(pr)
  t1 <- timed(o$sl(9.5, 2, "clr", 0.001, FALSE))
  t2 <- timed(o$cr(0.95))
  t3 <- timed(o$cr(0.95, "af"))
  # the region rows alone (alpha slices over the whole data range), by "af"
  p <- NULL
  invisible(capture.output(p <- new(tulm:::CtulmProbe, pr$y, pr$x, 1L, FALSE, diag(n))))
  t4 <- timed(p$run("cr_region", c(2, 0.2, 0, min(pr$x) - 1, max(pr$x) + 1)))
  if (any(grepl("skipped", c(t1, t2, t3)))) skipped <- TRUE
  cat(sprintf("%6d %16s %16s %16s %16s\n", n, t1, t2, t3, t4))
}
if (skipped) cat("skipped: the 'clr' engine or the confidence interval for theta is not built in this tree\n")
