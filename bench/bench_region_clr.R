# Time of the "clr" joint region for (theta, alpha) and the accuracy of the
# joint "clr" SL's outer integral.
#
# The region: for n = 30, 200, 1000 (weights, x uniform, a real change), the
# "clr" region at an increment of a 40th of the width of the 95% "clr"
# interval for theta (about 60 rows), its time as a ratio to segmented's fit
# plus its confint on the same data, measured in the same run.
#
# The outer rule: a table of joint SLs (models 1, 2, -2, 3, -3; variance known and
# unknown; weights; an AR(1) Sigma; n from 10 to 200; SLs from about 1e-4 to
# 0.999): the errors of the fixed outer rule (the default) and of the
# adaptive rule at the default tolerance, against the adaptive rule at
# tolerances 1e5 times tighter, in units of max(1e-8, 1e-6 SL).
#
# Run with the package installed: R_LIBS=.lib Rscript bench/bench_region_clr.R
# (optional arguments: the values of n for the region; "none" skips it;
# "region-only" skips the outer rule's table).
suppressPackageStartupMessages({
  library(tulm)
  library(segmented)
})
options(tulm.quiet = TRUE)

region_case <- function(n) {
  set.seed(1000 + n)
  x <- runif(n, 0, 10)
  w <- runif(n, 0.5, 2)
  y <- 1 + 0.5 * pmin(x - 6, 0) - 0.4 * pmax(x - 6, 0) + rnorm(n, sd = 0.6 / sqrt(w))
  data.frame(x = x, y = y, w = w)
}
elapsed <- function(expr) {
  t0 <- proc.time()[["elapsed"]]
  force(expr)
  proc.time()[["elapsed"]] - t0
}
# the best of k runs
best_of <- function(k, f) min(vapply(seq_len(k), function(i) elapsed(f()), 0))

args <- commandArgs(trailingOnly = TRUE)
nargs <- setdiff(args, "region-only")
ns <- if (length(nargs)) suppressWarnings(as.integer(nargs)) else c(30L, 200L, 1000L)
ns <- ns[!is.na(ns)]
if (length(ns)) {
  cat("clr region (about 60 rows) against segmented + confint, same data, same run\n")
  cat(sprintf("%6s %6s %10s %12s %8s\n", "n", "rows", "region [s]", "segmented [s]", "ratio"))
  for (n in ns) {
    dat <- region_case(n)
    fit <- tulm(y ~ x, data = dat, weights = w)
    ci <- confint(fit)
    inc <- (ci[1, 2] - ci[1, 1]) / 40
    reg <- NULL
    t_reg <- elapsed(reg <- tulm_region(fit, increment = inc))
    t_seg <- best_of(5, function() {
      s <- segmented(lm(y ~ x, data = dat, weights = w), seg.Z = ~x)
      confint(s)
    })
    cat(sprintf("%6d %6d %10.3f %12.4f %8.1f\n", n, nrow(reg), t_reg, t_seg, t_reg / t_seg))
  }
}

## ---- the joint SL's outer rule against its converged limit ----

new_probe <- function(cs) {
  p <- NULL
  invisible(capture.output(p <- new(tulm:::CtulmProbe, cs$y, cs$x, as.integer(cs$model), cs$vk, cs$Sigma)))
  p
}
ar1 <- function(n, r) r^abs(outer(seq_len(n), seq_len(n), "-"))
# three problems of each model and variance case, n from 10 to 200, with
# independent errors, weights or an AR(1) Sigma in turn
accuracy_cases <- function(reps = 3, ns = c(10, 15, 30, 60, 120, 200)) {
  grid <- expand.grid(model = c(1, 2, -2, 3, -3), vk = c(FALSE, TRUE), rep = seq_len(reps))
  lapply(seq_len(nrow(grid)), function(i) {
    s <- grid[i, ]
    n <- ns[(i - 1 + s$rep) %% length(ns) + 1]
    set.seed(100 + i)
    x <- sort(runif(n, 0, 10))
    mu <- switch(as.character(abs(s$model)), "1" = 1 + 0.4 * pmin(x - 5, 0) - 0.5 * pmax(x - 5, 0),
                 "2" = 1 + 0.6 * pmax(sign(s$model) * (x - 5), 0), "3" = 0.6 * pmax(sign(s$model) * (x - 5), 0))
    kind <- c("iid", "weights", "ar1")[(i - 1 + s$rep) %% 3 + 1]
    Sigma <- switch(kind, iid = diag(n), weights = diag(runif(n, 0.5, 2)), ar1 = 0.7 * ar1(n, 0.4))
    y <- mu + drop(t(chol(Sigma)) %*% rnorm(n, sd = 0.5))
    list(y = y, x = x, model = s$model, vk = s$vk, Sigma = Sigma)
  })
}
joint_sl <- function(p, th, a, rule) {
  p$run("set_geo2_outer", rule)
  p$run("set_theta0", c(th, 1))
  p$run("set_alpha0", c(a, 1))
  p$run("sl_geo2", numeric())[1]
}
# theta0 next to the estimate, alpha0 across the approximate-F slice at level
# 1 - 1e-5; the hypotheses whose converged SL lies in (1e-4, 0.999)
accuracy_table <- function(cases) {
  rows <- list()
  for (cs in cases) {
    p <- suppressWarnings(new_probe(cs))
    that <- p$run("mle", numeric())[1]
    p$run("set_SL", 1e-5)
    for (th in that + c(-0.06, 0.01, 0.05) * diff(range(cs$x))) {
      lo <- p$run("a_af", c(th, -1))
      hi <- p$run("a_af", c(th, 1))
      if (!is.finite(lo) || !is.finite(hi)) next
      for (f in c(-0.95, -0.8, -0.5, 0, 0.5, 0.8, 0.95)) {
        a <- (lo + hi) / 2 + f * (hi - lo) / 2
        ref <- joint_sl(p, th, a, c(0, 4, 1e5))
        if (!(ref > 1e-4 && ref < 0.999)) next
        rows[[length(rows) + 1]] <- c(model = cs$model, ref = ref, old = joint_sl(p, th, a, c(0, 4, 1)),
                                      new = joint_sl(p, th, a, c(1, 6, 1)))
      }
    }
  }
  as.data.frame(do.call(rbind, rows))
}

if (!("region-only" %in% commandArgs(trailingOnly = TRUE))) {
tb <- accuracy_table(accuracy_cases())
cat("\njoint clr SL: error against the converged outer integral (adaptive, tolerances 1e5 times tighter)\n")
cat(sprintf("%d hypotheses, SL %.1e to %.3f; by model: %s (models 3 and -3 have no height: the core sets up no joint hypothesis, SL 1)\n",
            nrow(tb), min(tb$ref), max(tb$ref),
            paste(names(table(tb$model)), table(tb$model), sep = ": ", collapse = ", ")))
cat("in units of max(1e-8, 1e-6 SL); limit max(1e-6, 1e-3 SL)\n")
cat(sprintf("%-36s %8s %8s %8s %11s\n", "outer rule", "median", "p90", "largest", "over limit"))
u <- pmax(1e-8, 1e-6 * tb$ref)
lim <- pmax(1e-6, 1e-3 * tb$ref)
for (r in c("old", "new")) {
  e <- abs(tb[[r]] - tb$ref)
  lab <- if (r == "old") "old: adaptive (21-point, dqags)" else "new: fixed, 6 x 7 points in phi"
  cat(sprintf("%-36s %8.2f %8.2f %8.2f %11d\n", lab, median(e / u), quantile(e / u, 0.9), max(e / u), sum(e > lim)))
}
}
