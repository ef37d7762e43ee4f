# Model-function methods of a fit against lm (or lm on whitened data for a
# covariance matrix) on the broken-line design at the fitted change-point:
# theta counts as one parameter more. Also the no-change test, bands, the
# Sigma checks, rejected terms and arguments, and the broom tidiers.

set.seed(4711)
gd <- local({
  x <- round(runif(24, 0, 10), 2)
  data.frame(x = x, y = 1 + 0.2 * pmin(x - 6, 0) + 0.9 * pmax(x - 6, 0) + rnorm(24, sd = 0.5),
             w = runif(24, 0.5, 2))
})
gS <- 0.3 + 0.7 * ar1(nrow(gd), 0.5) * outer(gd$w, gd$w)

# lm on the broken-line design at theta (whitened by the Cholesky factor of
# Sigma when one is given: GLS)
lm_at <- function(fit, d, Sigma = NULL) {
  th <- coef(fit)[["theta"]]
  X <- cbind(alpha = 1, beta_prime = pmin(d$x - th, 0), beta = pmax(d$x - th, 0))
  X <- X[, setdiff(names(coef(fit)), "theta"), drop = FALSE]
  if (is.null(Sigma)) {
    wt <- if (is.null(fit$weights)) NULL else d$w
    return(list(l = lm(d$y ~ 0 + X, weights = wt), X = X, logdet = -sum(log(c(wt, 1)))))
  }
  L <- t(chol(Sigma))
  list(l = lm(forwardsolve(L, d$y) ~ 0 + forwardsolve(L, X)), X = X,
       logdet = 2 * sum(log(diag(L))))
}

