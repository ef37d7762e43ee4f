# Several responses on one design: tulm(Y ~ x) against single fits of each column.

# K responses at n points, change-points spread over the data
multi_data <- function(n = 14, K = 3, seed = 11) {
  set.seed(seed)
  x <- round(sort(runif(n, 0, 10)), 2)
  Y <- sapply(seq_len(K), function(k) 1 + 0.6 * pmax(x - 2 - 2 * k, 0) + rnorm(n, sd = 0.3))
  colnames(Y) <- paste0("g", seq_len(K))
  d <- data.frame(x = x, w = runif(n, 0.5, 2))
  d$Y <- Y
  for (k in seq_len(K)) d[[paste0("y", k)]] <- Y[, k]
  d
}

# every result of a multi fit equals the single fit of the same column
expect_columns_match <- function(fm, singles, theta0, pair = TRUE, tol = 1e-8) {
  ci <- confint(fm)
  sl <- tulm_sl(fm, theta0)
  sl_af <- tulm_sl(fm, theta0, method = "af")
  sm <- summary(fm)$table
  if (pair) slp <- tulm_sl(fm, theta0, alpha0 = 1.2, method = "af")
  for (j in seq_along(singles)) {
    s <- singles[[j]]
    nm <- fm$responses[j]
    expect_equal(fm$coefficients[, j], coef(s), tolerance = tol)
    expect_equal(fm$sigma2[[j]], s$sigma2, tolerance = tol)
    expect_equal(fm$n[[j]], s$n)
    ends <- as.matrix(ci[ci$response == nm, c("lower", "upper")])
    expect_equal(unname(ends), unname(confint(s)), tolerance = tol)
    expect_equal(unname(sl[j, ]), tulm_sl(s, theta0), tolerance = tol)
    expect_equal(unname(sl_af[j, ]), tulm_sl(s, theta0, method = "af"), tolerance = tol)
    if (pair) expect_equal(unname(slp[j, ]), tulm_sl(s, theta0, alpha0 = 1.2, method = "af"),
                           tolerance = tol)
    ss <- summary(s)
    expect_equal(c(sm$sl.clr[j], sm$sl.af[j]), unname(ss$nochange), tolerance = tol)
    expect_equal(unname(sm$ends[[j]]), unname(ss$confint), tolerance = tol)
  }
}

test_that("each column equals its own single fit: models, weights, Sigma, variance known", {
  d <- multi_data()
  S <- ar1(nrow(d), 0.3)
  cases <- list(
    list(args = list(formula = Y ~ x), pair = TRUE),
    list(args = list(formula = cbind(y1, y2, y3) ~ x, weights = quote(w), model = "flat-slope"),
         pair = TRUE),
    list(args = list(formula = Y ~ x, model = -2, Sigma = S), pair = TRUE),
    list(args = list(formula = Y ~ x, model = 3, Sigma = S * 0.09, variance.known = TRUE),
         pair = FALSE))
  for (cs in cases) {
    fm <- do.call(tulm, c(cs$args, list(data = quote(d))))
    expect_s3_class(fm, "tulm_multi")
    nms <- if (is.call(cs$args$formula[[2]])) paste0("y", 1:3) else paste0("g", 1:3)
    expect_identical(colnames(coef(fm)), nms)
    singles <- lapply(1:3, function(k) {
      a <- cs$args
      a$formula <- as.formula(paste0("y", k, " ~ x"))
      do.call(tulm, c(a, list(data = quote(d))))
    })
    expect_columns_match(fm, singles, theta0 = c(3.5, 6.2, 8), pair = cs$pair)
    # fit[[j]] and as.list(fit) are the single fits, with their methods
    for (j in c(1, 3)) {
      fj <- fm[[j]]
      expect_s3_class(fj, "tulm")
      expect_equal(coef(fj), coef(singles[[j]]), tolerance = 1e-12)
      expect_equal(confint(fj), confint(singles[[j]]), tolerance = 1e-12)
      expect_equal(fitted(fj), fitted(singles[[j]]), tolerance = 1e-12)
    }
    l <- as.list(fm)
    expect_identical(names(l), fm$responses)
    expect_equal(coef(l[[nms[2]]]), coef(singles[[2]]), tolerance = 1e-12)
  }
  # the single fit's call shows the column
  fm <- tulm(cbind(y1, y2) ~ x, d)
  expect_identical(deparse(fm[["y2"]]$call), "tulm(formula = y2 ~ x, data = d)")
  expect_identical(deparse(tulm(Y ~ x, d)[[2]]$call), "tulm(formula = Y[, \"g2\"] ~ x, data = d)")
  expect_equal(predict(fm[[1]], data.frame(x = c(2, 9))),
               predict(tulm(y1 ~ x, d), data.frame(x = c(2, 9))), tolerance = 1e-12)
})

