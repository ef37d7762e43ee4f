# Diagonal Sigma: the O(n) path (closed forms in group sums, no n x n
# matrix) against the general-matrix path run on the same diagonal matrix,
# the constructor taking the diagonal, and a large weighted problem.

# Objects built through the general-matrix path although Sigma is diagonal.
with_dense <- function(expr) {
  .Call(tulm:::tulm_probe_dense, TRUE)
  on.exit(.Call(tulm:::tulm_probe_dense, FALSE))
  expr
}
mk_dense <- function(y, x, model, vk, S) with_dense(mk(y, x, model, vk, S))
mkp_dense <- function(y, x, model, vk, S) with_dense(mkp(y, x, model, vk, S))
ptr <- function(o) o@.xData$.pointer
sl_of <- function(o, th, method, a0 = NULL, acc = 0.001) .Call(tulm:::tulm_value_sl, ptr(o), th, a0, method, acc)
ci_of <- function(o, method) .Call(tulm:::tulm_value_ci, ptr(o), 0.95, method)

# weights with ties and a wide spread, every model number, both variance cases
set.seed(21)
diag_cases <- lapply(list(c(1L, FALSE), c(2L, TRUE), c(-2L, FALSE), c(3L, FALSE), c(-3L, TRUE)), function(mv) {
  n <- 17
  x <- sort(round(runif(n, 0, 10), 1)); x[c(5, 12)] <- x[c(4, 11)]
  y <- 1 + 0.8 * pmax(x - 5, 0) + rnorm(n, sd = 0.3)
  if (mv[1] < 0) y <- 1 + 0.8 * pmax(5 - x, 0) + rnorm(n, sd = 0.3)
  list(y = y, x = x, model = as.integer(mv[1]), vk = as.logical(mv[2]), v = runif(n, 0.2, 4))
})

test_that("design tables and the hypothesis set-up equal those of the general-matrix path", {
  fields0 <- c("f11", "fx1", "fxx", "fdet", "ff_left", "gam_length", "Wy", "yy", "rss", "s11", "sxx",
               "gam_first", "gam_last", "u1", "u2", "irS1", "irSx")
  fields1 <- c("q10", "qx0", "f01", "f0x", "rhosq_max", "thZp_num", "thZp_den", "rho_first", "rho_last",
               "ygam0", "w0", "wmax")
  for (cs in diag_cases) {
    a <- mkp(cs$y, cs$x, cs$model, cs$vk, diag(cs$v))
    b <- mkp_dense(cs$y, cs$x, cs$model, cs$vk, diag(cs$v))
    expect_true(a$get("Sigma_diagonal"))
    expect_false(b$get("Sigma_diagonal"))
    # the general path keeps its Gram tables and has released Sigma^-1
    m <- b$get("m")
    expect_equal(b$get("gram_tables"), c((m + 1)^2, 0))
    for (f in fields0) expect_equal(a$get(f), b$get(f), tolerance = 1e-10, info = paste(cs$model, f))
    xs <- a$get("xs")
    for (t0 in c(xs[1] - 1, xs[2], mean(xs[5:6]), xs[9], mean(xs[m - 1:0]))) {
      a$run("set_theta0", c(t0, M_GEO)); b$run("set_theta0", c(t0, M_GEO))
      for (f in fields1)
        expect_equal(a$get(f), b$get(f), tolerance = 1e-9, info = paste(cs$model, t0, f))
    }
    # the Monte-Carlo coordinates and a direction of the curve
    t0 <- mean(xs[6:7])
    a$run("set_theta0", c(t0, M_MC)); b$run("set_theta0", c(t0, M_MC))
    expect_equal(a$get("Mq1"), b$get("Mq1"), tolerance = 1e-9)
    expect_equal(a$run("gam", c(t0, 6)), b$run("gam", c(t0, 6)), tolerance = 1e-10)
    expect_equal(a$run("sf", c(t0, 6)), b$run("sf", c(t0, 6)), tolerance = 1e-10)
  }
})

