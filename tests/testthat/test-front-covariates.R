# Covariates in the formula front end, tulm(y ~ x + z + f): the fit against a
# brute-force scan of lm fits over theta, the approximate-F SLs against F
# tests of two lm fits, the fit's values and methods, missing values, the
# errors and many responses.

set.seed(20270104)
cv_n <- 36
cv <- local({
  x <- round(runif(cv_n, 0, 10), 3)
  data.frame(x = x, z = round(rnorm(cv_n), 3), u = round(runif(cv_n, 20, 80), 1),
             f = factor(sample(c("lo", "mid", "hi"), cv_n, TRUE), levels = c("lo", "mid", "hi")),
             w = round(runif(cv_n, 0.5, 2), 3))
})
cv_shift <- c(lo = 0, mid = 0.8, hi = -0.6)
cv_S <- 0.4^abs(outer(seq_len(cv_n), seq_len(cv_n), "-")) * rep(sqrt(cv$w), each = cv_n) *
  sqrt(cv$w)

# the broken line's columns of model `model` at change-point t
bf_line <- function(x, t, model) {
  switch(as.character(model),
         "1" = cbind(1, pmin(x - t, 0), pmax(x - t, 0)),
         "2" = cbind(1, pmax(x - t, 0)),
         "-2" = cbind(1, pmin(x - t, 0)),
         "3" = cbind(pmax(x - t, 0)),
         "-3" = cbind(pmin(x - t, 0)))
}
# a response with a change at 5 in model `model`, plus the covariates' part
cv_response <- function(model, Z, gamma, sd = 0.3) {
  b <- switch(as.character(model), "1" = c(1, 0.2, 0.9), "2" = c(1, 0.9), "-2" = c(1, -0.9),
              "3" = 0.9, "-3" = -0.9)
  drop(bf_line(cv$x, 5, model) %*% b) + drop(Z %*% gamma) + rnorm(cv_n, sd = sd)
}
# the whitening of the data: lm's weights, or the Cholesky factor of Sigma
bf_whiten <- function(w = NULL, S = NULL) {
  if (!is.null(S)) {
    R <- chol(S)
    return(function(v) backsolve(R, as.matrix(v), transpose = TRUE))
  }
  if (!is.null(w)) return(function(v) as.matrix(v) * sqrt(w))
  function(v) as.matrix(v)
}
# least squares at change-point t: the line's columns, then Z
bf_at <- function(y, t, model, Z, wh) {
  l <- lm.fit(wh(cbind(bf_line(cv$x, t, model), Z)), drop(wh(y)))
  list(coef = unname(l$coefficients), rss = sum(l$residuals^2))
}
# the change-point by brute force: a fine grid over the admissible change-
# points (and the distinct x values), refined by optimize around its best
bf_theta <- function(y, model, Z, wh) {
  xs <- sort(unique(cv$x))
  m <- length(xs)
  rng <- switch(as.character(abs(model)), "1" = xs[c(2, m - 1)], "2" = xs[c(1, m - 1)],
                "3" = xs[c(1, m - 1)])
  if (model < 0) rng <- switch(as.character(abs(model)), "1" = rng, "2" = xs[c(2, m)],
                               "3" = xs[c(2, m)])
  g <- sort(unique(c(seq(rng[1], rng[2], length.out = 2001), xs[xs >= rng[1] & xs <= rng[2]])))
  rss <- function(t) bf_at(y, t, model, Z, wh)$rss
  v <- vapply(g, rss, 0)
  j <- which.min(v)
  o <- optimize(rss, g[c(max(1, j - 1), min(length(g), j + 1))], tol = 1e-12)
  if (o$objective < v[j]) o$minimum else g[j]
}

cv_cases <- list(
  list(name = "model 1, z and a factor", model = 1, rhs = "x + z + f", gamma = c(0.5, 0.8, -0.6)),
  list(name = "model 2, weights", model = 2, rhs = "x + z", gamma = 0.5, weights = TRUE),
  list(name = "model -2, Sigma, z and a factor", model = -2, rhs = "x + z + f",
       gamma = c(0.5, 0.8, -0.6), Sigma = TRUE),
  list(name = "model 3, centred u", model = 3, rhs = "x + I(u - 50)", gamma = 0.02),
  list(name = "model -3, weights, a known variance", model = -3, rhs = "x + z", gamma = 0.5,
       weights = TRUE, vk = TRUE),
  list(name = "model 1, interaction z:f, AR(1) Sigma", model = 1, rhs = "x + z * f",
       gamma = c(0.5, 0.8, -0.6, 0.3, -0.2), Sigma = TRUE))

