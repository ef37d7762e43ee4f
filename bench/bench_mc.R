## Draws per second of the Monte-Carlo SL ("mc") for a few problem sizes.
## Each run makes 2 000 000 draws (acc = 1 stops at the second checkpoint).
## Run: R_LIBS=.lib Rscript bench/bench_mc.R
suppressPackageStartupMessages(library(tulm))

make <- function(n, model, vk = FALSE) {
  set.seed(n)
  x <- seq_len(n)
  th <- n / 2
  y <- 1 + 0.5 * pmin(x - th, 0) - 0.3 * pmax(x - th, 0) + rnorm(n, sd = 0.5)
  obj <- NULL
  invisible(capture.output(obj <- new(Ctulm, y, x, as.integer(model), vk, diag(n))))
  list(o = obj, th0 = th + 1.3, a0 = 1)
}

cat(sprintf("%6s %6s %8s %12s %14s\n", "n", "model", "joint", "seconds", "draws/sec"))
for (n in c(12, 20, 50, 100)) {
  for (model in c(1L, 2L, 3L)) {
    pr <- make(n, model)
    for (joint in c(FALSE, if (model != 3L) TRUE)) {
      set.seed(1)
      t <- system.time(invisible(capture.output(
        if (joint) pr$o$sl(pr$th0, pr$a0, "mc", 1, FALSE) else pr$o$sl(pr$th0, "mc", 1, FALSE))))[["elapsed"]]
      cat(sprintf("%6d %6d %8s %12.3f %14.0f\n", n, model, joint, t, 2e6 / t))
    }
  }
}
