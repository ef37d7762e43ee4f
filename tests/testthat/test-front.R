# The formula front end: fits, values and methods against the Ctulm class on
# the same data, data handling, errors and plots.

set.seed(20261222)
fd <- local({
  x <- round(runif(18, 0, 10), 2)
  data.frame(x = x, y = 1 + 0.1 * pmin(x - 5, 0) + 0.9 * pmax(x - 5, 0) + rnorm(18, sd = 0.6),
             w = runif(18, 0.5, 2), g = letters[1:18], stringsAsFactors = FALSE)
})
ord <- order(fd$x)

# numbers of the first table line after the header line matching `head`
num_line <- function(out, head, skip = 1) {
  i <- grep(head, out, fixed = TRUE)[1] + skip
  as.numeric(strsplit(trimws(gsub("[][,]", " ", out[i])), " +")[[1]])
}
# interval ends of a printed confidence-set line ("Inf" allowed)
ci_ends <- function(out) {
  line <- out[grep("confidence interval for theta", out, fixed = TRUE) + 1]
  m <- regmatches(line, gregexpr("\\[[^]]*\\]", line))[[1]]
  matrix(as.numeric(unlist(strsplit(gsub("[][ ]", "", m), ","))), ncol = 2, byrow = TRUE)
}
# rows of a printed region table
cr_rows <- function(out) {
  rows <- grep("^ *-?[0-9.e+-]+, +-?[0-9.e+-]+, +-?[0-9.e+-]+ *$", out, value = TRUE)
  do.call(rbind, lapply(strsplit(gsub(",", " ", trimws(rows)), " +"), as.numeric))
}

test_that("the fit reproduces the Ctulm results for every model number", {
  # weights vector = diagonal Sigma of variances 1/w; x passed unsorted
  S <- diag(1 / fd$w[ord])
  for (model in c(1, 2, -2, 3, -3)) {
    fit <- tulm(y ~ x, fd, weights = w, model = model)
    o <- mk(fd$y[ord], fd$x[ord], model, FALSE, S)
    est <- num_line(out_of(o$mle()), "beta-prime")
    expect_equal(unname(fit$mle), est, tolerance = 1e-5, info = paste("model", model))
    # user slopes: a negative model number prints the mirrored model's slopes
    cf <- coef(fit)
    expect_equal(cf[["theta"]], est[1], tolerance = 1e-5)
    if (model == 1) expect_equal(unname(cf[c("beta_prime", "beta")]), est[3:4], tolerance = 1e-5)
    if (model %in% c(2, 3)) expect_equal(cf[["beta"]], est[4], tolerance = 1e-5)
    if (model %in% c(-2, -3)) expect_equal(cf[["beta_prime"]], -est[3], tolerance = 1e-5)
    # the residual variance is the weighted RSS at the estimate over its degrees of freedom
    if (is.finite(cf[["theta"]])) {
      rss <- rss_at(fd$y, fd$x, cf[["theta"]], model, diag(1 / fd$w))
      expect_equal(fit$sigma2 * fit$df.residual, rss, tolerance = 1e-8)
    }
    expect_equal(fit$sigma2 * fit$df.residual, sum(fd$w * residuals(fit)^2), tolerance = 1e-8)
    expect_equal(unname(fitted(fit) + residuals(fit)), fd$y)
    # SL values equal the value-returning overload of the class
    th <- c(2.5, 4.9, 7.3)
    for (me in c("clr", "af"))
      expect_equal(tulm_sl(fit, th, method = me),
                   sapply(th, function(t) o$sl(t, me, 0.001, FALSE)), tolerance = 1e-12)
    # intervals equal the printed ones
    for (me in c("clr", "af"))
      expect_equal(unname(confint(fit, level = 0.9, method = me)),
                   ci_ends(out_of(o$ci(0.9, me))), tolerance = 1e-5, info = paste(model, me))
  }
})

test_that("joint SLs and regions equal the printed ones", {
  for (model in c(1, -2)) {
    fit <- tulm(y ~ x, fd, model = model)
    o <- mk(fd$y[ord], fd$x[ord], model)
    expect_equal(tulm_sl(fit, c(4, 6), c(0.5, 1.5), method = "af"),
                 c(o$sl(4, 0.5, "af", 0.001, FALSE), o$sl(6, 1.5, "af", 0.001, FALSE)))
    reg <- tulm_region(fit, level = 0.9, method = "af", increment = 0.5)
    expect_s3_class(reg, "data.frame")
    expect_named(reg, c("theta", "alpha.min", "alpha.max"))
    expect_equal(unname(as.matrix(as.data.frame(unclass(reg))[1:3])),
                 cr_rows(out_of(o$cr(0.9, "af", 0.5))), tolerance = 1e-5, ignore_attr = TRUE)
    expect_true(all(reg$alpha.min <= reg$alpha.max))
  }
  # a "clr" region (a small problem: its search is long), with its progress markers
  fit <- tulm(y ~ x, data.frame(x = 1:6, y = c(1, 1.2, 0.9, 2, 3.1, 4.2)), model = 2)
  out <- capture.output(reg <- tulm_region(fit, level = 0.5, increment = 2, quiet = FALSE))
  expect_true(any(grepl("getting alpha-boundaries", out, fixed = TRUE)))
  expect_true(nrow(reg) >= 3 && all(reg$alpha.min <= reg$alpha.max))
  inner <- reg$alpha.max > reg$alpha.min
  expect_equal(tulm_sl(fit, reg$theta[inner], reg$alpha.max[inner]), rep(0.5, sum(inner)),
               tolerance = 2e-3)
})