test_that("likelihood, variance and design methods agree with lm at the fitted theta", {
  cases <- list(
    list(model = 1, args = list()),
    list(model = 2, args = list(weights = quote(w))),
    list(model = -2, args = list()),
    list(model = 3, args = list(weights = quote(w))),
    list(model = 1, args = list(Sigma = gS)),
    list(model = -3, args = list(Sigma = gS)))
  nd <- data.frame(x = c(0.5, 4, 6.5, 9.5))
  for (cs in cases) {
    info <- paste("model", cs$model, paste(names(cs$args), collapse = " "))
    fit <- do.call(tulm, c(list(y ~ x, gd, model = cs$model), cs$args))
    r <- lm_at(fit, gd, cs$args$Sigma)
    l <- r$l
    n <- nrow(gd)
    dfl <- df.residual(l)
    k <- dfl / (dfl - 1)
    lin <- setdiff(names(coef(fit)), "theta")
    expect_equal(unname(coef(fit)[lin]), unname(coef(l)), tolerance = 1e-6, info = info)
    # whitening by Sigma shifts lm's log-likelihood by log det(Sigma) / 2
    expect_equal(as.numeric(logLik(fit)), as.numeric(logLik(l)) - r$logdet / 2 *
                   !is.null(cs$args$Sigma), tolerance = 1e-8, info = info)
    expect_equal(attr(logLik(fit), "df"), attr(logLik(l), "df") + 1, info = info)
    expect_equal(AIC(fit) - AIC(l), 2 + r$logdet * !is.null(cs$args$Sigma), tolerance = 1e-8)
    expect_equal(BIC(fit) - BIC(l), log(n) + r$logdet * !is.null(cs$args$Sigma), tolerance = 1e-8)
    expect_equal(deviance(fit), deviance(l), tolerance = 1e-8, info = info)
    expect_equal(sigma(fit), sqrt(deviance(l) / (dfl - 1)), tolerance = 1e-8, info = info)
    expect_equal(df.residual(fit), dfl - 1)
    expect_equal(nobs(fit), n)
    expect_equal(unname(vcov(fit)), unname(vcov(l)) * k, tolerance = 1e-6, info = info)
    expect_equal(dimnames(vcov(fit)), list(lin, lin))
    expect_equal(unname(model.matrix(fit)), unname(r$X), tolerance = 1e-12)
    expect_equal(weights(fit), if (is.null(cs$args$weights)) NULL else gd$w)
    # intervals for the linear coefficients: t on one degree of freedom less
    ci <- confint(fit, parm = lin, level = 0.9)
    se <- sqrt(diag(vcov(l)) * k)
    expect_equal(unname(ci), unname(cbind(coef(l) - qt(0.95, dfl - 1) * se,
                                         coef(l) + qt(0.95, dfl - 1) * se)),
                 tolerance = 1e-6, info = info)
    expect_equal(rownames(ci), lin)
    # conditional bands: lm's at theta-hat (no Sigma: lm predicts directly)
    if (is.null(cs$args$Sigma)) {
      th <- coef(fit)[["theta"]]
      Xn <- cbind(alpha = 1, beta_prime = pmin(nd$x - th, 0), beta = pmax(nd$x - th, 0))[, lin, drop = FALSE]
      pl <- drop(Xn %*% coef(l))
      sel <- sqrt(rowSums((Xn %*% vcov(l)) * Xn) * k)
      p <- predict(fit, nd, se.fit = TRUE, interval = "confidence", level = 0.9)
      expect_equal(unname(p$fit[, "fit"]), pl, tolerance = 1e-6, info = info)
      expect_equal(unname(p$se.fit), sel, tolerance = 1e-6, info = info)
      expect_equal(unname(p$fit[, "upr"] - p$fit[, "fit"]), qt(0.95, dfl - 1) * sel,
                   tolerance = 1e-6)
      pp <- predict(fit, nd, interval = "prediction", level = 0.9)
      expect_equal(unname(pp[, "upr"] - pp[, "fit"]),
                   qt(0.95, dfl - 1) * sqrt(sel^2 + sigma(fit)^2), tolerance = 1e-6)
    }
  }
  # known variance: the Gaussian log-likelihood with Sigma itself, no
  # variance parameter; normal quantiles
  fk <- tulm(y ~ x, gd, Sigma = diag(0.25, nrow(gd)), variance.known = TRUE)
  r <- residuals(fk)
  expect_equal(as.numeric(logLik(fk)),
               sum(dnorm(r, sd = 0.5, log = TRUE)), tolerance = 1e-10)
  expect_equal(attr(logLik(fk), "df"), 4)
  expect_equal(sigma(fk), 1)
  expect_equal(as.vector(confint(fk, parm = "beta", level = 0.95)),
               coef(fk)[["beta"]] + c(-1, 1) * qnorm(0.975) * sqrt(vcov(fk)["beta", "beta"]),
               tolerance = 1e-10)
})

test_that("residual types, confint parm and NA padding", {
  d <- gd
  d$y[3] <- NA
  fit <- tulm(y ~ x, d, weights = w, na.action = na.exclude)
  expect_length(residuals(fit, type = "pearson"), nrow(d))
  expect_true(is.na(residuals(fit, type = "pearson")[3]))
  expect_equal(residuals(fit, type = "pearson"), residuals(fit) * sqrt(d$w))
  expect_equal(residuals(fit, type = "working"), residuals(fit))
  expect_length(predict(fit, se.fit = TRUE)$se.fit, nrow(d))
  expect_equal(nrow(predict(fit, interval = "confidence")), nrow(d))
  expect_length(weights(fit), nrow(d))
  # theta and the linear coefficients together, by name or position
  ci <- confint(fit, parm = c("theta", "beta"), method = "af")
  expect_equal(ci["theta", ], confint(fit, method = "af")[1, ])
  expect_equal(confint(fit, parm = 4), confint(fit, parm = "beta"))
  # a covariance matrix: the residuals whitened by its Cholesky factor
  fS <- tulm(y ~ x, gd, Sigma = gS)
  expect_equal(unname(residuals(fS, type = "pearson")),
               drop(backsolve(chol(gS), residuals(fS), transpose = TRUE)))
})