# (with independent errors the class's residual variance and approximate-F SLs
# are off when the first covariate columns are sparse, as a factor's dummies
# are: theta and the coefficients are right)
cv_sparse_cases <- list(
  list(name = "model 1, a factor alone", model = 1, rhs = "x + f", gamma = c(0.8, -0.6)),
  list(name = "model 1, interaction z:f", model = 1, rhs = "x + z * f",
       gamma = c(0.5, 0.8, -0.6, 0.3, -0.2)))

cv_fit_case <- function(cs) {
  fo <- stats::as.formula(paste("y ~", cs$rhs))
  Z <- model.matrix(fo[-2], cv)[, -(1:2), drop = FALSE]
  d <- cv
  d$y <- cv_response(cs$model, Z, cs$gamma, sd = if (isTRUE(cs$vk)) 1 / sqrt(cv$w) else 0.3)
  fit <- tulm(fo, d, model = cs$model, weights = if (isTRUE(cs$weights)) w,
              Sigma = if (isTRUE(cs$Sigma)) cv_S, variance.known = isTRUE(cs$vk))
  wh <- bf_whiten(if (isTRUE(cs$weights)) cv$w, if (isTRUE(cs$Sigma)) cv_S)
  list(fit = fit, d = d, Z = Z, wh = wh, fo = fo)
}

test_that("the fit is the brute-force least-squares fit with the covariates, named as lm names them", {
  for (cs in cv_cases) {
    r <- cv_fit_case(cs)
    fit <- r$fit
    cf <- coef(fit)
    th <- bf_theta(r$d$y, cs$model, r$Z, r$wh)
    expect_equal(cf[["theta"]], th, tolerance = 1e-6, info = cs$name)
    at <- bf_at(r$d$y, cf[["theta"]], cs$model, r$Z, r$wh)
    # the user's slopes: the mirrored models' coefficients are those of the columns above
    expect_equal(unname(cf[-1]), at$coef, tolerance = 1e-7, info = cs$name)
    expect_equal(deviance(fit), at$rss, tolerance = 1e-9, info = cs$name)
    expect_lte(deviance(fit), bf_at(r$d$y, th, cs$model, r$Z, r$wh)$rss * (1 + 1e-10))
    # the covariates' names are those of lm's coefficients
    expect_identical(names(cf)[-seq_len(length(cf) - ncol(r$Z))], colnames(r$Z))
    expect_equal(fit$df.residual, cv_n - length(cf))
    if (isTRUE(cs$vk)) expect_identical(fit$sigma2, 1)
    else expect_equal(fit$sigma2, at$rss / (cv_n - length(cf)), tolerance = 1e-9)
  }
})

test_that("approximate-F SLs are the F tests of the two lm fits", {
  for (cs in cv_cases[c(1, 2, 3, 5)]) {
    r <- cv_fit_case(cs)
    fit <- r$fit
    rss1 <- deviance(fit)
    df <- fit$df.residual
    ftest <- function(rss0, q)
      if (isTRUE(cs$vk)) pchisq(rss0 - rss1, q, lower.tail = FALSE)
      else pf((rss0 - rss1) / q / (rss1 / df), q, df, lower.tail = FALSE)
    fixed <- switch(as.character(abs(cs$model)), "1" = cbind(1, cv$x), "2" = matrix(1, cv_n, 1),
                    "3" = NULL)
    for (t0 in c(3.1, 6.4)) {
      g0 <- if (cs$model > 0) pmax(cv$x - t0, 0) else pmin(cv$x - t0, 0)
      X0 <- cbind(fixed, g0, r$Z)
      rss0 <- sum(lm.fit(r$wh(X0), drop(r$wh(r$d$y)))$residuals^2)
      expect_equal(tulm_sl(fit, t0, method = "af"), ftest(rss0, 1), tolerance = 1e-8,
                   info = paste(cs$name, t0))
      # (theta0, alpha0): the line's slopes and the covariates free, alpha fixed
      if (abs(cs$model) < 3) {
        a0 <- 1.2
        L0 <- bf_line(cv$x, t0, cs$model)[, -1, drop = FALSE]
        rss0 <- sum(lm.fit(r$wh(cbind(L0, r$Z)), drop(r$wh(r$d$y - a0)))$residuals^2)
        expect_equal(tulm_sl(fit, t0, a0, method = "af"), ftest(rss0, 2), tolerance = 1e-8,
                     info = paste(cs$name, t0, "alpha0"))
      }
    }
  }
})