test_that("a response with NA drops its rows only; x with NA and subset drop rows for all", {
  d <- multi_data(n = 16, K = 3)
  d$Y[c(6, 11), 2] <- NA
  d$y2[c(6, 11)] <- NA
  d$x[5] <- NA
  fm <- tulm(Y ~ x, d, weights = w, subset = x > 0.5)
  singles <- lapply(1:3, function(k)
    tulm(as.formula(paste0("y", k, " ~ x")), d, weights = w, subset = x > 0.5))
  expect_equal(unname(fm$n), vapply(singles, nobs, 1L))
  expect_true(fm$n[["g2"]] == fm$n[["g1"]] - 2L)
  expect_identical(fm$na.rows$g2, c("6", "11"))
  expect_null(fm$na.rows$g1)
  expect_columns_match(fm, singles, theta0 = c(4, 7))
  expect_identical(summary(fm)$table$n, unname(fm$n))
  # na.fail: a clear error of the user's call
  expect_error(tulm(Y ~ x, d, na.action = na.fail), "missing values")
})

test_that("the single fits' methods by column: fitted, residuals, predict, sigma, deviance, tidy, glance", {
  d <- multi_data(n = 14, K = 2)
  d$Y <- cbind(d$Y, flat = 1)
  d$Y[4, 2] <- NA
  d$y2[4] <- NA
  expect_warning(fm <- tulm(Y ~ x, d, weights = w), "flat")
  singles <- lapply(1:2, function(k) tulm(as.formula(paste0("y", k, " ~ x")), d, weights = w))
  new <- data.frame(x = c(1, 4.5, 9))
  fv <- fitted(fm)
  rs <- residuals(fm, type = "pearson")
  pr <- predict(fm, new)
  expect_identical(dim(fv), c(14L, 3L))
  expect_identical(dimnames(fv), list(rownames(d), c("g1", "g2", "flat")))
  expect_true(all(is.na(fv[, "flat"])) && is.na(fv[4, "g2"]) && !anyNA(fv[-4, "g2"]))
  for (k in 1:2) {
    s <- singles[[k]]
    expect_equal(fv[names(fitted(s)), k], fitted(s), tolerance = 1e-8)
    expect_equal(rs[names(fitted(s)), k], residuals(s, type = "pearson"), tolerance = 1e-8)
    expect_equal(unname(pr[, k]), unname(predict(s, new)), tolerance = 1e-8)
    expect_equal(sigma(fm)[[k]], sigma(s), tolerance = 1e-8)
    expect_equal(deviance(fm)[[k]], deviance(s), tolerance = 1e-8)
  }
  expect_true(is.na(sigma(fm)[["flat"]]) && all(is.na(pr[, "flat"])))
  # anything but a vector per response comes back as a list
  pse <- predict(fm, new, se.fit = TRUE)
  expect_equal(pse$g1$se.fit, predict(singles[[1]], new, se.fit = TRUE)$se.fit, tolerance = 1e-8)
  expect_null(pse$flat)
  skip_if_not_installed("generics")
  td <- generics::tidy(fm, conf.int = TRUE)
  expect_equal(as.data.frame(td[td$response == "g2", -1]),
               as.data.frame(generics::tidy(singles[[2]], conf.int = TRUE)), tolerance = 1e-8)
  expect_true(sum(td$response == "flat") == 1L && is.na(td$estimate[td$response == "flat"]))
  gl <- generics::glance(fm)
  expect_identical(gl$response, c("g1", "g2", "flat"))
  expect_equal(as.data.frame(gl[1, -1]), as.data.frame(generics::glance(singles[[1]])), tolerance = 1e-8)
})

test_that("a column whose single fit can no longer be built gives NA with a warning, not an error", {
  e <- new.env()
  local({
    x <- multi_data(n = 12, K = 2)$x
    Z <- cbind(a = 1 + pmax(x - 4, 0) + sin(x) / 5, b = 2 + pmax(x - 6, 0) + cos(x) / 5)
    fm <- tulm(Z ~ x)
  }, envir = e)
  rm("Z", envir = e)
  expect_warning(fv <- fitted(e$fm), "no single fit for a \\(.*Z.*\\), b")
  expect_true(all(is.na(fv)))
  expect_identical(dim(fv), c(12L, 2L))
})