test_that("the no-change test by anova is the exact conditional SL", {
  fit <- tulm(y ~ x, gd, weights = w)
  l0 <- lm(y ~ x, gd, weights = w)
  a <- anova(l0, fit)
  expect_s3_class(a, "anova")
  expect_equal(a[["Pr(>LR)"]][2], tulm_sl(fit, max(gd$x)))
  expect_equal(a$RSS, c(deviance(l0), deviance(fit)), tolerance = 1e-8)
  expect_equal(a$Res.Df, c(df.residual(l0), df.residual(fit)))
  expect_equal(a$Df[2], 2)
  expect_equal(anova(fit, l0), a)
  expect_equal(anova(fit)[, 1:5], a[, 1:5], ignore_attr = TRUE)
  af <- anova(l0, fit, method = "af")
  expect_equal(af[["Pr(>F)"]][2], tulm_sl(fit, max(gd$x), method = "af"))
  # the null of models 2 and 3: a constant and a zero mean
  f2 <- tulm(y ~ x, gd, model = -2)
  expect_equal(anova(lm(y ~ 1, gd), f2)[["Pr(>LR)"]][2], tulm_sl(f2, min(gd$x)))
  f3 <- tulm(y ~ x, gd, model = 3)
  expect_equal(anova(lm(y ~ 0, gd), f3)$RSS[1], sum(gd$y^2))
  for (bad in list(lm(y ~ 1, gd), lm(y ~ x, gd), lm(y ~ x, gd[-1, ], weights = w)))
    expect_error(anova(bad, fit), "not the model without a change")
  expect_error(anova(fit, f2), "compares one \"tulm\" fit")
  # other objects still go to stats' anova
  expect_equal(anova(l0), stats::anova(l0))
  # the SL in the summary prints as format.pval: underflow reads "< 2.2e-16"
  dd <- data.frame(x = 1:30, y = 5 * pmax(1:30 - 15, 0) + sin(1:30) / 10)
  out <- capture.output(print(summary(tulm(y ~ x, dd))))
  expect_true(any(grepl("SL by \"af\": < 2", out, fixed = TRUE)))
  expect_false(any(grepl("SL by \"af\": 0 ", out, fixed = TRUE)))
})

test_that("bands over the theta confidence set contain the conditional bands", {
  fit <- tulm(y ~ x, gd)
  nd <- data.frame(x = c(-2, 1, 5, 6, 7, 10, 14))
  for (type in c("confidence", "prediction")) {
    b0 <- predict(fit, nd, interval = type)
    b1 <- predict(fit, nd, interval = type, theta.uncertainty = TRUE, method = "af")
    expect_equal(b1[, "fit"], b0[, "fit"])
    expect_true(all(b1[, "lwr"] <= b0[, "lwr"] + 1e-12 & b1[, "upr"] >= b0[, "upr"] - 1e-12))
  }
  # the envelope covers the conditional band at every theta in the set,
  # here at the two ends of the 97.5% "af" set
  set <- confint(fit, level = 0.975, method = "af")
  b1 <- predict(fit, nd, interval = "confidence", level = 0.95, theta.uncertainty = TRUE,
                method = "af")
  for (t in range(set)) {
    X <- cbind(1, pmin(gd$x - t, 0), pmax(gd$x - t, 0))
    l <- lm(gd$y ~ 0 + X)
    Xn <- cbind(1, pmin(nd$x - t, 0), pmax(nd$x - t, 0))
    se <- sqrt(rowSums((Xn %*% vcov(l)) * Xn) * df.residual(l) / (df.residual(l) - 1))
    q <- qt(0.9875, df.residual(fit))
    mu <- drop(Xn %*% coef(l))
    expect_true(all(b1[, "lwr"] <= mu - q * se + 1e-8 & b1[, "upr"] >= mu + q * se - 1e-8))
  }
  # coverage of the mean by 90% bands in repeated samples: the conditional
  # band falls short near the change-point, the band over the theta set does
  # not (a fixed seed: the counts are reproducible)
  set.seed(99)
  xs <- seq(0, 10, length.out = 25)
  mu <- function(x) 1 + 0.1 * pmin(x - 5, 0) + 0.5 * pmax(x - 5, 0)
  nx <- data.frame(x = c(2, 5, 6, 9))
  hit <- replicate(120, {
    f <- tulm(y ~ x, data.frame(x = xs, y = mu(xs) + rnorm(25, sd = 0.8)))
    b0 <- predict(f, nx, interval = "confidence", level = 0.9)
    b1 <- predict(f, nx, interval = "confidence", level = 0.9, theta.uncertainty = TRUE,
                  method = "af")
    m <- mu(nx$x)
    c(b0[, "lwr"] <= m & m <= b0[, "upr"], b1[, "lwr"] <= m & m <= b1[, "upr"])
  })
  cover <- rowMeans(hit)
  expect_lt(cover[2], 0.8)
  expect_true(all(cover[5:8] >= 0.88))
  # a set that reaches past the data (a flat model with a weak change)
  dw <- data.frame(x = 1:12, y = c(2.1, 1.8, 2.3, 1.9, 2.2, 2.0, 2.4, 2.1, 2.6, 2.2, 2.7, 2.5))
  fw <- tulm(y ~ x, dw, model = 2)
  bw <- predict(fw, data.frame(x = c(0, 6, 13)), interval = "confidence", theta.uncertainty = TRUE)
  expect_true(all(is.finite(bw)) && all(bw[, "lwr"] < bw[, "upr"]))
})

