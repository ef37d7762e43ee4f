# The three bisection routines: returned end, early exits, diagnostics,
# warnings and errors.

xb <- c(0, 1, 2, 3, 4, 5, 6, 7, 8, 9)
yb <- c(1.2, 0.9, 1.1, 1.0, 1.6, 2.4, 3.1, 3.9, 5.2, 5.8)

test_that("the returned end lies on the side the tolerance asks for", {
  p <- mkp(yb, xb, 1, FALSE)
  k <- 4
  f <- function(t) p$run("ff", c(t, k))
  lo <- 3.2; hi <- 9; target <- (f(lo) + f(hi)) / 2
  root <- uniroot(function(t) f(t) - target, c(lo, hi), tol = 1e-12)$root
  up <- f(hi) > f(lo)
  for (tol in c(1e-6, -1e-6)) {
    r <- p$run("bisect_ff", c(lo, hi, k, target, tol))
    expect_lt(abs(r - root), 1e-6)
    g <- f(r) - target
    if (tol < 0) expect_lte(g, 0) else expect_gte(g, 0)
  }
  a <- p$run("bisect_ff", c(lo, hi, k, target, 1e-6)); b <- p$run("bisect_ff", c(lo, hi, k, target, -1e-6))
  expect_lte(abs(a - b), 1e-6)
  # a bracket narrower than the tolerance: no halving, an end is returned
  r <- p$run("bisect_ff", c(root - 1e-9, root + 1e-9, k, target, 1e-6))
  expect_true(r %in% c(root - 1e-9, root + 1e-9))
})

test_that("a bracket without a sign change is reported and raises an error", {
  p <- mkp(yb, xb, 1, FALSE)
  out <- capture.output(e <- tryCatch(p$run("bisect_ff", c(3.2, 3.5, 4, -1, 1e-6)), error = identity))
  expect_equal(conditionMessage(e), "'bisect' const  cannot find interim point from starting values")
  expect_equal(out[1], "const 'bisect' to find x such that f(x)=0 starting from input values:")
  expect_match(out[2], "^x1, x2, f\\(x1\\), f\\(x2\\) =  3.2 3.5 ")
  expect_match(out[3], "^y 10$")
  # the SL version prints the SL values themselves
  out <- capture.output(e <- tryCatch(p$run("bisect_sl", c(5.5, 6, M_AF, -1e-3)), error = identity))
  expect_equal(conditionMessage(e), "'bisect_sl' cannot find interim point from starting values")
  expect_equal(out[1], "'bisect_sl' to find x such that sl(x) = critical SL, starting from input values:")
  o <- mk(yb, xb, 1, FALSE)
  s1 <- o$sl(5.5, "af", 0.001, FALSE); s2 <- o$sl(6, "af", 0.001, FALSE)
  expect_equal(out[2], paste0("x1, x2, sl(x1), sl(x2) =  5.5 6 ", format(s1, digits = 6), " ",
                              format(s2, digits = 6)))
  # the non-const version (on the joint SL as a function of alpha)
  p$run("set_theta0", c(5.5, M_GEO2))
  out <- capture.output(e <- tryCatch(p$run("bisect_sla", c(2, 2.1, -1, 1e-6)), error = identity))
  expect_equal(conditionMessage(e), "'bisect' cannot find interim point from starting values")
  expect_equal(out[1], "'bisect' to find x such that f(x)=0 starting from input values:")
})

test_that("no convergence in 50 halvings: a warning and the end of the halved bracket", {
  p <- mkp(yb, xb, 1, FALSE)
  k <- 4; f <- function(t) p$run("ff", c(t, k))
  target <- (f(3.2) + f(9)) / 2
  r <- NULL
  out <- capture.output(expect_warning(
    r <- p$run("bisect_ff", c(3.2, 9, k, target, 1e-300)),
    "'bisect' const  failed to reach tolerance after maximum number of iterations"))
  expect_length(out, 0)
  expect_true(r > 3.2 && r < 9)
  expect_equal(f(r), target, tolerance = 1e-10)
  th <- p$run("mle", numeric())[1]
  expect_warning(r <- p$run("bisect_sl", c(th - 2, th, M_AF, 1e-300)),
                 "'bisect_sl' failed to reach tolerance after maximum number of iterations")
  expect_equal(p$run("sl", c(r, M_AF)), 0.05, tolerance = 1e-6)
})

test_that("an SL at the critical level at both ends returns the midpoint at once", {
  # a tiny problem whose af SL is 1 everywhere near the estimate cannot be used;
  # instead set the critical level to the SL at x1 and take x2 next to it
  p <- mkp(yb, xb, 1, FALSE)
  s <- p$run("sl", c(5.5, M_AF))[1]
  p$run("set_SL", s)
  expect_equal(p$run("bisect_sl", c(5.5, 5.5 + 1e-14, M_AF, -1e-3)), 5.5 + 0.5e-14)
})