test_that("subset, NA handling, a covariance matrix and unsorted x give the same fit", {
  Sig <- ar1(nrow(fd), 0.4)
  d2 <- fd
  d2$y[5] <- NA
  fa <- tulm(y ~ x, d2, Sigma = Sig, subset = x > 1, na.action = na.exclude)
  keep <- which(!is.na(d2$y) & d2$x > 1)
  ok <- d2[keep, ]
  fb <- tulm(y ~ x, ok, Sigma = Sig[keep, keep])
  expect_equal(coef(fa), coef(fb))
  expect_named(model.frame(fa), c("y", "x"))
  expect_equal(confint(fa, method = "af"), confint(fb, method = "af"))
  expect_equal(fa$sigma2, fb$sigma2)
  # na.exclude pads the residuals of the excluded NA row (not the subset)
  expect_length(residuals(fa), sum(d2$x > 1))
  expect_true(is.na(residuals(fa)[["5"]]))
  # a sorted copy of the data
  fc <- tulm(y ~ x, ok[order(ok$x), ], Sigma = Sig[keep, keep][order(ok$x), order(ok$x)])
  expect_equal(coef(fc), coef(fb))
  # model names and numbers, transformed variables, a known variance
  expect_equal(coef(tulm(y ~ x, fd, model = "flat-slope")), coef(tulm(y ~ x, fd, model = 2)))
  ft <- tulm(log(y + 10) ~ I(x / 2), fd)
  o <- mk(log(fd$y[ord] + 10), fd$x[ord] / 2)
  expect_equal(coef(ft)[["theta"]], num_line(out_of(o$mle()), "beta-prime")[1], tolerance = 1e-5)
  fk <- tulm(y ~ x, fd, variance.known = TRUE, Sigma = diag(0.36, nrow(fd)))
  ok2 <- mk(fd$y[ord], fd$x[ord], 1, TRUE, diag(0.36, nrow(fd)))
  expect_equal(tulm_sl(fk, 5), ok2$sl(5, "clr", 0.001, FALSE))
  expect_equal(fk$sigma2, 1)
})

test_that("predict, fitted values and a limit fit without a finite change-point", {
  fit <- tulm(y ~ x, fd)
  cf <- coef(fit)
  nx <- c(-1, 3, cf[["theta"]], 8, 12)
  expect_equal(unname(predict(fit, data.frame(x = nx))),
               cf[["alpha"]] + cf[["beta_prime"]] * pmin(nx - cf[["theta"]], 0) +
                 cf[["beta"]] * pmax(nx - cf[["theta"]], 0))
  expect_equal(predict(fit), fitted(fit))
  expect_equal(unname(predict(fit, fd)), unname(fitted(fit)))
  # a decreasing trend with a model that can only rise at the right: the
  # estimate runs off to -Inf and the fit is the limit, a constant
  dd <- data.frame(x = 1:10, y = c(5, 4.8, 4.1, 4.3, 3.6, 3.2, 3.3, 2.5, 2.2, 1.9))
  f3 <- tulm(y ~ x, dd, model = 3)
  expect_equal(coef(f3)[["theta"]], -Inf)
  expect_equal(unname(fitted(f3)), rep(mean(dd$y), 10))
  expect_equal(unname(predict(f3, data.frame(x = 20))), mean(dd$y))
  expect_equal(f3$sigma2 * f3$df.residual, sum((dd$y - mean(dd$y))^2))
  expect_equal(nobs(fit), nrow(fd))
})

test_that("summary gives the estimates, the no-change SL and the interval", {
  fit <- tulm(y ~ x, fd)
  s <- summary(fit, level = 0.9, method = "af")
  expect_equal(s$nochange[["clr"]], tulm_sl(fit, max(fd$x)))
  expect_equal(s$nochange[["af"]], tulm_sl(fit, max(fd$x), method = "af"))
  expect_equal(s$confint, confint(fit, level = 0.9, method = "af"))
  out <- capture.output(print(s))
  expect_true(any(grepl("No change inside the data (a straight line", out, fixed = TRUE)))
  expect_true(any(grepl("90-percent confidence set for theta by \"af\"", out, fixed = TRUE)))
  out <- capture.output(print(fit))
  expect_true(any(grepl("Broken-line model 1", out)))
  s2 <- summary(tulm(y ~ x, fd, model = -2))
  expect_equal(s2$nochange.theta0, min(fd$x))
  expect_equal(s2$nochange.null, "a constant mean")
})

