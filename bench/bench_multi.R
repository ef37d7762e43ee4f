## Many responses on one design: tulm(Y ~ x) with K columns at n = 50, the
## fit alone and the fit with "clr" (or "af") confidence intervals, under the
## sequential plan and under multisession with 4 workers, as responses per second and as
## ratios to a plain loop of single tulm() calls (timed on a subset of the
## columns and scaled). Not a test.
##   R_LIBS=<lib> Rscript bench/bench_multi.R
##   TULM_BENCH_K=1000 R_LIBS=<lib> Rscript bench/bench_multi.R   (fewer columns)
##   TULM_BENCH_METHOD=af R_LIBS=<lib> Rscript bench/bench_multi.R (the "af" intervals)
suppressPackageStartupMessages({
  library(tulm)
  library(future)
})

K <- as.integer(Sys.getenv("TULM_BENCH_K", "10000"))
L <- min(K, as.integer(Sys.getenv("TULM_BENCH_LOOP", "40")))   # columns of the loop
workers <- 4L
n <- 50L
method <- Sys.getenv("TULM_BENCH_METHOD", "clr")

set.seed(1)
x <- seq(0, 10, length.out = n)
th <- runif(K, 2, 8)
Y <- sapply(th, function(t) 1 + 0.5 * pmax(x - t, 0) + rnorm(n, sd = 0.3))
colnames(Y) <- sprintf("r%05d", seq_len(K))
d <- data.frame(x = x)
d$Y <- Y

elapsed <- function(expr) system.time(expr)[["elapsed"]]

## the loop: one tulm() (and one confint()) per column
loop_fit <- loop_ci <- 0
ci_loop <- vector("list", L)
for (j in seq_len(L)) {
  d$y <- Y[, j]
  loop_fit <- loop_fit + elapsed(f <- tulm(y ~ x, d))
  loop_ci <- loop_ci + elapsed(ci_loop[[j]] <- confint(f, method = method))
}
rate_loop_fit <- L / loop_fit
rate_loop_ci <- L / (loop_fit + loop_ci)

run <- function() {
  t_fit <- elapsed(fm <- tulm(Y ~ x, d))
  t_ci <- elapsed(ci <- confint(fm, method = method))
  list(fit = K / t_fit, ci = K / (t_fit + t_ci), ends = ci)
}
plan(sequential)
seq_r <- run()
plan(multisession, workers = workers)
invisible(tulm(Y[, 1:8] ~ x, d))   # start the workers outside the timing
par_r <- run()
plan(sequential)

## the same intervals from every route
same <- identical(seq_r$ends, par_r$ends) &&
  isTRUE(all.equal(unname(do.call(rbind, ci_loop)),
                   unname(as.matrix(seq_r$ends[seq_r$ends$response %in% colnames(Y)[seq_len(L)],
                                               c("lower", "upper")])), tolerance = 1e-8))

cat(sprintf("%d responses at n = %d (loop timed on %d columns and scaled); %d cores\n",
            K, n, L, parallel::detectCores()))
cat(sprintf("%-32s %14s %9s %20s %9s\n", "", "fit (resp/s)", "vs loop", sprintf("fit + %s CI (resp/s)", method),
            "vs loop"))
row <- function(label, f, c)
  cat(sprintf("%-32s %14.1f %8.2fx %20.2f %8.2fx\n", label, f, f / rate_loop_fit, c, c / rate_loop_ci))
row("loop of single tulm() calls", rate_loop_fit, rate_loop_ci)
row("tulm(Y ~ x), sequential", seq_r$fit, seq_r$ci)
row(sprintf("tulm(Y ~ x), multisession %d", workers), par_r$fit, par_r$ci)
cat(sprintf("multisession %d vs sequential: fit %.2fx, fit + %s CI %.2fx\n", workers,
            par_r$fit / seq_r$fit, method, par_r$ci / seq_r$ci))
cat(sprintf("intervals identical across plans and equal to the loop's: %s\n", same))
