## The "clr" search on pure noise over several seeds: which sets are the whole
## line and what they cost against a real change at the same n.  The cost of a
## set is set by how close the SL comes to the critical level over long
## stretches (a span is settled only when its bounds clear the level), not by
## how much of the line is inside: a whole-line set whose SL stays well above
## the level costs a few dozen SLs, a set with holes where the SL stays just
## below it (set.seed(1000) at n = 1000: about 0.045 against 0.05) thousands.
## Columns: SLs, seconds, pieces, the share of a grid of 201 points over the
## data range whose SL lies within 0.01 of the critical SL, the SL at 2, 5, 8.
## Run: R_LIBS=.lib Rscript bench/bench_ci_noise_seeds.R [n, default 1000] [seeds, default 1000 1:6]
suppressPackageStartupMessages(library(tulm))
args <- as.integer(commandArgs(trailingOnly = TRUE))
n <- if (length(args)) args[1] else 1000L
seeds <- if (length(args) > 1) args[-1] else c(1000L, 1:6)
run <- function(x, y) {
  o <- order(x); x <- x[o]; y <- y[o]
  p <- NULL
  invisible(capture.output(p <- suppressWarnings(new(tulm:::CtulmProbe, y, x, 1L, FALSE, diag(length(x))))))
  t <- system.time(e <- p$run("ci", c(0, 0.2)))[["elapsed"]]
  f <- suppressWarnings(tulm(y ~ x, data.frame(x = x, y = y)))
  s <- tulm_sl(f, seq(min(x), max(x), length.out = 201))
  c(nsl = p$run("ci_nsl", 0), t = t, pieces = length(e) / 2, near = mean(abs(s - p$get("SL")) < 0.01),
    tulm_sl(f, c(2, 5, 8)))
}
cat(sprintf("%-12s %5s %6s %8s %6s %8s  %s\n", "data", "seed", "SLs", "seconds", "pieces", "near", "SL at 2, 5, 8"))
for (seed in seeds) {
  set.seed(seed); x <- runif(n, 0, 10); y <- rnorm(n)
  r <- run(x, y)
  cat(sprintf("%-12s %5d %6d %8.3f %6d %8.3f  %s\n", "noise", seed, as.integer(r[1]), r[2], as.integer(r[3]), r[4],
              paste(sprintf("%.3g", r[5:7]), collapse = " ")))
}
set.seed(n); x <- runif(n, 0, 10); y <- 1 + 0.3 * x + 0.8 * pmax(x - 4, 0) + rnorm(n)
r <- run(x, y)
cat(sprintf("%-12s %5d %6d %8.3f %6d %8.3f  %s\n", "real change", n, as.integer(r[1]), r[2], as.integer(r[3]), r[4],
            paste(sprintf("%.3g", r[5:7]), collapse = " ")))
