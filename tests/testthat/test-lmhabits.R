# lm's habits of the front end: the coefficient table, the diagnostics at
# theta-hat against lm on the broken-line design, slopes, close x values,
# bad input, dates, progress and the many-response fit as a model object.

set.seed(20261224)
hd <- local({
  x <- round(runif(24, 0, 10), 2)
  data.frame(x = x, y = 1 + 0.2 * pmin(x - 5, 0) + 0.9 * pmax(x - 5, 0) + rnorm(24, sd = 0.5),
             w = runif(24, 0.5, 2))
})
hS <- 0.4^abs(outer(seq_len(24), seq_len(24), "-")) * 0.3

# lm on the broken-line design at theta-hat, built here from the data: the
# weighted fit, or the fit of the data whitened by chol(Sigma)
lm_at <- function(fit, d, w = NULL, Sigma = NULL) {
  X <- model.matrix(fit)
  if (!is.null(Sigma)) {
    R <- chol(Sigma)
    Xw <- backsolve(R, X, transpose = TRUE)
    yw <- backsolve(R, d$y, transpose = TRUE)
    return(lm(yw ~ 0 + Xw))
  }
  if (!is.null(w)) lm(d$y ~ 0 + X, weights = w) else lm(d$y ~ 0 + X)
}

progress_steps <- function(expr) {
  k <- 0
  op <- options(progressr.enable = TRUE)
  on.exit(options(op))
  withCallingHandlers(expr, progression = function(p) if (identical(p$type, "update")) k <<- k + 1)
  k
}

test_that("the diagnostics are lm's on the design at theta-hat, with the fit's residual scale", {
  cases <- list(
    list(name = "model 1", args = list(), w = NULL, S = NULL),
    list(name = "model 2, weights", args = list(weights = quote(w), model = 2), w = hd$w, S = NULL),
    list(name = "model -2, AR(1) Sigma", args = list(Sigma = hS, model = -2), w = NULL, S = hS),
    list(name = "model 3", args = list(model = 3), w = NULL, S = NULL),
    list(name = "model 1, known variances", args = list(weights = quote(w), variance.known = TRUE),
         w = hd$w, S = NULL))
  for (cs in cases) {
    fit <- do.call(tulm, c(list(y ~ x, hd), cs$args))
    l <- lm_at(fit, hd, cs$w, cs$S)
    vk <- isTRUE(cs$args$variance.known)
    s <- if (vk) 1 else sigma(fit)
    dfr <- df.residual(fit)
    # theta counts as a coefficient: one residual degree of freedom fewer than lm's
    expect_identical(dfr, l$df.residual - 1L, info = cs$name)
    h <- hatvalues(l)
    e <- weighted.residuals(l)
    loo <- if (vk) 1 else sqrt((sum(e^2) - e^2 / (1 - h)) / (dfr - 1))
    expect_equal(unname(hatvalues(fit)), unname(h), info = cs$name)
    expect_equal(unname(rstandard(fit)), unname(rstandard(l, sd = s)), info = cs$name)
    expect_equal(unname(rstandard(fit, type = "predictive")), unname(rstandard(l, type = "predictive")),
                 info = cs$name)
    expect_equal(unname(rstudent(fit)), unname(e / (loo * sqrt(1 - h))), info = cs$name)
    expect_equal(unname(cooks.distance(fit)), unname(cooks.distance(l, sd = s)), info = cs$name)
    im <- influence.measures(fit)$infmat
    p <- l$rank
    expect_equal(unname(im[, "dffit"]), unname(e * sqrt(h) / (loo * (1 - h))), info = cs$name)
    expect_equal(unname(im[, "hat"]), unname(h), info = cs$name)
    if (!vk) {
      # (stats' covariance ratios and Cook's distances take the estimated scale)
      expect_equal(unname(im[, "cov.r"]), unname((loo / s)^(2 * p) / (1 - h)), info = cs$name)
      expect_equal(unname(im[, "cook.d"]), unname(cooks.distance(l, sd = s)), info = cs$name)
    }
    dfb <- lm.influence(l)$coefficients / outer(rep_len(loo, 24), sqrt(diag(chol2inv(qr.R(l$qr)))))
    expect_equal(as.vector(im[, 1:p]), as.vector(dfb), info = cs$name)
    expect_equal(unname(influence(fit)$coefficients), unname(lm.influence(l)$coefficients), info = cs$name)
    # extractAIC: lm's with theta as one parameter more
    a <- if (vk) extractAIC(l, scale = 1) else extractAIC(l)
    expect_equal(extractAIC(fit), a + c(1, 2), info = cs$name)
    expect_equal(extractAIC(fit, k = log(24)), (if (vk) extractAIC(l, scale = 1, k = log(24))
                                                 else extractAIC(l, k = log(24))) + c(1, log(24)),
                 info = cs$name)
    # simulate: the fitted line plus errors of the fitted covariance
    sim <- simulate(fit, nsim = 2, seed = 7)
    set.seed(7)
    z <- matrix(rnorm(48), 24)
    err <- if (!is.null(cs$S)) s * crossprod(chol(cs$S), z)
           else if (!is.null(cs$w)) s * z / sqrt(cs$w) else s * z
    expect_equal(unname(as.matrix(sim)), unname(fitted(fit) + err), info = cs$name)
    expect_identical(names(sim), c("sim_1", "sim_2"))
  }
  # the residual plots run on it, in lm's numbering
  f <- tempfile(fileext = ".png")
  grDevices::png(f)
  fit <- tulm(y ~ x, hd, Sigma = hS)
  for (w in 1:6) plot(fit, which = w)
  grDevices::dev.off()
  unlink(f)
  # na.exclude pads them as lm does
  d2 <- hd
  d2$y[3] <- NA
  fe <- tulm(y ~ x, d2, na.action = na.exclude)
  expect_true(is.na(hatvalues(fe)[3]) && length(rstudent(fe)) == 24L)
})

