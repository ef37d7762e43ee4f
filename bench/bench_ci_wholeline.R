## Cost of a "clr" set that is the whole line against one with a real change
## at the same n, as ratios to segmented (segmented(lm(y ~ x), seg.Z = ~x) +
## confint on the same data, measured in the same run), and the growth of
## each with n (exponent of the power law between consecutive sizes).
##   whole line:   x <- runif(n, 0, 10); y <- rnorm(n)   (model 1, pure noise)
##   real change:  y <- 1 + 0.3 x + 0.8 max(x - 4, 0) + rnorm(n)
## Only confint() is timed for tulm (the fit is made before).
## Run: R_LIBS=.lib Rscript bench/bench_ci_wholeline.R [sizes, default 1000 3000 6000]
suppressPackageStartupMessages({
  library(tulm)
  library(segmented)
})
ns <- as.integer(commandArgs(trailingOnly = TRUE))
if (!length(ns)) ns <- c(1000L, 3000L, 6000L)
elapsed <- function(expr) system.time(expr)[["elapsed"]]
best_of <- function(r, f) min(vapply(seq_len(r), function(i) elapsed(f()), 0))
data_of <- function(n, kind) {
  set.seed(n)
  x <- runif(n, 0, 10)
  y <- if (kind == "whole line") rnorm(n) else 1 + 0.3 * x + 0.8 * pmax(x - 4, 0) + rnorm(n)
  data.frame(x = x, y = y)
}
res <- list()
cat(sprintf("%6s  %-12s %9s %9s %9s  %s\n", "n", "set", "tulm s", "seg s", "ratio", "set found"))
for (n in ns) for (kind in c("whole line", "real change")) {
  d <- data_of(n, kind)
  f <- suppressWarnings(tulm(y ~ x, d))
  tt <- best_of(if (n <= 3000) 3 else 1, function() ci <<- confint(f))
  ts <- best_of(3, function() confint(segmented(lm(y ~ x, data = d), seg.Z = ~x)))
  res[[paste(kind, n)]] <- c(n = n, t = tt, s = ts)
  cat(sprintf("%6d  %-12s %9.3f %9.3f %9.2f  %s\n", n, kind, tt, ts, tt / ts,
              paste(sprintf("[%.4g, %.4g]", ci[, 1], ci[, 2]), collapse = " ")))
}
for (kind in c("whole line", "real change")) {
  r <- do.call(rbind, res[grep(kind, names(res), fixed = TRUE)])
  if (nrow(r) > 1) for (i in 2:nrow(r))
    cat(sprintf("%-12s exponent %d -> %d: %.2f\n", kind, r[i - 1, "n"], r[i, "n"],
                log(r[i, "t"] / r[i - 1, "t"]) / log(r[i, "n"] / r[i - 1, "n"])))
}
w <- do.call(rbind, res[grep("whole line", names(res), fixed = TRUE)])
c2 <- do.call(rbind, res[grep("real change", names(res), fixed = TRUE)])
cat(sprintf("whole line over real change, n = %s: %s\n", paste(ns, collapse = ", "),
            paste(sprintf("%.2f", w[, "t"] / c2[, "t"]), collapse = ", ")))