test_that("columns that cannot be fitted give NA with a warning naming them; the others come back", {
  d <- multi_data(n = 12, K = 3)
  Y <- cbind(d$Y, flat = 2, few = c(d$Y[1:4, 1], rep(NA, 8)), inf = c(Inf, d$Y[-1, 2]))
  d$Y <- Y
  expect_warning(fm <- tulm(Y ~ x, d),
                 "3 of 6 responses cannot be fitted.*flat \\(all values equal\\).*few \\(.*\\).*inf \\(non-finite")
  expect_true(all(is.na(coef(fm)[, c("flat", "few", "inf")])))
  expect_false(anyNA(coef(fm)[, 1:3]))
  expect_equal(coef(fm)[, "g2"], coef(tulm(y2 ~ x, d)), tolerance = 1e-8)
  ci <- confint(fm)
  expect_identical(ci$response, c("g1", "g2", "g3", "flat", "few", "inf")[
    match(ci$response, c("g1", "g2", "g3", "flat", "few", "inf"))])
  expect_true(all(is.na(ci[ci$response %in% c("flat", "few", "inf"), c("lower", "upper")])))
  sl <- tulm_sl(fm, 5)
  expect_true(all(is.na(sl[4:6, ])) && !anyNA(sl[1:3, ]))
  sm <- summary(fm)
  expect_true(all(is.na(sm$table$sl.clr[4:6])))
  expect_match(paste(capture.output(print(sm)), collapse = "\n"), "cannot be fitted: flat")
  # the single fit of a column too short for the design cannot be built
  expect_error(fm[["few"]], "response few cannot be fitted")
  expect_warning(l <- as.list(fm), "no single fit for flat \\(the response .* is constant.*few")
  expect_null(l$few)
  expect_null(l$flat)
  # model 3 has no level: only an all-zero column carries nothing
  d$Z <- cbind(a = d$y1, zero = 0, const = 1)
  expect_warning(fz <- tulm(Z ~ x, d, model = 3), "1 of 3 responses.*zero \\(all values zero\\)")
  expect_equal(coef(fz)[, "const"], coef(tulm(rep(1, 12) ~ x, d, model = 3)), tolerance = 1e-8)
  # nothing to fit: an error
  d$F <- cbind(a = rep(1, 12), b = 3)
  expect_error(tulm(F ~ x, d), "no response can be fitted")
  d$G <- cbind(a = rep(NA_real_, 12), b = 3)
  expect_error(tulm(G ~ x, d), "no response can be fitted \\(a \\(no observations\\), b \\(all values equal")
  # a design fault is the single fit's error
  d$w[3] <- -1
  expect_error(tulm(Y ~ x, d, weights = w), "'weights' must be positive finite numbers")
})

test_that("results do not depend on the plan, Monte-Carlo included; one object per chunk", {
  d <- multi_data(n = 12, K = 3)
  fm <- tulm(Y ~ x, d)
  run <- function() {
    set.seed(1)
    mc <- tulm_sl(fm, 4, method = "mc", acc = 0.05)
    list(fit = coef(tulm(Y ~ x, d)), ci = confint(fm), clr = tulm_sl(fm, c(4, 7)), mc = mc,
         after = runif(1),
         builds = vapply(tulm:::.tulm_multi_pass(fm, "mle", list(), FALSE, TRUE), attr, 1L, "builds"))
  }
  old <- future::plan("sequential")
  on.exit(future::plan(old), add = TRUE)
  a <- run()
  future::plan("multisession", workers = 2)
  b <- run()
  future::plan("sequential")
  # set.seed(1) gives the same Monte-Carlo streams, and the same state after them
  expect_identical(a[c("fit", "ci", "clr", "mc", "after")], b[c("fit", "ci", "clr", "mc", "after")])
  expect_true(all(a$builds == 1L) && all(b$builds == 1L))
  expect_equal(a$mc[, 1], a$clr[, 1], tolerance = 0.1)
  # chunks of one column each: the same results
  op <- options(tulm.chunk.size = 1L)
  on.exit(options(op), add = TRUE)
  expect_identical(confint(fm), a$ci)
  # the function sent with every chunk carries the designs, not the frame
  # that made it (the fit and all its columns)
  FUN <- local({
    columns <- matrix(0, 50, 4000)
    tulm:::.tulm_multi_worker(lapply(fm$groups, `[[`, "design"), "mle", list(), TRUE, invisible)
  })
  expect_lt(length(serialize(FUN, NULL)), 1e5)
})

