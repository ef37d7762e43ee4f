## Cross-checks of the plain-R reference (tools/covariates_reference.R) against the
## installed package, on data without covariates: the exact fit, the approximate-F SLs
## (to rounding) and the conditional Monte-Carlo SLs (against the package's "mc" and the
## values of /work/shared/reference/cases.json, in standard errors).  For the covariate
## cases of the fixture it checks the reference's fit against a brute-force lm() scan.
##   R_LIBS=.lib Rscript tools/check-covariates-reference.R [ndraw]
suppressPackageStartupMessages(library(tulm))
source("tools/covariates_reference.R")
args <- commandArgs(TRUE)
ndraw <- if (length(args)) as.numeric(args[1]) else 1e5
set.seed(1)
fx <- readRDS(Sys.getenv("CREF_FIXTURE", "tests/testthat/fixtures/covariates-reference.rds"))
cases_json <- "/work/shared/reference/cases.json"

as_case <- function(c) list(name = c$name, y = c$y, x = c$x, Z = NULL, model = c$model,
                            vk = c$vk, Sigma = c$Sigma, hypotheses = c$hypotheses, mle = c$mle)
cases <- Filter(function(c) is.null(c$Z), fx$cases)
if (file.exists(cases_json)) {
  js <- jsonlite::fromJSON(cases_json, simplifyVector = FALSE)
  for (c in js) {
    h <- do.call(rbind, lapply(c$hypotheses, function(h) {
      g <- function(v) if (is.null(v) || !length(v)) NA_real_ else as.numeric(v)
      data.frame(theta0 = g(h$theta0), alpha0 = g(h$alpha0), af = g(h$af), af2 = g(h$af2),
                 clr = g(h$clr), clr_se = g(h$clr_se), clr2 = g(h$clr2), clr2_se = g(h$clr2_se))
    }))
    cases[[length(cases) + 1]] <- list(name = paste0("json:", c$name), y = unlist(c$y),
      x = unlist(c$x), Z = NULL, model = c$model, vk = c$vk,
      Sigma = do.call(rbind, lapply(c$Sigma, unlist)), hypotheses = h, mle = c$mle, json = TRUE)
  }
}

