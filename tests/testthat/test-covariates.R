# Covariates Z in the class (mean = broken line + Z gamma): the fit, the SLs
# and the confidence sets against the plain-R reference's values of
# fixtures/covariates-reference.rds (tools/covariates_reference.R).

cref <- readRDS(test_path("fixtures", "covariates-reference.rds"))
cref_cov <- Filter(function(c) !is.null(c$Z), cref$cases)

# the object of a fixture case: Sigma as its diagonal for the weights cases
mk_cov <- function(c, Z = c$Z, dense = FALSE) {
  S <- if (c$sigma_type == "weights" && !dense) diag(c$Sigma) else c$Sigma
  if (dense) {
    .Call(tulm:::tulm_probe_dense, TRUE)
    on.exit(.Call(tulm:::tulm_probe_dense, FALSE))
  }
  obj <- NULL
  invisible(capture.output(obj <- new(Ctulm, c$y, c$x, c$model, c$vk, S, Z)))
  obj
}
mle_of <- function(o) .Call(tulm:::tulm_value_mle, o@.xData$.pointer)
# theta, alpha, slope left, slope right (user's x), var, gamma
mle_user <- function(o, model) {
  v <- mle_of(o)
  # (a negative model is fitted on -x: the value routine gives its slopes)
  sl <- if (model < 0) c(-v[3], -v[4]) else c(v[3], v[4])
  c(v[1], if (abs(model) < 3) v[2], sl, v[5], v[-(1:6)])
}
mle_ref <- function(c) {
  m <- c$mle
  c(m$theta, if (abs(c$model) < 3) m$alpha, m$slope_left, m$slope_right, m$var, m$gamma)
}
sl_of <- function(o, h, j, method, joint = FALSE, acc = 0.001) {
  if (joint) o$sl(h$theta0[j], h$alpha0[j], method, acc, FALSE) else o$sl(h$theta0[j], method, acc, FALSE)
}
joint_ok <- function(c, h, j) abs(c$model) < 3 && !is.na(h$alpha0[j])

test_that("the fit, the approximate-F and the geometric SLs follow the reference", {
  for (c in cref_cov) {
    o <- suppressWarnings(mk_cov(c))
    expect_equal(mle_user(o, c$model), mle_ref(c), tolerance = 1e-8, label = c$name)
    h <- c$hypotheses
    for (j in seq_len(nrow(h))) {
      for (joint in c(FALSE, TRUE)) {
        if (joint && !joint_ok(c, h, j)) next
        tag <- sprintf("%s th0 %g%s", c$name, h$theta0[j], if (joint) " joint" else "")
        ref_af <- if (joint) h$af2[j] else h$af[j]
        expect_equal(sl_of(o, h, j, "af", joint), ref_af, tolerance = 1e-10, label = tag)
        # the tube formula overstates the exact SL away from the tail (here by
        # at most 10%); it never falls below it.  (The error of a stored SL
        # is at least that of one hit among its draws.)
        ref <- if (joint) h$clr2[j] else h$clr[j]
        se <- max(if (joint) h$clr2_se[j] else h$clr_se[j], 1 / cref$ndraw)
        geo <- sl_of(o, h, j, "clr", joint)
        expect_gte(geo, ref - 4 * se - 1e-12)
        expect_lte(geo, 1.12 * ref + 4 * se, label = tag)
      }
    }
  }
})

test_that("Monte-Carlo SLs with covariates agree with the reference's draws", {
  for (c in cref_cov[c(2, 6, 10)]) {
    o <- suppressWarnings(mk_cov(c))
    h <- c$hypotheses
    for (joint in c(FALSE, TRUE)) {
      if (joint && !joint_ok(c, h, 1)) next
      acc <- 0.01
      mc <- suppressWarnings({ capture.output(v <- sl_of(o, h, 1, "mc", joint, acc)); v })
      ref <- if (joint) h$clr2[1] else h$clr[1]
      se <- if (joint) h$clr2_se[1] else h$clr_se[1]
      expect_lte(abs(mc - ref), 4 * sqrt(se^2 + (acc / 2)^2), label = paste(c$name, joint))
    }
  }
})

test_that("confidence intervals contain the fit and their ends have the critical SL", {
  for (c in cref_cov[c(2, 7)]) {
    o <- suppressWarnings(mk_cov(c))
    th <- mle_of(o)[1]
    for (method in c("clr", "af")) {
      ci <- .Call(tulm:::tulm_value_ci, o@.xData$.pointer, 0.95, method)
      expect_true(any(ci[, 1] < th & th < ci[, 2]), label = paste(c$name, method))
      ends <- ci[is.finite(ci)]
      expect_equal(sapply(ends, function(t) o$sl(t, method, 0.001, FALSE)), rep(0.05, length(ends)),
                   tolerance = 1e-3, label = paste(c$name, method))
    }
  }
})

test_that("a new response keeps the design with its covariates", {
  c <- cref_cov[[2]]
  o <- suppressWarnings(mk_cov(c))
  y2 <- c$y + 0.5 * c$Z[, 1] - 0.25 * c$Z[, 2]
  .Call(tulm:::tulm_value_set_y, o@.xData$.pointer, y2)
  c2 <- c
  c2$y <- y2
  o2 <- suppressWarnings(mk_cov(c2))
  expect_equal(mle_of(o), mle_of(o2))
  expect_equal(mle_of(o)[-(1:6)], c$mle$gamma + c(0.5, -0.25), tolerance = 1e-8)
  # sety: the response whitened by the symmetric inverse root of Sigma
  e <- eigen(c$Sigma, symmetric = TRUE)
  o2$sety(drop(e$vectors %*% (crossprod(e$vectors, c$y) / sqrt(e$values))))
  expect_equal(mle_user(o2, c$model), mle_ref(c), tolerance = 1e-8)
  expect_equal(sl_of(o2, c$hypotheses, 1, "af"), c$hypotheses$af[1], tolerance = 1e-10)
})

