# Exact maximum-likelihood fit against brute force and the reference values.

# Numbers of the estimates line of mle()'s printout.
mle_values <- function(o) {
  out <- out_of(o$mle())
  expect_equal(out[1], "maximum likelihood estimates of parameters")
  expect_equal(out[2], "     theta        alpha        beta-prime        beta          var")
  expect_equal(out[4], "")
  as.numeric(strsplit(trimws(out[3]), " +")[[1]])
}

# Brute-force fit: lm over a fine grid in every data interval, refined by
# optimize; returns the best change-point (user orientation) and the
# coefficients of the fit in the model's own orientation.
brute_mle <- function(y, x, model, Sigma) {
  xs <- sort(unique(x))
  f <- function(th) rss_at(y, x, th, model, Sigma)
  lo <- if (abs(model) == 1) 2 else 1
  hi <- length(xs) - 1
  if (model < 0) { lo2 <- length(xs) - hi + 1; hi2 <- length(xs) - lo + 1; lo <- lo2; hi <- hi2 }
  best <- c(Inf, NA)
  for (j in lo:(hi - 1)) {
    g <- seq(xs[j], xs[j + 1], length.out = 41)
    r <- sapply(g, f)
    i <- which.min(r)
    o <- optimize(f, c(g[max(1, i - 1)], g[min(41, i + 1)]), tol = 1e-12)
    cand <- rbind(c(o$objective, o$minimum), c(r[i], g[i]))
    cand <- cand[which.min(cand[, 1]), ]
    if (cand[1] < best[1]) best <- cand
  }
  best
}

test_that("MLE agrees with brute force for every model number and matrix type", {
  set.seed(11)
  n <- 14
  x <- sort(round(runif(n, 0, 10), 2)); x[5] <- x[4]
  S_list <- list(identity = diag(n), diagonal = diag(seq(0.5, 2, length.out = n)), ar1 = ar1(n, 0.5))
  for (mod in c(1L, 2L, -2L, 3L, -3L)) for (sn in names(S_list)) for (vk in c(FALSE, TRUE)) {
    S <- S_list[[sn]]
    mu <- switch(as.character(abs(mod)),
                 "1" = 1 + 0.2 * pmin(x - 5, 0) + 1.1 * pmax(x - 5, 0),
                 "2" = 1 + 1.1 * pmax(if (mod > 0) x - 5 else 5 - x, 0),
                 "3" = 1.1 * pmax(if (mod > 0) x - 4 else 6 - x, 0))
    y <- mu + drop(t(chol(S)) %*% rnorm(n, sd = 0.4))
    o <- mk(y, x, mod, vk, S)
    v <- mle_values(o)
    b <- brute_mle(y, x, mod, S)
    info <- paste(mod, sn, vk)
    expect_equal(v[1], b[2], tolerance = 1e-5, info = info)
    p <- mkp(y, x, mod, vk, S)
    expect_equal(p$get("rss"), rss_at(y, x, v[1], mod, S), tolerance = 1e-9, info = info)
    expect_lte(p$get("rss"), b[1] + 1e-9)
    # coefficients at the estimate, by least squares in model orientation
    xr <- if (mod < 0) -x else x; th <- if (mod < 0) -v[1] else v[1]
    X <- switch(as.character(abs(mod)), "1" = cbind(1, pmin(xr - th, 0), pmax(xr - th, 0)),
                "2" = cbind(1, pmax(xr - th, 0)), "3" = cbind(pmax(xr - th, 0)))
    cf <- drop(solve(t(X) %*% solve(S, X), t(X) %*% solve(S, y)))
    want <- switch(as.character(abs(mod)), "1" = cf, "2" = c(cf[1], 0, cf[2]), "3" = c(0, 0, cf[1]))
    if (mod < 0) want <- want[c(1, 3, 2)]        # printed with the slope columns exchanged
    expect_equal(v[2:4], unname(want), tolerance = 1e-5, info = info)
    expect_equal(v[5], if (vk) 1 else signif(p$get("rss") / (p$get("d") - 2), 6), tolerance = 1e-6,
                 info = info)
  }
})

test_that("MLE of the reference problems", {
  for (cs in ref_cases) {
    v <- mle_values(mk_ref(cs))
    sl <- if (cs$model < 0) c(cs$mle$alpha, -cs$mle$slope_left, -cs$mle$slope_right)
          else c(cs$mle$alpha, cs$mle$slope_left, cs$mle$slope_right)
    expect_equal(v[1:4], c(cs$mle$theta, sl), tolerance = 1e-5, info = cs$name)
    p <- mkp_ref(cs)
    expect_equal(p$get("rss"), cs$mle$rss, tolerance = 1e-9, info = cs$name)
  }
})

test_that("end pieces, -Inf estimate, data-value snapping and degenerate responses", {
  x <- c(0, 1, 2, 3, 4, 5, 6, 7)
  # model type 0: a straight line with a kink at the second value
  y <- c(5, 0, 1, 2, 3, 4, 5, 6) + c(0, 0, 0.01, -0.01, 0.01, 0, -0.01, 0)
  p <- mkp(y, x, 1, FALSE)
  r <- p$run("mle", numeric())
  expect_equal(r[1], 1)
  # model type 2 whose best fit is proportional to the constant: theta = -Inf
  y <- c(3, 3.1, 2.9, 3, 3.05, 2.95, 3, 3.02)
  o <- mk(y, x, 3, FALSE)
  v <- mle_values(o)
  expect_equal(v[1:4], c(-Inf, 0, 0, 0))
  # a stationary point at a data value is reported exactly there
  y <- 1 + 2 * pmax(x - 3, 0)
  y <- y + c(0.1, -0.1, 0, 0, 0, 0, 0.1, -0.1)
  p <- mkp(y, x, 2, TRUE)
  t <- p$run("mle", numeric())[1]
  expect_true(abs(t - 3) < 0.2)
  # response in the span of the fixed regressors: theta undefined
  y <- 2 + 3 * x
  v <- mle_values(mk(y, x, 1, TRUE))
  expect_true(is.nan(v[1]) && is.nan(v[2]))
  expect_equal(v[3:4], c(3, 3))
  v <- mle_values(mk(rep(2, 8), x, -2, TRUE))
  expect_true(is.nan(v[1]))
  expect_equal(v[2:4], c(2, 0, 0))
  expect_true(is.nan(mkp(y, x, 1, TRUE)$run("mle", numeric())[1]))
})
