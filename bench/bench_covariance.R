# Fit and interval with a non-trivial covariance, n = 1000: weights (the
# diagonal closed forms) and an AR(1) matrix (the Cholesky whitening and the
# dense Gram tables), against segmented's fit of the same data in the same run.
# Usage: Rscript bench/bench_covariance.R [reps]   (with tulm installed or R_LIBS set)
suppressPackageStartupMessages({
  library(tulm)
  library(segmented)
})
args <- commandArgs(trailingOnly = TRUE)
reps <- if (length(args)) as.integer(args[1]) else 3L
n <- 1000
set.seed(7)
x <- seq(0, 10, length.out = n)
w <- runif(n, 0.5, 2)
e <- as.numeric(stats::filter(rnorm(n, sd = 0.3), 0.5, method = "recursive"))
d <- data.frame(x = x, yw = 1 + 0.2 * x + 0.8 * pmax(x - 6, 0) + rnorm(n, sd = 0.3) / sqrt(w),
                ya = 1 + 0.2 * x + 0.8 * pmax(x - 6, 0) + e, w = w)
S <- 0.5^abs(outer(1:n, 1:n, "-")) / (1 - 0.25)
best <- function(f) min(replicate(reps, system.time(f())[["elapsed"]]))
seg_w <- best(function() segmented(lm(yw ~ x, data = d, weights = w), seg.Z = ~x, psi = 5))
seg_a <- best(function() segmented(lm(ya ~ x, data = d), seg.Z = ~x, psi = 5))
t_w <- best(function() confint(tulm(yw ~ x, data = d, weights = w)))
t_a <- best(function() confint(tulm(ya ~ x, data = d, Sigma = S)))
cat(sprintf("%-28s %10s %14s %8s\n", "case (n = 1000)", "tulm (s)", "segmented (s)", "ratio"))
cat(sprintf("%-28s %10.3f %14.3f %8.1f\n", "weights: fit + confint", t_w, seg_w, t_w / seg_w))
cat(sprintf("%-28s %10.3f %14.3f %8.1f\n", "AR(1) Sigma: fit + confint", t_a, seg_a, t_a / seg_a))