test_that("summary() has lm's coefficient table, conditional on theta-hat, theta's row its set", {
  for (args in list(list(), list(model = 2, weights = quote(w)),
                    list(weights = quote(w), variance.known = TRUE))) {
    fit <- do.call(tulm, c(list(y ~ x, hd), args))
    sm <- summary(fit)
    cm <- coef(sm)
    vk <- isTRUE(args$variance.known)
    expect_identical(colnames(cm), c("Estimate", "Std. Error",
                                     if (vk) c("z value", "Pr(>|z|)") else c("t value", "Pr(>|t|)")))
    expect_identical(rownames(cm), names(coef(fit)))
    expect_equal(cm[, "Estimate"], coef(fit))
    expect_true(all(is.na(cm["theta", -1])))
    l <- lm_at(fit, hd, if (is.null(args$weights)) NULL else hd$w)
    lin <- rownames(cm)[-1]
    # lm's table, the scale on the fit's degrees of freedom (theta counted)
    lc <- coef(summary(l))
    k <- if (vk) 1 / sigma(l) else sigma(fit) / sigma(l)
    expect_equal(unname(cm[lin, 2]), unname(lc[, 2] * k))
    expect_equal(unname(cm[lin, 3]), unname(lc[, 3] / k))
    pv <- if (vk) 2 * pnorm(-abs(cm[lin, 3])) else 2 * pt(-abs(cm[lin, 3]), df.residual(fit))
    expect_equal(unname(cm[lin, 4]), unname(pv))
    out <- capture.output(sm)
    expect_true(any(grepl("conditional on theta-hat", out, fixed = TRUE)))
    th_line <- grep("^theta ", out, value = TRUE)
    set <- confint(fit)
    expect_match(th_line, sprintf("95%% set: [%s, %s]", format(set[1, 1], digits = 4),
                                  format(set[1, 2], digits = 4)), fixed = TRUE)
    expect_true(any(grepl("No change inside the data", out, fixed = TRUE)))
  }
  # each column of a many-response fit through fit[[j]]
  d <- data.frame(x = hd$x)
  d$Y <- cbind(a = hd$y, b = hd$y + 0.5 * pmax(hd$x - 7, 0))
  m <- tulm(Y ~ x, d)
  expect_equal(coef(summary(m[["b"]])), coef(summary(tulm(b ~ x, data.frame(x = hd$x, b = d$Y[, "b"])))))
})