rows <- list()
## binomial standard error of a reference estimate, at the mean of the two estimates
## compared and at least that of one hit (an estimate of 0 or 1 has no error of its own)
se_ref <- function(p_ref, p_other) {
  p <- (p_ref + p_other) / 2
  sqrt(max(p * (1 - p), 1 / ndraw) / ndraw)
}
add <- function(case, what, ref, pkg, se = NA) {
  rows[[length(rows) + 1]] <<- data.frame(case = case, check = what, reference = ref,
    other = pkg, diff = ref - pkg, z = if (is.na(se)) NA else (ref - pkg) / se)
}
t0 <- proc.time()[[3]]
for (c in cases) {
  s <- cref_setup(c$y, c$x, c$model, c$Sigma, c$vk)
  m <- cref_mle(s)
  fit <- tulm(y ~ x, data = data.frame(x = c$x, y = c$y), model = c$model, Sigma = c$Sigma,
              variance.known = c$vk)
  cf <- coef(fit)
  sl_user <- switch(as.character(c$model), "1" = c(cf[["beta_prime"]], cf[["beta"]]),
                    "2" = c(0, cf[["beta"]]), "-2" = c(cf[["beta_prime"]], 0),
                    "3" = c(0, cf[["beta"]]), "-3" = c(cf[["beta_prime"]], 0))
  add(c$name, "mle theta", m$theta, cf[["theta"]])
  if (s$type < 2) add(c$name, "mle alpha", m$alpha, cf[["alpha"]])
  add(c$name, "mle slope_left", m$slope_left, sl_user[1])
  add(c$name, "mle slope_right", m$slope_right, sl_user[2])
  add(c$name, "mle var", m$var, fit$sigma2)
  add(c$name, "mle rss", m$rss, deviance(fit))
  if (isTRUE(c$json)) add(c$name, "mle rss (cases.json)", m$rss, c$mle$rss)
  iv <- cref_intervals(s)
  add(c$name, "profile max: closed form vs optimize", max(cref_profmax(iv, s$z)), sum(s$z^2) - m$rss)
  h <- c$hypotheses
  for (j in seq_len(nrow(h))) {
    t0j <- h$theta0[j]; a0 <- h$alpha0[j]
    tag <- sprintf("th0=%g", t0j)
    add(c$name, paste(tag, "af vs package"), cref_af(s, t0j),
        as.numeric(tulm_sl(fit, t0j, method = "af")))
    r <- cref_clr(s, t0j, ndraw = ndraw, iv = iv)
    mc <- as.numeric(tulm_sl(fit, t0j, method = "mc"))
    se_mc <- sqrt(max(mc * (1 - mc), 1e-12) / 2e6)      # at least 2e6 draws in "mc"
    add(c$name, paste(tag, "clr vs package mc"), r[["sl"]], mc, sqrt(se_ref(r[["sl"]], mc)^2 + se_mc^2))
    geo <- as.numeric(tulm_sl(fit, t0j, method = "clr"))
    add(c$name, paste(tag, "clr vs package clr (geometric)"), r[["sl"]], geo, se_ref(r[["sl"]], geo))
    if (isTRUE(c$json)) {
      add(c$name, paste(tag, "af vs cases.json"), cref_af(s, t0j), h$af[j])
      add(c$name, paste(tag, "clr vs cases.json"), r[["sl"]], h$clr[j], sqrt(se_ref(r[["sl"]], h$clr[j])^2 + h$clr_se[j]^2))
    } else {
      add(c$name, paste(tag, "clr vs fixture"), r[["sl"]], h$clr[j], sqrt(se_ref(r[["sl"]], h$clr[j])^2 + h$clr_se[j]^2))
    }
    if (!is.na(a0)) {
      tag2 <- sprintf("(th0,a0)=(%g,%g)", t0j, a0)
      add(c$name, paste(tag2, "af2 vs package"), cref_af(s, t0j, a0),
          as.numeric(tulm_sl(fit, t0j, a0, method = "af")))
      r2 <- cref_clr(s, t0j, a0, ndraw = ndraw, iv = iv)
      mc2 <- as.numeric(tulm_sl(fit, t0j, a0, method = "mc"))
      se_mc2 <- 0.001 / 2                                 # the package's target accuracy is 2 se
      add(c$name, paste(tag2, "clr2 vs package mc"), r2[["sl"]], mc2, sqrt(se_ref(r2[["sl"]], mc2)^2 + se_mc2^2))
      geo2 <- as.numeric(tulm_sl(fit, t0j, a0, method = "clr"))
      add(c$name, paste(tag2, "clr2 vs package clr (geometric)"), r2[["sl"]], geo2,
          se_ref(r2[["sl"]], geo2))
      if (isTRUE(c$json)) {
        add(c$name, paste(tag2, "af2 vs cases.json"), cref_af(s, t0j, a0), h$af2[j])
        add(c$name, paste(tag2, "clr2 vs cases.json"), r2[["sl"]], h$clr2[j],
            sqrt(se_ref(r2[["sl"]], h$clr2[j])^2 + h$clr2_se[j]^2))
      } else {
        add(c$name, paste(tag2, "clr2 vs fixture"), r2[["sl"]], h$clr2[j],
            sqrt(se_ref(r2[["sl"]], h$clr2[j])^2 + h$clr2_se[j]^2))
      }
    }
  }
}
t_pkg <- proc.time()[[3]] - t0

