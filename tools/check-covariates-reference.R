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
    add(c$name, paste(tag, "clr vs package mc"), r[["sl"]], mc, sqrt(r[["se"]]^2 + se_mc^2))
    add(c$name, paste(tag, "clr vs package clr (geometric)"), r[["sl"]],
        as.numeric(tulm_sl(fit, t0j, method = "clr")), r[["se"]])
    if (isTRUE(c$json)) {
      add(c$name, paste(tag, "af vs cases.json"), cref_af(s, t0j), h$af[j])
      add(c$name, paste(tag, "clr vs cases.json"), r[["sl"]], h$clr[j], sqrt(r[["se"]]^2 + h$clr_se[j]^2))
    } else {
      add(c$name, paste(tag, "clr vs fixture"), r[["sl"]], h$clr[j], sqrt(r[["se"]]^2 + h$clr_se[j]^2))
    }
    if (!is.na(a0)) {
      tag2 <- sprintf("(th0,a0)=(%g,%g)", t0j, a0)
      add(c$name, paste(tag2, "af2 vs package"), cref_af(s, t0j, a0),
          as.numeric(tulm_sl(fit, t0j, a0, method = "af")))
      r2 <- cref_clr(s, t0j, a0, ndraw = ndraw, iv = iv)
      mc2 <- as.numeric(tulm_sl(fit, t0j, a0, method = "mc"))
      se_mc2 <- 0.001 / 2                                 # the package's target accuracy is 2 se
      add(c$name, paste(tag2, "clr2 vs package mc"), r2[["sl"]], mc2, sqrt(r2[["se"]]^2 + se_mc2^2))
      add(c$name, paste(tag2, "clr2 vs package clr (geometric)"), r2[["sl"]],
          as.numeric(tulm_sl(fit, t0j, a0, method = "clr")), r2[["se"]])
      if (isTRUE(c$json)) {
        add(c$name, paste(tag2, "af2 vs cases.json"), cref_af(s, t0j, a0), h$af2[j])
        add(c$name, paste(tag2, "clr2 vs cases.json"), r2[["sl"]], h$clr2[j],
            sqrt(r2[["se"]]^2 + h$clr2_se[j]^2))
      } else {
        add(c$name, paste(tag2, "clr2 vs fixture"), r2[["sl"]], h$clr2[j],
            sqrt(r2[["se"]]^2 + h$clr2_se[j]^2))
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
tab <- do.call(rbind, rows)
op <- options(width = 200)
print(format(tab, digits = 4), row.names = FALSE)
cat(sprintf("\nexact checks (mle, af): max |diff| = %.3g\n",
            max(abs(tab$diff[grepl("mle|af|profile|lm", tab$check) & !grepl("grid", tab$check)]))))
zz <- tab$z[!is.na(tab$z) & grepl("mc|cases.json|fixture", tab$check) & grepl("clr", tab$check)]
cat(sprintf("Monte-Carlo checks: %d, max |z| = %.2f, |z| > 3: %d\n", length(zz), max(abs(zz[is.finite(zz)])),
            sum(abs(zz) > 3, na.rm = TRUE)))
big <- tab[!is.na(tab$z) & is.finite(tab$z) & abs(tab$z) > 3, ]
if (nrow(big)) { cat("rows with |z| > 3:\n"); print(format(big, digits = 4), row.names = FALSE) }
cat(sprintf("time (package cross-checks, %g draws per reference SL): %.1f s\n", ndraw, t_pkg))
options(op)