test_that("Sigma symmetric to rounding is accepted; asymmetric and indefinite ones are errors", {
  n <- nrow(gd)
  sd <- gd$w
  R <- ar1(n, 0.6)
  S0 <- sd * R * rep(sd, each = n)
  S0 <- (S0 + t(S0)) / 2
  Sr <- S0
  Sr[2, 5] <- Sr[2, 5] * (1 + 4e-16) + 1e-16
  A <- S0
  A[2, 5] <- A[2, 5] + 1e-3
  N <- S0
  N[1, 2] <- N[2, 1] <- 10 * sqrt(S0[1, 1] * S0[2, 2])
  expect_equal(coef(tulm(y ~ x, gd, Sigma = Sr)), coef(tulm(y ~ x, gd, Sigma = S0)))
  expect_equal(coef(tulm(y ~ x, gd, Sigma = diag(sd) %*% R %*% diag(sd))),
               coef(tulm(y ~ x, gd, Sigma = S0)), tolerance = 1e-10)
  cases <- list(list(A, "'Sigma' must be symmetric"),
                list(N, "'Sigma' must be positive definite"),
                list(-S0, "'Sigma' must be positive definite"),
                list(matrix(0, n, n), "'Sigma' must be positive definite"))
  for (cs in cases) expect_error(tulm(y ~ x, gd, Sigma = cs[[1]]), cs[[2]], fixed = TRUE)
  # a matrix that is indefinite only in rows dropped by subset is fine
  N2 <- S0
  N2[1, 2] <- N2[2, 1] <- 10 * sqrt(S0[1, 1] * S0[2, 2])
  expect_silent(tulm(y ~ x, gd, Sigma = N2, subset = -1))
})