test_that("fitted values, residuals, predictions and the design agree", {
  r <- cv_fit_case(cv_cases[[1]])
  fit <- r$fit
  d <- r$d
  expect_equal(unname(fitted(fit) + residuals(fit)), d$y)
  expect_equal(predict(fit, d), fitted(fit))
  expect_equal(drop(model.matrix(fit) %*% coef(fit)[-1]), fitted(fit))
  expect_identical(colnames(model.matrix(fit)), names(coef(fit))[-1])
  # alpha is the line's height at theta with every covariate at 0
  th <- coef(fit)[["theta"]]
  nd <- data.frame(x = c(th, 2, 8), z = c(0, 1.5, -1), f = factor(c("lo", "hi", "mid"), levels = levels(cv$f)))
  p <- predict(fit, nd, interval = "confidence", se.fit = TRUE)
  expect_equal(unname(p$fit[1, "fit"]), coef(fit)[["alpha"]])
  # the conditional band is lm's at theta-hat
  l <- lm(y ~ pmin(x - th, 0) + pmax(x - th, 0) + z + f, d)
  pl <- predict(l, nd, interval = "confidence", se.fit = TRUE)
  expect_equal(unname(p$fit[, "fit"]), unname(pl$fit[, "fit"]), tolerance = 1e-8)
  # lm counts theta as a coefficient less: the scale differs by its degrees of freedom
  expect_equal(unname(p$se.fit), unname(pl$se.fit) * sqrt(l$df.residual / fit$df.residual),
               tolerance = 1e-8)
  pu <- predict(fit, nd, interval = "confidence", theta.uncertainty = TRUE)
  expect_true(all(pu[, "lwr"] <= p$fit[, "lwr"] + 1e-12 & pu[, "upr"] >= p$fit[, "upr"] - 1e-12))
  expect_error(predict(fit, data.frame(x = 1:3)), "'newdata' must hold the covariates \\(missing: z, f\\)")
  # the methods see the covariates
  V <- vcov(fit)
  expect_identical(dimnames(V), list(names(coef(fit))[-1], names(coef(fit))[-1]))
  # lm's, on the fit's residual degrees of freedom
  expect_equal(unname(V), unname(vcov(l)) * l$df.residual / fit$df.residual, tolerance = 1e-8)
  expect_identical(attr(logLik(fit), "df"), length(coef(fit)) + 1L)
  ci <- confint(fit, parm = c("theta", "z", "fmid"))
  expect_identical(rownames(ci), c("theta", "z", "fmid"))
  expect_equal(unname(ci["z", ]), coef(fit)[["z"]] + c(-1, 1) * qt(0.975, fit$df.residual) *
                 sqrt(V["z", "z"]))
  expect_equal(unname(hatvalues(fit)), unname(hatvalues(l)), tolerance = 1e-8)
  fit1 <- tulm(y ~ x + z + f, d)
  expect_identical(coef(fit1), coef(fit))
  expect_identical(names(coef(update(fit1, . ~ . - f))), c("theta", "alpha", "beta_prime", "beta", "z"))
  expect_output(print(summary(fit)), "plus the covariate terms z, f", fixed = TRUE)
  # a saved fit rebuilds its core with the covariates
  fs <- tempfile(fileext = ".rds")
  saveRDS(fit, fs)
  back <- readRDS(fs)
  unlink(fs)
  expect_identical(tulm_sl(back, c(3, 6)), tulm_sl(fit, c(3, 6)))
  # anova against the lm fit with the same covariates
  a <- anova(lm(y ~ x + z + f, d), fit, method = "af")
  expect_equal(a[["Pr(>F)"]][2], tulm_sl(fit, max(d$x), method = "af"))
  expect_equal(a$Res.Df, c(cv_n - 5, fit$df.residual))
  # (theta0 at the last x: the null is that lm fit, two coefficients fewer)
  rss0 <- deviance(lm(y ~ x + z + f, d))
  expect_equal(a[["Pr(>F)"]][2], pf((rss0 - deviance(fit)) / 2 / fit$sigma2, 2, fit$df.residual,
                                    lower.tail = FALSE), tolerance = 1e-8)
  expect_error(anova(lm(y ~ x + z, d), fit), "not the model without a change")
  if (requireNamespace("generics", quietly = TRUE)) {
    td <- generics::tidy(fit, conf.int = TRUE)
    expect_identical(td$term, names(coef(fit)))
    expect_equal(td$conf.low[td$term == "z"], ci["z", 1])
    expect_equal(generics::augment(fit)$.fitted, unname(fitted(fit)))
  }
  # the plot draws the partial fit: the response less the covariates' part
  f <- tempfile(fileext = ".png")
  grDevices::png(f)
  expect_identical(plot(fit, band = TRUE, theta.uncertainty = TRUE), confint(fit))
  for (w in c(1, 8)) plot(fit, which = w, method = "af", increment = 0.5)
  grDevices::dev.off()
  unlink(f)
  reg <- tulm_region(fit, method = "af", increment = 0.5)
  expect_true(all(reg$alpha.min <= reg$alpha.max))
  expect_equal(tulm_sl(fit, reg$theta[3], reg$alpha.max[3], method = "af"), 0.05, tolerance = 1e-3)
})

