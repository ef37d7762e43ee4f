## Builds tests/testthat/fixtures/covariates-reference.rds: cases of broken-line
## regression with covariates (and two without) with their exact fits and SLs from the
## plain-R reference in tools/covariates_reference.R.  Run from the package root:
##   Rscript tools/make-covariates-reference.R [ndraw]
source("tools/covariates_reference.R")
args <- commandArgs(TRUE)
ndraw <- if (length(args)) as.numeric(args[1]) else 2e5
seed <- 20261224L
set.seed(seed, kind = "Mersenne-Twister", normal.kind = "Inversion")

ar1 <- function(n, rho) rho^abs(outer(seq_len(n), seq_len(n), "-"))

## one data set: x on (0, 20) (rounded to halves when ties are wanted), covariates
## "corr" (correlated with x), "dummy" (a 0/1 factor) and "noise", errors with covariance
## s2 * Sigma (s2 = 1 when the variance is known)
make_case <- function(name, model, n, sigma_type, vk, zcols, ties = FALSE) {
  x <- sort(runif(n, 0, 20))
  if (ties) x <- round(2 * x) / 2
  Sigma <- switch(sigma_type,
                  identity = diag(n),
                  weights = diag(runif(n, 0.5, 2)),
                  ar1 = ar1(n, 0.4))
  Z <- NULL
  if (length(zcols)) {
    Z <- sapply(zcols, function(k) switch(k,
                corr = 0.1 * x + rnorm(n, 0, 0.7),
                dummy = as.numeric(runif(n) < 0.4),
                noise = rnorm(n)))
    Z <- matrix(Z, n, length(zcols), dimnames = list(NULL, zcols))
  }
  th <- 10 + runif(1, -2, 2)
  u <- if (model < 0) -x else x
  tu <- if (model < 0) -th else th
  mu <- switch(as.character(abs(model)),
               "1" = 3 + 0.1 * pmin(u - tu, 0) + 0.9 * pmax(u - tu, 0),
               "2" = 3 + 0.6 * pmax(u - tu, 0),
               "3" = 0.6 * pmax(u - tu, 0))
  if (!is.null(Z)) mu <- mu + drop(Z %*% seq(0.8, by = -0.5, length.out = ncol(Z)))
  s2 <- if (vk) 1 else 0.6
  y <- mu + drop(t(chol(s2 * Sigma)) %*% rnorm(n))
  list(name = name, y = y, x = x, Z = Z, model = model, vk = vk, Sigma = Sigma,
       sigma_type = sigma_type)
}

## hypotheses: theta0 on either side of the estimate where the approximate-F SL is near
## 0.2 and near 0.02 (so the SLs are informative), and in some cases one outside the
## data; alpha0 where the approximate-F SL of (theta0, alpha0) is near 0.3 or 0.05
hyp_for <- function(s, mle, extra_out) {
  r <- range(s$x)
  grid <- seq(r[1], r[2], length.out = 401)
  grid <- grid[!vapply(grid, function(t) cref_out(s, s$sgn * t), NA)]
  af <- vapply(grid, function(t) cref_af(s, t, rss = mle$rss), 0)
  pick <- function(side, target) {
    ok <- if (side < 0) grid < mle$theta else grid > mle$theta
    if (!is.finite(mle$theta)) ok <- rep(TRUE, length(grid))
    if (!any(ok)) ok <- grid != mle$theta
    g <- grid[ok]; a <- af[ok]
    g[which.min(abs(log(a) - log(target)))]
  }
  side <- if (is.finite(mle$theta) && mle$theta > mean(r)) c(1, -1) else c(-1, 1)
  th <- round(c(pick(side[1], 0.2), pick(side[2], 0.02)), 2)
  if (extra_out) th <- c(th, if (s$model > 0) r[2] + 0.5 else r[1] - 0.5)
  a0 <- sapply(seq_along(th), function(i) {
    if (s$type == 2) return(NA_real_)
    h <- cref_coef_at(s, s$sgn * th[i])$lin[1]
    sig <- sqrt(mle$var)
    ag <- h + sig * seq(-3, 3, length.out = 241)
    a2 <- vapply(ag, function(a) cref_af(s, th[i], a, rss = mle$rss), 0)
    target <- c(0.3, 0.05, 0.05)[i]
    ok <- if (i == 2) ag < h else ag > h
    round(ag[ok][which.min(abs(log(a2[ok]) - log(target)))], 3)
  })
  data.frame(theta0 = th, alpha0 = a0)
}

