## Timing of one "clr" and one "af" significance level, and the number of
## integrand evaluations of the "clr" SL, for growing n with identity and
## AR(1) weights.  Prints a table; not a test.
##   R_LIBS=<lib> Rscript bench/bench_sl.R
suppressPackageStartupMessages(library(tulm))

ar1 <- function(n, r) r^abs(outer(seq_len(n), seq_len(n), "-"))
quiet <- function(expr) { r <- NULL; invisible(capture.output(r <- expr)); r }

# median time in milliseconds of f(), repeated until about 0.2 s are spent
time_ms <- function(f) {
  reps <- 1
  repeat {
    t <- system.time(for (i in seq_len(reps)) f())[["elapsed"]]
    if (t > 0.2 || reps >= 1e4) break
    reps <- reps * 4
  }
  1000 * t / reps
}

set.seed(1)
cat(sprintf("%6s %6s %8s %12s %12s %10s %10s\n", "n", "Sigma", "theta0", "clr (ms)", "af (ms)", "neval", "SL clr"))
for (n in c(20, 50, 200, 1000)) {
  x <- seq(0, 10, length.out = n)
  for (kind in c("identity", "AR(1)")) {
    S <- if (kind == "identity") diag(n) else ar1(n, 0.5)
    e <- drop(t(chol(S)) %*% rnorm(n))
    y <- 1 + 0.5 * pmax(x - 6, 0) + 0.3 * e
    o <- quiet(new(Ctulm, y, x, 1L, FALSE, S))
    p <- quiet(new(tulm:::CtulmProbe, y, x, 1L, FALSE, S))
    th <- 5
    t_clr <- time_ms(function() o$sl(th, "clr", 0.001, FALSE))
    t_af <- time_ms(function() o$sl(th, "af", 0.001, FALSE))
    p$run("set_theta0", c(th, 0))
    r <- p$run("sl_geo", numeric())
    cat(sprintf("%6d %8s %8.2f %12.3f %12.3f %10d %10.4g\n", n, kind, th, t_clr, t_af, as.integer(r[3]), r[1]))
  }
}
