## Speed of the "clr" engines against segmented, measured in the same run:
## every figure is a ratio to segmented(lm(y ~ x), seg.Z = ~x) + confint on the
## same data (the machine is shared; only the ratios mean something).
##   1. n = 1000, iid: tulm() + confint(method = "clr")
##   2. growth of that time with n (exponent of the power law between sizes)
##   5. "clr" joint region at n = 30, increment 0.1
##   6. "mc": time of one draw at n = 200 over one draw at n = 25; with weights
##      (diagonal path) at n = 25, 200 and 5000
## plus the speed-up of the fast paths over the reference path (probe switch).
## Run: R_LIBS=.lib Rscript bench/bench_speed.R [sizes for item 2, default 1000 2000 4000]
suppressPackageStartupMessages({
  library(tulm)
  library(segmented)
})

make_data <- function(n, seed = n) {
  set.seed(seed)
  x <- seq(0, 10, length.out = n)
  data.frame(x = x, y = 1 + 0.3 * x + 0.8 * pmax(x - 4, 0) + rnorm(n))
}
elapsed <- function(expr) system.time(expr)[["elapsed"]]
# best of r runs: the least disturbed one
best_of <- function(r, f) min(vapply(seq_len(r), function(i) elapsed(f()), 0))

t_seg <- function(d) best_of(5, function() {
  fit <- segmented(lm(y ~ x, data = d), seg.Z = ~x)
  confint(fit)
})
# best of 3: the same treatment as segmented's best of 5, at a cost that
# keeps the larger sizes affordable
t_tulm <- function(d) best_of(3, function() invisible(capture.output(suppressWarnings({
  fit <- tulm(y ~ x, data = d)
  confint(fit, method = "clr")
}))))

ns <- as.integer(commandArgs(trailingOnly = TRUE))
if (!length(ns)) ns <- c(1000L, 2000L, 4000L)
ns <- sort(unique(c(ns, 1000L)))
tt <- ss <- numeric(length(ns))
for (i in seq_along(ns)) {
  d <- make_data(ns[i])
  ss[i] <- t_seg(d); tt[i] <- t_tulm(d)
}
i1 <- match(1000L, ns)
cat("item 1: n = 1000, iid, fit + clr CI\n")
cat(sprintf("  segmented %.3f s   tulm %.3f s   ratio %.1f (target <= 2)\n", ss[i1], tt[i1], tt[i1] / ss[i1]))
cat("item 2: growth of fit + clr CI with n\n")
for (i in seq_along(ns)) cat(sprintf("  n = %5d   ratio to segmented %7.1f\n", ns[i], tt[i] / ss[i]))
for (i in seq_along(ns)[-1])
  cat(sprintf("  exponent %d -> %d: %.2f (target <= 1.5)\n", ns[i - 1], ns[i],
              log(tt[i] / tt[i - 1]) / log(ns[i] / ns[i - 1])))
k <- length(ns)
if (k > 2)
  cat(sprintf("  exponent %d -> %d: %.2f (target <= 1.5)\n", ns[1], ns[k], log(tt[k] / tt[1]) / log(ns[k] / ns[1])))

cat("item 5: clr joint region, n = 30, increment 0.1\n")
d <- make_data(30, seed = 2)
s <- t_seg(d)
t <- elapsed(invisible(capture.output({
  fit <- tulm(y ~ x, data = d)
  tulm_region(fit, method = "clr", increment = 0.1)
})))
cat(sprintf("  ratio to segmented %.1f (target <= 10)\n", t / s))
# the same region on the probe: joint SLs integrated (theta range, slice
# centres and ends) and the time of the fast searches against the reference
# path (probe switch), at n = 30 and, for the reference, at n = 12
region_probe <- function(d, fast, inc) {
  p <- NULL
  invisible(capture.output(p <- new(tulm:::CtulmProbe, d$y, d$x, 1L, FALSE, rep(1, nrow(d)))))
  p$run("set_fast", as.numeric(fast))
  tt <- elapsed(r <- p$run("cr", c(0, inc)))
  list(time = tt, nsl = p$get("geo2_nsl"), rows = r)
}
f30 <- region_probe(d, TRUE, 0.1)
cat(sprintf("  n = 30: %d rows, %d joint SLs integrated (%.1f a row)\n", nrow(f30$rows), as.integer(f30$nsl),
            f30$nsl / nrow(f30$rows)))