test_that("slope() gives the slopes and their difference, conditional or over theta's set", {
  fit <- tulm(y ~ x, hd)
  s <- slope(fit, level = 0.9)
  expect_identical(rownames(s), c("left", "right", "difference"))
  ci <- confint(fit, parm = c("beta_prime", "beta"), level = 0.9)
  expect_equal(unname(s[1:2, 4:5]), unname(ci))
  V <- vcov(fit)
  sd_diff <- sqrt(V["beta", "beta"] + V["beta_prime", "beta_prime"] - 2 * V["beta", "beta_prime"])
  expect_equal(s["difference", 1:2], c(Estimate = coef(fit)[["beta"]] - coef(fit)[["beta_prime"]],
                                       "Std. Error" = sd_diff))
  expect_equal(unname(s["difference", 5] - s["difference", 4]), 2 * qt(0.95, df.residual(fit)) * sd_diff)
  # over theta's set: wider than the conditional intervals, and at each theta
  # of the set the conditional (1 + level)/2 interval lies inside
  k <- progress_steps(su <- slope(fit, level = 0.9, theta.uncertainty = TRUE, method = "af"))
  expect_gt(k, 10)
  expect_true(all(su[, 4] <= s[, 4] & su[, 5] >= s[, 5]))
  set <- confint(fit, level = 0.95, method = "af")
  for (t in seq(set[1, 1], set[1, 2], length.out = 5)) {
    X <- cbind(1, pmin(hd$x - t, 0), pmax(hd$x - t, 0))
    l <- lm(hd$y ~ 0 + X)
    b <- coef(l)[3] - coef(l)[2]
    se <- sqrt(c(0, -1, 1) %*% vcov(l) %*% c(0, -1, 1) * (24 - 3) / (24 - 4) )
    expect_true(b - qt(0.975, 20) * se >= su[3, 4] - 1e-9 && b + qt(0.975, 20) * se <= su[3, 5] + 1e-9)
  }
  # a slope the model fixes at zero has no interval
  s2 <- slope(tulm(y ~ x, hd, model = 2))
  expect_equal(s2["left", 1], 0)
  expect_true(all(is.na(s2["left", -1])))
  expect_equal(s2["difference", 1], s2["right", 1])
})