test_that("a fit at an infinite change-point is its limit with the covariates", {
  d <- cv
  d$y <- 1 + 0.5 * cv$x + 0.5 * cv$z + rnorm(cv_n, sd = 0.3)
  fit <- tulm(y ~ x + z, d, model = -3)
  expect_identical(coef(fit)[["theta"]], Inf)
  # the limit of model -3 is a constant: with the covariates, lm(y ~ z)
  l <- lm(y ~ z, d)
  expect_equal(coef(fit)[["z"]], coef(l)[["z"]], tolerance = 1e-10)
  expect_equal(fitted(fit), fitted(l), tolerance = 1e-10)
  expect_equal(deviance(fit), deviance(l), tolerance = 1e-10)
  d$Y <- cbind(a = d$y, b = rev(d$y))
  expect_identical(tulm(Y ~ x + z, d, model = -3)$coefficients[, "a"], coef(fit))
})

test_that("missing covariates are dropped as missing responses are, and subsets and Sigma cut the rows", {
  r <- cv_fit_case(cv_cases[[3]])
  d <- r$d
  d$z[c(4, 11)] <- NA
  fit <- tulm(y ~ x + z + f, d, model = -2, Sigma = cv_S, na.action = na.exclude)
  keep <- setdiff(seq_len(cv_n), c(4, 11))
  ref <- tulm(y ~ x + z + f, d[keep, ], model = -2, Sigma = cv_S[keep, keep])
  expect_equal(nobs(fit), cv_n - 2)
  expect_equal(coef(fit), coef(ref))
  expect_equal(tulm_sl(fit, c(3, 6)), tulm_sl(ref, c(3, 6)))
  expect_true(all(is.na(residuals(fit)[c(4, 11)])) && length(fitted(fit)) == cv_n)
  expect_true(all(is.na(predict(fit, d)[c(4, 11)])))
  expect_error(tulm(y ~ x + z + f, d, na.action = na.fail), "missing values")
  sub <- tulm(y ~ x + z + f, d, model = -2, Sigma = cv_S, subset = x > 1)
  k2 <- which(d$x > 1 & !is.na(d$z))
  expect_equal(coef(sub), coef(tulm(y ~ x + z + f, d[k2, ], model = -2, Sigma = cv_S[k2, k2])))
  # a level that the subset loses is dropped, as lm drops it
  lo <- tulm(y ~ x + z + f, d, subset = f != "hi")
  expect_identical(names(coef(lo)), c("theta", "alpha", "beta_prime", "beta", "z", "fmid"))
})