test_that("the estimates table lists the covariates' coefficients", {
  c <- cref_cov[[1]]
  o <- suppressWarnings(mk_cov(c))
  out <- capture.output(o$mle())
  expect_match(out[4], "^  gamma\\[1\\]")
  expect_equal(as.numeric(sub("^ *gamma\\[1\\] +", "", out[4])), c$mle$gamma, tolerance = 1e-5)
})

test_that("bad covariates are errors", {
  c <- cref_cov[[2]]
  n <- length(c$y)
  cases <- list(
    list(c$Z[-1, , drop = FALSE], "'Z' must have n rows"),
    list(cbind(c$Z, NA), "invalid 'Z' value"),
    list(cbind(c$Z, Inf), "invalid 'Z' value"),
    list(cbind(c$Z, 3), "collinear with the constant"),
    list(cbind(c$Z, c$x), "collinear with the columns 1 and 'x'"),
    list(cbind(c$Z, 2 - c$x + 1e-12 * seq_len(n)), "collinear with the columns 1 and 'x'"),
    list(cbind(c$Z, c$Z[, 1] - 2 * c$Z[, 2]), "columns of 'Z' are collinear"),
    list(matrix(rnorm(n * (n - 4)), n), "needs at least"))
  for (k in cases)
    expect_error(suppressWarnings(mk_cov(c, Z = k[[1]])), k[[2]], fixed = TRUE)
})

test_that("no covariates (p = 0) is the model without them", {
  for (c in Filter(function(c) is.null(c$Z), cref$cases)) {
    S <- if (c$sigma_type == "weights") diag(c$Sigma) else c$Sigma
    o1 <- suppressWarnings(mk_cov(c, Z = matrix(0, length(c$y), 0)))
    o0 <- NULL
    invisible(capture.output(o0 <- suppressWarnings(new(Ctulm, c$y, c$x, c$model, c$vk, S))))
    expect_identical(mle_of(o1), mle_of(o0))
    th0 <- c$hypotheses$theta0[1]
    for (method in c("clr", "af")) expect_identical(o1$sl(th0, method, 0.001, FALSE), o0$sl(th0, method, 0.001, FALSE))
  }
})

test_that("diagonal Sigma with covariates: the O(n p) sums equal the general path", {
  for (c in Filter(function(c) c$sigma_type != "ar1", cref_cov)) {
    o1 <- suppressWarnings(mk_cov(c))
    o2 <- suppressWarnings(mk_cov(c, dense = TRUE))
    expect_equal(mle_of(o1), mle_of(o2), tolerance = 1e-10, label = c$name)
    h <- c$hypotheses
    for (j in seq_len(nrow(h))) for (method in c("clr", "af")) {
      expect_equal(sl_of(o1, h, j, method), sl_of(o2, h, j, method), tolerance = 1e-10)
      if (joint_ok(c, h, j))
        expect_equal(sl_of(o1, h, j, method, TRUE), sl_of(o2, h, j, method, TRUE), tolerance = 1e-10)
    }
  }
})

test_that("0/1 covariates that take the constant off the first and the last observation", {
  # the constant and x less the covariates vanish on those observations:
  # the complement basis must still be orthonormal and orthogonal to them
  n <- 36
  x <- seq(0.25, 9, length.out = n)
  set.seed(4)
  g <- sample(1:3, n, TRUE)
  g[c(1, n)] <- c(2, 3)
  Z <- cbind(g == 2, g == 3) + 0
  y <- 1 + 0.2 * pmin(x - 5, 0) + 0.9 * pmax(x - 5, 0) + drop(Z %*% c(0.5, 0.5)) + rnorm(n, sd = 0.3)
  invisible(capture.output(p <- new(tulm:::CtulmProbe, y, x, 1L, FALSE, rep(1, n), Z)))
  Q <- p$get("Q")
  expect_lt(max(abs(Q %*% t(Q) - diag(nrow(Q)))), 1e-12)
  expect_lt(max(abs(Q %*% cbind(p$get("u1"), p$get("u2")))), 1e-12)
  v <- function(Z) {
    o <- suppressWarnings(mk_cov(list(y = y, x = x, model = 1, vk = FALSE, Sigma = diag(n),
                                      sigma_type = "weights"), Z = Z))
    mle_of(o)
  }
  th <- v(Z)[1]
  rss <- sum(lm.fit(cbind(1, pmin(x - th, 0), pmax(x - th, 0), Z), y)$residuals^2)
  expect_equal(v(Z)[5], rss / (n - 2 - 4), tolerance = 1e-10)
  expect_equal(v(Z[, 2:1])[c(1:6, 8, 7)], v(Z), tolerance = 1e-10)
})

test_that("at an infinite change-point the covariates' coefficients are the limit's own", {
  # model -3 on rising data: theta-hat at the end, the limit a constant
  set.seed(7)
  n <- 30
  x <- seq(1, 10, length.out = n)
  z <- rnorm(n)
  y <- 1 + 0.5 * x + 0.5 * z + rnorm(n, sd = 0.3)
  o <- suppressWarnings(mk_cov(list(y = y, x = x, model = -3, vk = FALSE, Sigma = diag(n),
                                    sigma_type = "weights"), Z = cbind(z)))
  v <- mle_of(o)
  expect_false(is.finite(v[1]))
  expect_equal(v[7], coef(lm(y ~ z))[["z"]], tolerance = 1e-10)
})
