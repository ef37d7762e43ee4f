## The "clr" interval search that puts lattice probes only into the gaps where
## the SL can cross the critical level, against the dense lattice in every gap
## (probe switch "set_ci_dense"), on the same object in the same run: SL
## evaluations per n, time ratio dense / sparse, and the largest difference of
## the ends relative to the range of x (model 1, iid, x equally spaced on
## [0, 10]), and the gaps the sparse search settled without SLs (shown
## outside by the bound on the SL) or by halving instead of the lattice.
## Run: R_LIBS=.lib Rscript bench/bench_ci_sparse.R [n ...]
suppressPackageStartupMessages(library(tulm))

ns <- as.integer(commandArgs(trailingOnly = TRUE))
if (!length(ns)) ns <- c(100L, 200L, 400L)
cat(sprintf("%6s  %12s  %12s  %12s  %10s  %10s  %8s\n", "n", "dense SL/n", "sparse SL/n", "dense/sparse", "max diff",
            "no-SL gaps", "halved"))
for (n in ns) {
  set.seed(n)
  x <- seq(0, 10, length.out = n)
  y <- 1 + 0.3 * x + 0.8 * pmax(x - 4, 0) + rnorm(n)
  p <- NULL
  invisible(capture.output(p <- new(tulm:::CtulmProbe, y, x, 1L, FALSE, diag(n))))
  run <- function(dense) {
    p$run("set_ci_dense", dense)
    t <- system.time(e <- p$run("ci", c(0, 0.2)))[["elapsed"]]
    list(t = t, e = e, nsl = p$run("ci_nsl", numeric()), cert = p$run("ci_certified", numeric()),
         ref = p$run("ci_refined", numeric()))
  }
  d <- run(1); s <- run(0)
  diff <- if (length(d$e) == length(s$e)) max(abs(d$e - s$e)) / 10 else NA
  cat(sprintf("%6d  %12.1f  %12.1f  %12.1f  %10.1e  %10d  %8d\n", n, d$nsl / n, s$nsl / n, d$t / s$t, diff,
              as.integer(s$cert), as.integer(s$ref)))
}