test_that("bad covariates get errors that say what is wrong", {
  d <- cv
  d$y <- cv_response(1, cbind(cv$z), 0.5)
  d$k <- 1
  d$x2 <- 2 * d$x - 1
  d$mz <- -d$z
  d$cz <- complex(real = d$z)
  cases <- list(
    list(quote(tulm(y ~ x + I(x^2), d)), "the covariate term 'I(x^2)' involves the explanatory variable 'x'"),
    list(quote(tulm(y ~ x + x:z, d)), "the covariate term 'x:z' involves the explanatory variable 'x'"),
    list(quote(tulm(y ~ x + k, d)), "the covariates k are collinear with the constant and the explanatory variable 'x'"),
    list(quote(tulm(y ~ x + z + x2, d, model = 2)), "the covariates x2 are collinear with the constant"),
    list(quote(tulm(y ~ x + z + mz, d)), "the covariates are collinear (mz a linear combination of the others)"),
    list(quote(tulm(y ~ x + cz, d)), "the covariate 'cz' must be numeric, a factor, logical or character, not of class \"complex\""),
    list(quote(tulm(y ~ x + z + f, d[1:7, ])), "model 1 with 3 covariates needs at least 8 observations"))
  for (cs in cases) {
    e <- tryCatch(eval(cs[[1]]), error = function(e) e)
    expect_s3_class(e, "error")
    expect_true(grepl(cs[[2]], conditionMessage(e), fixed = TRUE), info = conditionMessage(e))
    expect_identical(conditionCall(e), cs[[1]])
  }
  # logical and character covariates are factors, as for lm
  d$lg <- d$z > 0
  d$ch <- as.character(d$f)
  fit <- tulm(y ~ x + lg + ch, d)
  th <- coef(fit)[["theta"]]
  expect_identical(names(coef(fit))[-(1:4)],
                   names(coef(lm(y ~ pmin(x - th, 0) + pmax(x - th, 0) + lg + ch, d)))[-(1:3)])
})

test_that("many responses are their single fits, column by column", {
  d <- cv
  Z <- model.matrix(~ z + f, cv)[, -1]
  d$Y <- sapply(1:3, function(j) cv_response(1, Z, c(0.5, 0.8, -0.6) * j))
  colnames(d$Y) <- c("a", "b", "c")
  d$Y[5, "b"] <- NA
  m <- tulm(Y ~ x + z + f, d, weights = w)
  for (j in c("a", "b", "c")) {
    d$yj <- d$Y[, j]
    s <- tulm(yj ~ x + z + f, d, weights = w)
    expect_identical(m$coefficients[, j], coef(s), info = j)
    expect_identical(unname(tulm_sl(m, c(3, 6), method = "af")[j, ]), tulm_sl(s, c(3, 6), method = "af"))
    expect_identical(unname(fitted(m)[names(fitted(s)), j]), unname(fitted(s)))
  }
  expect_equal(m$n, c(a = cv_n, b = cv_n - 1, c = cv_n))
})

test_that("sparse covariate columns with independent errors: the variance and the approximate-F SLs", {
  for (cs in cv_sparse_cases) {
    r <- cv_fit_case(cs)
    at <- bf_at(r$d$y, coef(r$fit)[["theta"]], cs$model, r$Z, r$wh)
    expect_equal(r$fit$sigma2, at$rss / r$fit$df.residual, tolerance = 1e-9, info = cs$name)
    t0 <- 3.1
    X0 <- cbind(1, cv$x, pmax(cv$x - t0, 0), r$Z)
    rss0 <- sum(lm.fit(X0, r$d$y)$residuals^2)
    expect_equal(tulm_sl(r$fit, t0, method = "af"),
                 pf((rss0 - at$rss) / (at$rss / r$fit$df.residual), 1, r$fit$df.residual,
                    lower.tail = FALSE), tolerance = 1e-8, info = cs$name)
  }
})