## covariate cases: the reference fit against lm() on a brute-force grid of theta
for (c in Filter(function(c) !is.null(c$Z), fx$cases)) {
  s <- cref_setup(c$y, c$x, c$model, c$Sigma, c$vk, c$Z)
  lo <- if (is.finite(s$lo)) s$lo else s$us[1] - 5 * diff(range(s$us))
  grid <- sort(unique(c(seq(lo, s$hi, length.out = 4001), s$knots)))
  rss_t <- function(t) {
    X <- switch(s$type + 1, cbind(1, pmin(s$u - t, 0), pmax(s$u - t, 0)),
                cbind(1, pmax(s$u - t, 0)), cbind(pmax(s$u - t, 0)))
    Xw <- s$wh(cbind(X, c$Z))
    sum(lm.fit(Xw, s$yw)$residuals^2)
  }
  v <- vapply(grid, rss_t, 0)
  add(c$name, "covariates: rss vs lm grid (ref <= grid)", c$mle$rss, min(v))
  add(c$name, "covariates: rss at ref theta by lm", c$mle$rss, rss_t(s$sgn * c$mle$theta))
}
## calibration of the covariate SLs: data simulated under theta0 (and alpha0) give
## SLs uniform on (0, 1); fractions below 0.05, 0.1 and 0.5 over nsim data sets
calib <- function(model, n, vk, Sigma, nZ, nsim = 300, nd = 2000) {
  sl <- matrix(NA, nsim, 2)
  for (k in seq_len(nsim)) {
    x <- sort(runif(n, 0, 10))
    Z <- cbind(corr = 0.2 * x + rnorm(n), dummy = sample(rep(0:1, length.out = n)))[, seq_len(nZ), drop = FALSE]
    th0 <- 5; a0 <- 1
    u <- if (model < 0) -x else x; tu <- if (model < 0) -th0 else th0
    mu <- switch(as.character(abs(model)), "1" = a0 - 0.3 * pmin(u - tu, 0) + 0.5 * pmax(u - tu, 0),
                 "2" = a0 + 0.5 * pmax(u - tu, 0), "3" = 0.5 * pmax(u - tu, 0)) + drop(Z %*% rep(0.7, nZ))
    y <- mu + drop(t(chol(Sigma)) %*% rnorm(n)) * (if (vk) 1 else 0.5)
    s <- cref_setup(y, x, model, Sigma, vk, Z)
    sl[k, 1] <- cref_clr(s, th0, ndraw = nd)[["sl"]]
    if (abs(model) < 3) sl[k, 2] <- cref_clr(s, th0, a0, ndraw = nd)[["sl"]]
  }
  f <- function(v) if (all(is.na(v))) rep(NA, 3) else sapply(c(0.05, 0.1, 0.5), function(a) mean(v <= a))
  rbind(clr = f(sl[, 1]), clr2 = f(sl[, 2]))
}
t1 <- proc.time()[[3]]
set.seed(2)
cal <- list(
  "model 1, AR(1), vk FALSE, p = 2, n = 16" = calib(1, 16, FALSE, 0.4^abs(outer(1:16, 1:16, "-")), 2),
  "model -2, weights, vk TRUE, p = 1, n = 15" = calib(-2, 15, TRUE, diag(runif(15, 0.5, 2)), 1),
  "model 3, identity, vk FALSE, p = 2, n = 15" = calib(3, 15, FALSE, diag(15), 2))
t_cal <- proc.time()[[3]] - t1

tab <- do.call(rbind, rows)
op <- options(width = 200)
print(format(tab, digits = 4), row.names = FALSE)
ex <- function(pat) max(abs(tab$diff[grepl(pat, tab$check)]))
cat(sprintf("\nexact checks, max |diff|: mle %.3g, af/af2 %.3g, profile max %.3g, rss at theta by lm %.3g\n",
            ex("^mle"), ex(" af2? vs"), ex("profile"), ex("at ref theta")))
cat(sprintf("covariate fits: reference rss minus the lm-grid minimum, max %.3g (<= 0 up to rounding)\n",
            max(tab$diff[grepl("lm grid", tab$check)])))
zz <- tab$z[!is.na(tab$z) & grepl("mc|cases.json|fixture", tab$check) & grepl("clr", tab$check)]
cat("(the geometric 'clr' is an approximation: its rows are listed for information)\n")
cat(sprintf("Monte-Carlo checks against 'mc', cases.json and the fixture: %d, max |z| = %.2f, |z| > 3: %d\n", length(zz), max(abs(zz[is.finite(zz)])),
            sum(abs(zz) > 3, na.rm = TRUE)))
## one line per kind of check
kind <- sub("^(th0=[^ ]+|\\(th0,a0\\)=\\([^)]*\\)) ", "", tab$check)
agg <- do.call(rbind, lapply(split(seq_len(nrow(tab)), kind), function(i) data.frame(
  check = kind[i[1]], n = length(i), max_abs_diff = max(abs(tab$diff[i])),
  max_abs_z = if (all(is.na(tab$z[i]))) NA else max(abs(tab$z[i][is.finite(tab$z[i])])),
  n_z_gt3 = sum(abs(tab$z[i]) > 3, na.rm = TRUE))))
cat("\nsummary by check:\n"); print(format(agg, digits = 3), row.names = FALSE)
big <- tab[!is.na(tab$z) & is.finite(tab$z) & abs(tab$z) > 3, ]
if (nrow(big)) { cat("rows with |z| > 3:\n"); print(format(big, digits = 4), row.names = FALSE) }
cat("\ncalibration (300 data sets under the hypothesis, 2000 draws each; binomial se 0.013, 0.017, 0.029):\n")
for (nm in names(cal)) {
  cat(" ", nm, "\n")
  m <- cal[[nm]]; colnames(m) <- c("P(SL<=0.05)", "P(SL<=0.1)", "P(SL<=0.5)")
  print(round(m, 3))
}
cat(sprintf("time (calibration): %.1f s\n", t_cal))
cat(sprintf("time (package cross-checks, %g draws per reference SL): %.1f s\n", ndraw, t_pkg))
options(op)