specs <- list(
  list("m1_iid_corr_n24",        1, 24, "identity", FALSE, "corr"),
  list("m1_ar_corr_dummy_n30",   1, 30, "ar1",      FALSE, c("corr", "dummy")),
  list("m1_wt_vk_p3_n36",        1, 36, "weights",  TRUE,  c("corr", "dummy", "noise")),
  list("m1_iid_ties_dummy_n30",  1, 30, "identity", FALSE, "dummy", TRUE),
  list("m2_iid_vk_dummy_n20",    2, 20, "identity", TRUE,  "dummy"),
  list("m2_ar_corr_dummy_n28",   2, 28, "ar1",      FALSE, c("corr", "dummy")),
  list("mm2_wt_corr_n22",       -2, 22, "weights",  FALSE, "corr"),
  list("mm2_ar_vk_p3_n32",      -2, 32, "ar1",      TRUE,  c("corr", "dummy", "noise")),
  list("m3_iid_corr_dummy_n18",  3, 18, "identity", FALSE, c("corr", "dummy")),
  list("m3_wt_vk_corr_n25",      3, 25, "weights",  TRUE,  "corr"),
  list("mm3_ar_dummy_n26",      -3, 26, "ar1",      FALSE, "dummy"),
  list("mm3_iid_vk_corr_noise_n40", -3, 40, "identity", TRUE, c("corr", "noise")),
  list("nocov_m1_ar_n20",        1, 20, "ar1",      FALSE, character(0)),
  list("nocov_mm2_wt_vk_n18",   -2, 18, "weights",  TRUE,  character(0)))

## all data first, so that they do not depend on the number of draws
data <- lapply(specs, function(sp) make_case(sp[[1]], sp[[2]], sp[[3]], sp[[4]], sp[[5]],
                                             sp[[6]], if (length(sp) > 6) sp[[7]] else FALSE))
t_start <- proc.time()[[3]]
cases <- lapply(seq_along(specs), function(i) {
  cs <- data[[i]]
  s <- cref_setup(cs$y, cs$x, cs$model, cs$Sigma, cs$vk, cs$Z)
  mle <- cref_mle(s)
  iv <- cref_intervals(s)
  h <- hyp_for(s, mle, extra_out = i %% 3 == 1)
  h$out <- sapply(h$theta0, function(t) cref_out(s, s$sgn * t))
  h$af <- h$af2 <- h$clr <- h$clr_se <- h$clr2 <- h$clr2_se <- NA_real_
  for (j in seq_len(nrow(h))) {
    h$af[j] <- cref_af(s, h$theta0[j], rss = mle$rss)
    r <- cref_clr(s, h$theta0[j], ndraw = ndraw, iv = iv)
    h$clr[j] <- r[["sl"]]; h$clr_se[j] <- r[["se"]]
    if (s$type < 2) {
      h$af2[j] <- cref_af(s, h$theta0[j], h$alpha0[j], rss = mle$rss)
      r <- cref_clr(s, h$theta0[j], h$alpha0[j], ndraw = ndraw, iv = iv)
      h$clr2[j] <- r[["sl"]]; h$clr2_se[j] <- r[["se"]]
    }
  }
  h <- h[, c("theta0", "alpha0", "out", "af", "af2", "clr", "clr_se", "clr2", "clr2_se")]
  cs$mle <- mle[c("theta", "alpha", "slope_left", "slope_right", "gamma", "var", "rss")]
  cs$hypotheses <- h
  cat(sprintf("%-28s model %2d  n %2d  p %d  theta %9.5f  (%.1f s)\n", cs$name, cs$model,
              length(cs$y), NCOL(cs$Z) * !is.null(cs$Z), mle$theta, proc.time()[[3]] - t_start))
  cs
})
names(cases) <- vapply(cases, `[[`, "", "name")

head_rev <- tryCatch(system("git rev-parse --short HEAD", intern = TRUE), error = function(e) NA)
fixture <- list(
  cases = cases,
  seed = seed, rng = RNGkind(), ndraw = ndraw,
  version = cref_version,
  code_md5 = unname(tools::md5sum(c("tools/covariates_reference.R",
                                    "tools/make-covariates-reference.R"))),
  git_head = head_rev,
  created = format(Sys.time(), tz = "UTC", usetz = TRUE),
  notes = paste(
    "Sigma: covariance of y up to the factor var (vk = FALSE) or exactly (vk = TRUE);",
    "'weights' cases have a diagonal Sigma (variances 1/weights).",
    "mle in the user's orientation: theta, alpha (height at theta), slopes left/right",
    "of theta in the user's x, gamma (covariate coefficients), var = rss/(n - p - q)",
    "with q = 4, 3, 2 for models 1, +-2, +-3 (1 when vk), rss.",
    "af/af2: F (chi-square when vk) tests of theta0 and (theta0, alpha0), numerator",
    "df 1 (2) plus 1 when theta0 is outside the data ('out').",
    "clr/clr2: conditional Monte-Carlo SLs with ndraw draws, standard errors clr_se/clr2_se."))
dir.create("tests/testthat/fixtures", showWarnings = FALSE, recursive = TRUE)
saveRDS(fixture, "tests/testthat/fixtures/covariates-reference.rds", version = 2)
cat(sprintf("wrote %d cases, %.1f s\n", length(cases), proc.time()[[3]] - t_start))