test_that("terms and arguments the fit cannot honour are errors that name the user's call", {
  fit <- tulm(y ~ x, gd)
  cases <- list(
    list(quote(tulm(y ~ x + offset(w), gd)), "offset", "tulm"),
    list(quote(tulm(y ~ x - 1, gd)), "intercept", "tulm"),
    list(quote(tulm(y ~ 0 + x, gd)), "intercept", "tulm"),
    list(quote(tulm(y ~ x, gd, model = 7)), "'model' must be", "tulm"),
    list(quote(tulm(y ~ x, data.frame(x = c(1, 1, 2, 2), y = c(1, 2, 4, 3)), model = 2)), "model 2 needs at least 3 distinct 'x' values", "tulm"),
    list(quote(residuals(fit, type = "partial")), "'type' must be one of", "residuals"),
    list(quote(predict(fit, gd, type = "terms")), "'type' must be \"response\"", "predict"),
    list(quote(predict(fit, gd, interval = "tolerance")), "'interval' must be one of", "predict"),
    list(quote(predict(fit, gd, theta.uncertainty = TRUE)), "needs an 'interval'", "predict"),
    list(quote(summary(fit, level = 2)), "between 0 and 1", "summary"),
    list(quote(confint(fit, parm = "gamma")), "'parm' must name coefficients", "confint"),
    list(quote(confint(fit, method = "mc")), "'method' must be one of", "confint"),
    list(quote(tulm_sl(fit, numeric())), "'theta0' must have at least one value", "tulm_sl"),
    list(quote(tulm_sl(fit, 5, method = "xx")), "'method' must be one of", "tulm_sl"),
    list(quote(tulm_region(fit, level = 0)), "between 0 and 1", "tulm_region"),
    list(quote(vcov(tulm(y ~ x, data.frame(x = 1:10, y = 10:1 + sin(1:10) / 5), model = 3))),
         "not finite", "vcov"),
    list(quote(plot(fit, which = 9)), "'which'", "plot"),
    list(quote(tulm_core(list())), "must be a \"tulm\" fit", "tulm_core"),
    list(quote(anova(fit, fit)), "compares one \"tulm\" fit", "anova"))
  for (cs in cases) {
    e <- tryCatch(eval(cs[[1]]), error = function(e) e)
    expect_s3_class(e, "error")
    expect_match(conditionMessage(e), cs[[2]], fixed = TRUE, info = deparse(cs[[1]]))
    expect_identical(as.character(conditionCall(e)[[1]]), cs[[3]], info = deparse(cs[[1]]))
  }
  # the too-close warning names the two values and the user's call
  dc <- data.frame(x = c(1, 2, 3, 4, 4 + 1e-14, 6, 7, 8), y = c(1, 2, 1, 2, 3, 5, 6, 8))
  w <- tryCatch(tulm(y ~ x, dc), warning = function(w) w)
  expect_match(conditionMessage(w), "4 and 4.00000000000000", fixed = TRUE)
  expect_identical(as.character(conditionCall(w)[[1]]), "tulm")
})

test_that("broom tidiers give the coefficients, the fit summary and the observations", {
  skip_if_not_installed("broom")
  fit <- tulm(y ~ x, gd, weights = w)
  td <- broom::tidy(fit, conf.int = TRUE, conf.level = 0.9, method = "af")
  expect_equal(td$term, names(coef(fit)))
  expect_equal(td$estimate, unname(coef(fit)))
  expect_equal(td$std.error[-1], unname(sqrt(diag(vcov(fit)))))
  expect_true(is.na(td$std.error[1]))
  expect_equal(td$p.value[-1], unname(2 * pt(-abs(coef(fit)[-1] / sqrt(diag(vcov(fit)))),
                                           df.residual(fit))))
  expect_equal(c(td$conf.low[1], td$conf.high[1]), range(confint(fit, level = 0.9, method = "af")))
  expect_equal(unname(cbind(td$conf.low, td$conf.high)[-1, ]),
               unname(confint(fit, parm = 2:4, level = 0.9)))
  gl <- broom::glance(fit)
  expect_equal(nrow(gl), 1)
  expect_equal(c(gl$logLik, gl$AIC, gl$BIC, gl$deviance, gl$sigma, gl$nobs),
               c(as.numeric(logLik(fit)), AIC(fit), BIC(fit), deviance(fit), sigma(fit), 24))
  expect_equal(gl$nochange.sl, tulm_sl(fit, max(gd$x)))
  au <- broom::augment(fit, se_fit = TRUE, interval = "confidence")
  expect_equal(au$.fitted, unname(fitted(fit)))
  expect_equal(au$.resid, unname(residuals(fit)))
  expect_equal(au$.se.fit, unname(predict(fit, se.fit = TRUE)$se.fit))
  expect_true(all(au$.lower < au$.fitted & au$.fitted < au$.upper))
  expect_equal(cbind(au$.hat, au$.cooksd, au$.std.resid),
               unname(cbind(hatvalues(fit), cooks.distance(fit), rstandard(fit))))
  an <- broom::augment(fit, newdata = data.frame(x = c(2, 8)))
  expect_equal(an$.fitted, unname(predict(fit, data.frame(x = c(2, 8)))))
  expect_equal(nrow(broom::augment(fit, data = gd)), nrow(gd))
})