test_that("construction output is hidden unless asked for; warnings still show", {
  expect_silent(tulm(y ~ x, fd))
  out <- capture.output(tulm(y ~ x, fd, quiet = FALSE))
  expect_true(any(grepl("initializing:", out, fixed = TRUE)))
  expect_true(any(grepl("i here9", out, fixed = TRUE)))
  # x values closer than the tie distance: the core's warning reaches the user
  dc <- data.frame(x = c(1, 2, 3, 4, 4 + 1e-14, 6, 7, 8), y = c(1, 2, 1, 2, 3, 5, 6, 8))
  expect_warning(tulm(y ~ x, dc), "are taken as tied")
  expect_silent(tulm_region(tulm(y ~ x, fd), method = "af", increment = 1))
})

test_that("a saved and loaded fit rebuilds its compiled object", {
  fit <- tulm(y ~ x, fd)
  f <- tempfile(fileext = ".rds")
  on.exit(unlink(f))
  saveRDS(fit, f)
  back <- readRDS(f)
  expect_equal(tulm_sl(back, c(3, 6)), tulm_sl(fit, c(3, 6)))
  expect_equal(confint(back), confint(fit))
  expect_s4_class(tulm_core(back), "Rcpp_Ctulm")
})

test_that("bad input gets clear errors and leaves the fit as it was", {
  d <- fd
  d$f <- factor(d$g)
  d$yi <- d$y
  d$yi[2] <- Inf
  cases <- list(
    list(quote(tulm(y ~ g, d)), "must be numeric"),
    list(quote(tulm(y ~ f, d)), "must be numeric"),
    list(quote(tulm(yi ~ x, d)), "finite values"),
    list(quote(tulm(y ~ x, transform(d, y = replace(y, 2, NA)), na.action = na.fail)), "missing values"),
    list(quote(tulm(y ~ x:w, d)), "one explanatory variable"),
    list(quote(tulm(~ x, d)), "one response"),
    list(quote(tulm(y ~ x, d, Sigma = diag(3))), "18 x 18"),
    list(quote(tulm(y ~ x, d, Sigma = matrix("a", 18, 18))), "numeric 18 x 18"),
    list(quote(tulm(y ~ x, d, weights = w, Sigma = diag(18))), "not both"),
    list(quote(tulm(y ~ x, d, weights = -w)), "positive"),
    list(quote(tulm(y ~ x, d, model = 4)), "'model' must be"),
    list(quote(tulm(y ~ x, d, model = "kinked")), "'model' must be one of"),
    list(quote(tulm(y ~ x, d, variance.known = NA)), "TRUE or FALSE"),
    list(quote(tulm(y ~ x, d, Sigma = -diag(18))), "must be positive definite"),
    list(quote(tulm(y ~ x, d[1:3, ])), "model 1 needs at least 4 distinct 'x' values"))
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]], info = deparse(cs[[1]]))

  fit <- tulm(y ~ x, fd)
  ci0 <- confint(fit)
  expect_error(confint(fit, level = 1.5), "between 0 and 1")
  expect_error(confint(fit, method = "mc"), "'method' must be one of")
  expect_error(confint(fit, parm = "alpha0"), "'parm' must name coefficients")
  expect_error(tulm_sl(fit, NaN), "invalid 'theta0' value")
  expect_error(tulm_sl(fit, c(4, 5), c(1, 2, 3)), "do not fit together")
  expect_error(tulm_sl(fit, "5"), "numeric")
  expect_error(tulm_sl(fit, 5, acc = 2), "'acc'")
  expect_error(tulm_region(fit, increment = 0, method = "af"), "'increment' must be a positive number")
  expect_error(tulm_region(tulm(y ~ x, fd, model = 3)), "model 3 has no height parameter alpha")
  expect_error(tulm_sl(tulm(y ~ x, fd, model = -3), 5, 1), "model -3 has no height parameter alpha")
  expect_error(plot(fit, which = 9), "'which'")
  expect_equal(confint(fit), ci0)
  expect_equal(tulm_core(fit)$sl(5, "clr", 0.001, FALSE), tulm_sl(fit, 5))
})

test_that("plots run into a file device", {
  fit <- tulm(y ~ x, fd, model = 2)
  f <- tempfile(fileext = ".png")
  on.exit(unlink(f))
  grDevices::png(f)
  on.exit(grDevices::dev.off(), add = TRUE, after = FALSE)
  expect_identical(plot(fit), confint(fit))
  expect_null(plot(fit, ci = FALSE))
  reg <- tulm_region(fit, method = "af", increment = 0.5)
  expect_s3_class(plot(reg), "tulm_region")
  expect_s3_class(plot(fit, which = 8, method = "af", increment = 0.5), "tulm_region")
})