test_that("SLs and interval ends equal those of the general-matrix path", {
  for (cs in diag_cases) {
    a <- mk(cs$y, cs$x, cs$model, cs$vk, cs$v)
    b <- mk_dense(cs$y, cs$x, cs$model, cs$vk, diag(cs$v))
    r <- range(cs$x)
    th <- c(r[1] - 1, sort(unique(cs$x)), r[1] + c(0.23, 0.51, 0.77) * diff(r))
    if (cs$model < 0) th <- -th
    for (me in c("clr", "af")) {
      sa <- sl_of(a, th, me); sb <- sl_of(b, th, me)
      expect_true(all(abs(sa - sb) <= pmax(1e-8, 1e-6 * sb)), info = paste(cs$model, me))
      if (abs(cs$model) < 3) {   # a joint hypothesis needs an intercept
        pa <- sl_of(a, th[4:6], me, rep(1.2, 3)); pb <- sl_of(b, th[4:6], me, rep(1.2, 3))
        expect_true(all(abs(pa - pb) <= pmax(1e-8, 1e-6 * pb)), info = paste(cs$model, me, "pair"))
      }
      ea <- unlist(ci_of(a, me)); eb <- unlist(ci_of(b, me))
      expect_equal(length(ea), length(eb))
      expect_true(all(ea == eb | abs(ea - eb) <= 1e-6 * diff(r)), info = paste(cs$model, me, "ci"))
    }
    # the same random stream gives the same Monte-Carlo estimate (one case:
    # a million draws each)
    if (cs$model == 2L) {
      ma <- mb <- NULL
      set.seed(3); capture.output(ma <- sl_of(a, th[5], "mc", acc = 1))
      set.seed(3); capture.output(mb <- sl_of(b, th[5], "mc", acc = 1))
      expect_equal(ma, mb, tolerance = 1e-12)
    }
    # a new raw response, whitened by each path's root
    y2 <- rev(cs$y)
    .Call(tulm:::tulm_value_set_y, ptr(a), y2); .Call(tulm:::tulm_value_set_y, ptr(b), y2)
    sa <- sl_of(a, th, "clr"); sb <- sl_of(b, th, "clr")
    expect_true(all(abs(sa - sb) <= pmax(1e-8, 1e-6 * sb)), info = paste(cs$model, "new y"))
  }
})

test_that("Sigma as a vector is its diagonal as a matrix: same report, same results", {
  cs <- diag_cases[[1]]
  for (v in list(cs$v, rep(1, length(cs$x)))) {
    oa <- NULL; ob <- NULL
    out_a <- capture.output(oa <- new(Ctulm, cs$y, cs$x, 1L, FALSE, v))
    out_b <- capture.output(ob <- new(Ctulm, cs$y, cs$x, 1L, FALSE, diag(v)))
    expect_identical(out_a, out_b)
    th <- c(2, 4.5, 7)
    expect_identical(sl_of(oa, th, "clr"), sl_of(ob, th, "clr"))
    expect_identical(ci_of(oa, "af"), ci_of(ob, "af"))
  }
  expect_false(any(grepl("weights", out_a)))   # the identity prints no weights
})

test_that("the vector constructor checks its input", {
  cs <- diag_cases[[1]]
  y <- cs$y; x <- cs$x; v <- cs$v
  bad <- list(
    list(v[-1], "'Sigma' given as a vector must have the length of 'x'"),
    list(replace(v, 3, -1), "weights or covariance matrix is not positive-definite"),
    list(replace(v, 3, 0), "weights or covariance matrix is not positive-definite"),
    list(replace(v, 3, NaN), "weights or covariance matrix has invalid entries"),
    list(replace(v, 3, Inf), "weights or covariance matrix has invalid entries"))
  for (b in bad) expect_error(capture.output(new(Ctulm, y, x, 1L, FALSE, b[[1]])), b[[2]], fixed = TRUE)
  expect_error(capture.output(new(Ctulm, y, x, 4L, FALSE, v)), "'model' must be 1, 2, -2, 3 or -3", fixed = TRUE)
  expect_error(capture.output(new(Ctulm, y[-1], x, 1L, FALSE, v)), "'y' and 'x' must have the same length",
               fixed = TRUE)
})

test_that("a large weighted problem (n = 5000) fits and tests without an n x n matrix", {
  set.seed(5); n <- 5000
  x <- runif(n, 0, 10); w <- runif(n, 0.5, 2)
  y <- 1 + 0.6 * pmax(x - 6, 0) + rnorm(n, sd = 1 / sqrt(w))
  d <- data.frame(x = x, y = y)
  fit <- suppressWarnings(tulm(y ~ x, d, weights = w))
  expect_null(dim(fit$Sigma))
  th <- coef(fit)[["theta"]]
  expect_gt(th, 5); expect_lt(th, 7)
  # the estimate minimises the weighted residual sum of squares
  rss <- function(t) sum(w * lm.wfit(cbind(1, pmin(x - t, 0), pmax(x - t, 0)), y, w)$residuals^2)
  grid <- th + c(-0.3, -0.1, -0.01, 0.01, 0.1, 0.3)
  expect_true(all(rss(th) <= sapply(grid, rss) * (1 + 1e-12)))
  # the approximate F SL equals the F test of the fixed change-point fit
  o <- tulm_core(fit)
  t0 <- 6.5
  s <- sl_of(o, t0, "af")
  X0 <- cbind(1, pmin(x - t0, 0), pmax(x - t0, 0))
  r0 <- sum(w * lm.wfit(X0, y, w)$residuals^2)
  expect_equal(s, pf((n - 4) * (r0 / rss(th) - 1), 1, n - 4, lower.tail = FALSE), tolerance = 1e-8)
  sc <- sl_of(o, c(th, t0), "clr")
  expect_equal(sc[1], 1)
  expect_true(sc[2] > 0 && sc[2] < 1)
})