test_that("progress is signalled once per column; the set-up report is printed once", {
  d <- multi_data(n = 12, K = 5)
  fm <- tulm(Y ~ x, d)
  k <- 0L
  op <- options(progressr.enable = TRUE)
  on.exit(options(op))
  withCallingHandlers(confint(fm, method = "af"), progression = function(p) {
    if (identical(p$type, "update")) k <<- k + 1L
  })
  expect_identical(k, 5L)
  # the single fits' methods by column too
  k <- 0L
  withCallingHandlers(fitted(fm), progression = function(p) {
    if (identical(p$type, "update")) k <<- k + 1L
  })
  expect_identical(k, 5L)
  # many columns: at most 200 steps, all of them reported
  d2 <- data.frame(x = d$x)
  d2$Y <- matrix(rnorm(12 * 450), 12)
  k <- 0L; amount <- 0
  withCallingHandlers(f <- tulm(Y ~ x, d2), progression = function(p) {
    if (identical(p$type, "update")) { k <<- k + 1L; amount <<- amount + p$amount }
  })
  expect_identical(c(k, amount), c(200L, 200))
  out <- capture.output(f <- tulm(Y ~ x, d, quiet = FALSE))
  expect_identical(sum(out == "initializing:"), 1L)
  expect_identical(capture.output(f <- tulm(Y ~ x, d)), character(0))
})

test_that("printing, bad input, and a fit that was saved and loaded again", {
  d <- multi_data(n = 12, K = 2)
  fm <- tulm(Y ~ x, d)
  out <- capture.output(print(fm))
  expect_true(any(grepl("2 responses, 12 observations each", out)))
  expect_true(any(grepl("^theta", out)))
  out <- capture.output(print(summary(fm, level = 0.9, method = "af")))
  expect_true(any(grepl("90% set \\(af\\)", out)))
  expect_length(grep("^ +g[12] ", out), 2L)
  expect_error(confint(fm, method = "mc"), "'method' must be one of")
  expect_error(confint(fm, level = 2), "'level' must be a number")
  expect_error(tulm_sl(fm, "a"), "'theta0' must be a numeric vector")
  expect_error(tulm_sl(fm, 3, alpha0 = 1:2, method = "zz"), "'method' must be one of")
  expect_error(fm[["nope"]], "no response \"nope\"")
  expect_error(fm[[3]], "no response 3")
  d$C <- matrix(letters[1:24], 12)
  expect_error(tulm(C ~ x, d), "must be numeric")
  # an integer matrix from the workspace, no data argument, no column names
  xx <- 1:12
  YI <- round(10 * d$Y)
  storage.mode(YI) <- "integer"
  colnames(YI) <- NULL
  fi <- tulm(YI ~ xx)
  expect_identical(colnames(coef(fi)), c("Y1", "Y2"))
  expect_equal(coef(fi)[, 2], coef(tulm(YI[, 2] ~ xx)), tolerance = 1e-8)
  expect_identical(deparse(fi[[2]]$call), "tulm(formula = YI[, 2L] ~ xx)")
  fz <- tulm(Y ~ x, d, model = 3)
  expect_error(tulm_sl(fz, 3, alpha0 = 1), "model 3 has no height parameter alpha")
  f <- tempfile(fileext = ".rds")
  saveRDS(fm, f)
  fl <- readRDS(f)
  expect_identical(confint(fl), confint(fm))
  expect_equal(coef(fl[[2]]), coef(fm)[, 2], tolerance = 1e-8)
})

test_that("an interrupted pass over the columns stops, and the fit stays usable", {
  skip_on_os("windows")
  script <- c(
    "set.seed(5); x <- seq(0, 10, length.out = 20)",
    "Y <- sapply(1:2000, function(k) 1 + 0.5 * pmax(x - 5, 0) + rnorm(20, sd = 0.3))",
    "fit <- tulm(Y ~ x)",
    "before <- confint(fit, method = 'af')",
    "ready()",
    "t0 <- proc.time()[[3]]",
    "how <- tryCatch({ confint(fit); 'finished' }, interrupt = function(e) 'interrupted')",
    "took <- proc.time()[[3]] - t0",
    "res <- c(how, identical(before, confint(fit, method = 'af')), took < 20)",
    "report(res)")
  res <- interrupt_child(script, 3, delay = 1.5)
  expect_false(is.null(res))
  expect_equal(res, c("interrupted", "TRUE", "TRUE"))
})