d12 <- make_data(12, seed = 2)
f12 <- region_probe(d12, TRUE, 0.5); r12 <- region_probe(d12, FALSE, 0.5)
cat(sprintf("  n = 12, increment 0.5: reference / fast time %.1f, joint SLs %d / %d, rows equal: %s\n",
            r12$time / f12$time, as.integer(r12$nsl), as.integer(f12$nsl),
            isTRUE(all.equal(r12$rows, f12$rows, tolerance = 1e-6))))

cat("item 6: mc, cost of a draw at n = 200 over n = 25 (2e6 draws each)\n")
draw_time <- function(n) {
  d <- make_data(n)
  o <- NULL
  invisible(capture.output(o <- new(Ctulm, d$y, d$x, 1L, FALSE, diag(n))))
  set.seed(1)
  elapsed(invisible(capture.output(o$sl(4.6, "mc", 1, FALSE)))) / 2e6
}
a <- draw_time(25); b <- draw_time(200)
d <- make_data(200); s <- t_seg(d)
cat(sprintf("  per draw: n = 25 %.2e s, n = 200 %.2e s; ratio %.1f (target <= 10)\n", a, b, b / a))
cat(sprintf("  2e6 draws at n = 200 over segmented at n = 200: %.0f\n", 2e6 * b / s))

cat("item 6, weights: mc draw cost on the diagonal path, n = 25, 200, 5000, as ratios\n")
# the probe caps the draws (the engine's own stop rule makes 2e6); the
# reference draws in the M coordinates are timed where their n x n tables fit
draw_time_w <- function(n, N, fast = TRUE) {
  d <- make_data(n)
  set.seed(n + 1); w <- runif(n, 0.5, 2)
  p <- NULL
  invisible(capture.output(p <- suppressWarnings(new(tulm:::CtulmProbe, d$y, d$x, 1L, FALSE, w))))
  p$run("set_fast", as.numeric(fast))
  p$run("set_mc_cap", N)
  set.seed(1)
  elapsed(invisible(capture.output(p$run("sl", c(4.6, 4))))) / N
}
nw <- c(25L, 200L, 5000L)
Nw <- c(4e5, 4e5, 2e4)
fw <- mapply(draw_time_w, nw, Nw)
rw <- mapply(draw_time_w, nw[1:2], Nw[1:2], MoreArgs = list(fast = FALSE))
for (i in seq_along(nw))
  cat(sprintf("  n = %5d   per draw over n = 25: %7.1f   per draw and observation over n = 25: %5.2f%s\n",
              nw[i], fw[i] / fw[1], (fw[i] / nw[i]) / (fw[1] / nw[1]),
              if (i <= length(rw)) sprintf("   reference / fast %.1f", rw[i] / fw[i]) else ""))
cat(sprintf("  2e6 draws at n = 5000 over segmented at n = 5000: %.0f\n", 2e6 * fw[3] / t_seg(make_data(5000))))

cat("fast paths over the reference path (probe switch), clr CI\n")
for (n in c(100L, 200L)) {
  d <- make_data(n)
  p <- NULL
  invisible(capture.output(p <- new(tulm:::CtulmProbe, d$y, d$x, 1L, FALSE, diag(n))))
  p$run("set_fast", 0); r <- elapsed(p$run("ci", c(0, 0.2)))
  p$run("set_fast", 1); f <- elapsed(p$run("ci", c(0, 0.2)))
  cat(sprintf("  n = %4d   reference / fast = %.1f   fast over segmented %.1f\n", n, r / f, f / t_seg(d)))
}
