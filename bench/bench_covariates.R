## CPU time of the fit and the "clr" confidence interval with 3 covariates
## against the same without covariates (diagonal Sigma: weights), at n = 1000
## and n = 10000; the ratio should stay below 1.5.
##   R_LIBS=.lib Rscript bench/bench_covariates.R [runs]
suppressPackageStartupMessages(library(tulm))
args <- commandArgs(TRUE)
runs <- if (length(args)) as.integer(args[1]) else 3L
Ctulm <- tulm:::Ctulm
quiet <- function(on) invisible(.Call(tulm:::tulm_value_quiet_setup, on))
fit_ci <- function(y, x, w, Z) {
  quiet(TRUE)
  o <- if (is.null(Z)) new(Ctulm, y, x, 1, FALSE, 1 / w) else new(Ctulm, y, x, 1, FALSE, 1 / w, Z)
  quiet(FALSE)
  .Call(tulm:::tulm_value_mle, o@.xData$.pointer)
  .Call(tulm:::tulm_value_ci, o@.xData$.pointer, 0.95, "clr")
}
cpu <- function(expr) {
  t <- proc.time()
  force(expr)
  d <- proc.time() - t
  d[["user.self"]] + d[["sys.self"]]
}
set.seed(11)
for (n in c(1000L, 10000L)) {
  x <- sort(runif(n, 0, 10))
  w <- runif(n, 0.5, 2)
  Z <- cbind(0.2 * x + rnorm(n), rep(0:1, length.out = n), rnorm(n))
  y <- 1 + 0.5 * pmax(x - 6, 0) - 0.2 * pmin(x - 6, 0) + drop(Z %*% c(0.7, -0.4, 0.3)) + rnorm(n) / sqrt(w)
  y0 <- y - drop(Z %*% c(0.7, -0.4, 0.3))
  t0 <- t1 <- numeric(runs)
  for (r in seq_len(runs)) {
    t0[r] <- cpu(fit_ci(y0, x, w, NULL))
    t1[r] <- cpu(fit_ci(y, x, w, Z))
  }
  cat(sprintf("n = %5d: without covariates %.3f s, with 3 covariates %.3f s (medians of %d); ratio %.2f\n",
              n, median(t0), median(t1), runs, median(t1) / median(t0)))
}