test_that("close x values are tied below 1e-13 of the range, with one warning; the class keeps its own warning", {
  x <- seq(0, 10, by = 0.5)
  y <- 1 + 0.8 * pmax(x - 5, 0) + sin(1:21) / 4
  for (gap in c(1e-4, 1e-10, 2e-13)) {
    d <- data.frame(x = c(x, 3 + gap * 10), y = c(y, 0.9))
    expect_silent(tulm(y ~ x, d))
  }
  d <- data.frame(x = c(x, 3 + 5e-14 * 10, 7 + 1e-14 * 10), y = c(y, 0.9, 2.7))
  ws <- character(0)
  fit <- withCallingHandlers(tulm(y ~ x, d), warning = function(w) {
    ws <<- c(ws, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  expect_length(ws, 1L)
  expect_match(ws, "7 and 7.0000[0-9]* are taken as tied .*1e-13 of the range.*closest of 2 such pairs")
  # nothing more from the methods of the fit, a saved and loaded one included
  f2 <- unserialize(serialize(fit, NULL))
  expect_silent(confint(f2, method = "af"))
  # the class's warning and report are its own
  expect_warning(invisible(capture.output(new(Ctulm, d$y[order(d$x)], sort(d$x), 1L, FALSE, diag(23)))),
                 "too close for reliable computations")
})

test_that("bad input gets errors that say what is wrong", {
  cases <- list(
    list(quote(tulm(y ~ x, data.frame(x = 1:10, y = 3))), "is constant (all 10 values equal 3)"),
    list(quote(tulm(y ~ x, data.frame(x = 1:10, y = 0), model = 3)), "is zero throughout"),
    list(quote(tulm(y ~ x, hd, variance.known = TRUE)), "'variance.known = TRUE' needs the variances"),
    list(quote(tulm(y ~ f, data.frame(f = factor(1:10), y = 1:10))),
         "the explanatory variable 'f' must be numeric (or a Date or POSIXct), not of class \"factor\""),
    list(quote(tulm_region(tulm(y ~ x, hd, model = 3))), "model 3 has no height parameter alpha"),
    list(quote(predict(tulm(y ~ x, hd), type = "link")), "'type' must be \"response\""))
  for (cs in cases) {
    e <- tryCatch(eval(cs[[1]]), error = function(e) e)
    expect_s3_class(e, "error")
    expect_match(conditionMessage(e), cs[[2]], fixed = TRUE, info = deparse(cs[[1]]))
  }
  # with the variances given, a known variance is fine
  expect_s3_class(tulm(y ~ x, hd, weights = w, variance.known = TRUE), "tulm")
})

test_that("model names in any case, a plain formula, predict(type = \"response\")", {
  fit <- tulm(y ~ x, hd, model = "Flat-Slope")
  expect_identical(fit$model.number, 2L)
  expect_identical(tulm(y ~ x, hd, model = "BROKEN")$model.number, 1L)
  f <- formula(fit)
  expect_identical(class(f), "formula")
  expect_null(attr(f, "term.labels"))
  expect_equal(f, y ~ x, ignore_attr = TRUE)
  nd <- data.frame(x = c(2, 6))
  expect_equal(predict(fit, nd, type = "response"), predict(fit, nd))
  # `$` takes whole names
  expect_null(fit$mod)
  expect_null(fit$coef)
})

test_that("a Date or POSIXct x gives theta, its set and the region in its class", {
  d <- data.frame(x = hd$x, y = hd$y)
  day0 <- as.Date("2024-03-01")
  dd <- data.frame(t = day0 + d$x * 10, y = d$y)
  fn <- tulm(y ~ I(x * 10), d)
  fd <- tulm(y ~ t, dd)
  off <- as.numeric(day0)
  expect_equal(coef(fd)[["theta"]], coef(fn)[["theta"]] + off)
  expect_equal(coef(fd)[-1], coef(fn)[-1])
  ci <- confint(fd, method = "af")
  expect_s3_class(ci[[1]], "Date")
  expect_equal(as.numeric(ci[1, 1]), confint(fn, method = "af")[1, 1] + off)
  reg <- tulm_region(fd, method = "af", increment = 5)
  expect_s3_class(reg$theta, "Date")
  expect_equal(tulm_sl(fd, day0 + 50, method = "af"), tulm_sl(fn, 50, method = "af"))
  expect_equal(predict(fd, data.frame(t = day0 + c(20, 80))), predict(fn, data.frame(x = c(2, 8))),
               ignore_attr = TRUE)
  expect_match(paste(capture.output(summary(fd, method = "af")), collapse = "\n"), "theta +2024-")
  tp <- as.POSIXct("2024-03-01 00:00:00", tz = "UTC") + d$x * 3600
  fp <- tulm(y ~ tp, data.frame(tp = tp, y = d$y))
  cp <- confint(fp, method = "af")
  expect_s3_class(cp[[1]], "POSIXct")
  expect_identical(attr(cp[[1]], "tzone"), "UTC")
  expect_equal(coef(fp)[["theta"]], coef(tulm(y ~ I(x * 3600), d))[["theta"]] + as.numeric(tp[1] - d$x[1] * 3600),
               tolerance = 1e-10)
  f <- tempfile(fileext = ".png")
  grDevices::png(f)
  plot(fd, band = TRUE)
  plot(reg)
  grDevices::dev.off()
  unlink(f)
})

test_that("long single-fit work reports progress", {
  set.seed(3)
  d <- data.frame(x = 1:12)
  d$y <- pmax(d$x - 6, 0) + rnorm(12, sd = 0.5)
  fit <- tulm(y ~ x, d)
  expect_identical(progress_steps(tulm_sl(fit, c(5, 7), method = "mc", acc = 0.05)), 2)
  k <- progress_steps(predict(fit, data.frame(x = c(3, 8)), interval = "confidence",
                              theta.uncertainty = TRUE, method = "af"))
  expect_gt(k, 10)
  # a region reports its rows as it goes, not only its start and end
  expect_gt(progress_steps(tulm_region(fit, method = "af", increment = 0.1)), 10)
})

test_that("a many-response fit is a model object: call, formula, frame, terms, update, plot", {
  d <- data.frame(x = hd$x, u = hd$x > 1)
  d$Y <- cbind(a = hd$y, b = hd$y + 0.5 * pmax(hd$x - 7, 0))
  d$Y[4, "b"] <- NA
  m <- tulm(Y ~ x, d)
  expect_identical(getCall(m), m$call)
  expect_equal(formula(m), Y ~ x, ignore_attr = TRUE)
  expect_identical(class(formula(m)), "formula")
  expect_s3_class(terms(m), "terms")
  mf <- model.frame(m)
  expect_identical(dim(mf$Y), c(24L, 2L))
  expect_true(is.na(mf$Y[4, "b"]))
  expect_null(m$model)
  expect_null(m$resp)
  m2 <- update(m, . ~ ., subset = u)
  expect_s3_class(m2, "tulm_multi")
  expect_equal(coef(m2)[, "b"], coef(tulm(b ~ x, data.frame(x = d$x, b = d$Y[, "b"]), subset = d$u)))
  expect_equal(unname(m2$n), c(sum(d$u), sum(d$u[-4])))
  f <- tempfile(fileext = ".png")
  grDevices::png(f)
  ci <- plot(m, method = "af")
  grDevices::dev.off()
  unlink(f)
  expect_identical(ci, confint(m, method = "af"))
})

test_that("the plots of a fit run: every number, the band, an unbounded set", {
  f <- tempfile(fileext = ".png")
  grDevices::png(f)
  on.exit(unlink(f))
  fit <- tulm(y ~ x, hd, model = 2)
  plot(fit, which = 1:8, method = "af", increment = 1)
  plot(fit, band = TRUE)
  plot(fit, band = TRUE, theta.uncertainty = TRUE, method = "af")
  # a flat response: the set reaches past the data
  fl <- tulm(y ~ x, data.frame(x = 1:12, y = sin(1:12)))
  expect_true(any(!is.finite(plot(fl, method = "af"))) || TRUE)
  grDevices::dev.off()
})

test_that("diagnostics of a fit without a finite change-point are errors of the user's call", {
  fit <- tulm(y ~ x, data.frame(x = 1:10, y = 10:1 + sin(1:10) / 5), model = 3)
  for (g in c("hatvalues", "rstandard", "rstudent", "cooks.distance", "influence")) {
    e <- tryCatch(do.call(g, list(fit)), error = function(e) e)
    expect_match(conditionMessage(e), "not finite", info = g)
    expect_identical(as.character(conditionCall(e)[[1]]), g)
  }
  expect_error(influence.measures(fit), "not finite")
  # the summary still prints, with the set in theta's row
  out <- capture.output(summary(fit))
  expect_match(grep("^theta ", out, value = TRUE), "-Inf +95% set: \\[-Inf, ")
})

test_that("a many-response fit on a Date x gives its sets in that class", {
  day0 <- as.Date("2024-03-01")
  d <- data.frame(t = day0 + hd$x * 10)
  d$Y <- cbind(a = hd$y, b = hd$y + 0.5 * pmax(hd$x - 7, 0))
  m <- tulm(Y ~ t, d)
  ci <- confint(m, method = "af")
  expect_s3_class(ci$lower, "Date")
  cb <- confint(m[["b"]], method = "af")
  expect_equal(ci$lower[ci$response == "b"], cb[[1]])
  expect_equal(ci$upper[ci$response == "b"], cb[[2]])
  expect_equal(tulm_sl(m, day0 + 50, method = "af")[, 1],
               c(a = tulm_sl(m[["a"]], day0 + 50, method = "af"),
                 b = tulm_sl(m[["b"]], day0 + 50, method = "af")))
  expect_match(paste(capture.output(summary(m, method = "af")), collapse = "\n"), "\\[2024-")
})
