# The stateless numerical kernels on their own: the cosine law of dimension k
# (cosine_law.h: its density constant, density, distribution function,
# integrated distribution function and the table of the last) and the
# Gauss-Kronrod rules (quadrature.h).  The probe runs them; its object plays
# no part in the values except for the cache it owns ("sF_cached").

kern <- mkp(c(1, 3, 2, 5, 4), 1:5)
run_k <- function(op, ...) kern$run(op, c(...))

## ---- cosine law ------------------------------------------------------------

# c_k = Gamma((k + 1) / 2) / (sqrt(pi) Gamma(k / 2)), on the log scale beyond
# the range of gamma (to about 1e-12 there)
ck_ref <- function(k)
  if (k < 170) gamma((k + 1) / 2) / gamma(k / 2) / sqrt(pi) else exp(lgamma((k + 1) / 2) - lgamma(k / 2)) / sqrt(pi)
F_ref <- function(k, x) ifelse(abs(x) >= 1, as.numeric(x > 0), pt(x * sqrt(k / (1 - x^2)), k))

test_that("the density constant, density and distribution function agree with R", {
  for (k in c(1:9, 25, 60, 61, 150, 2001)) {
    expect_equal(run_k("get_C", k), ck_ref(k), tolerance = if (k < 170) 1e-13 else 1e-11, info = k)
    xx <- c(-0.95, -0.3, 0, 0.4, 0.9)
    expect_equal(run_k("F", k, xx), F_ref(k, xx), tolerance = 1e-12, info = k)
    expect_equal(run_k("fk", k, xx), ck_ref(k) * (1 - xx^2)^(k / 2 - 1), tolerance = 1e-12, info = k)
  }
  # the ends: F saturates within 2^-40 of +-1, the density is 0 from |x| = 1 on
  expect_identical(run_k("F", 5, -1 + 2^-41, 1 - 2^-41, -2, 2), c(0, 1, 0, 1))
  expect_identical(run_k("fk", 8, -1, 1, 1.5), c(0, 0, 0))
  expect_identical(run_k("get_C", 2), 0.5)
  # the object's constants of the dimensions near n are the function's
  expect_identical(kern$get("C_n"), run_k("get_C", 5))
})

test_that("sF integrates F, by its sum up to k = 60 and its closed form above", {
  for (k in c(1, 2, 5, 6, 7, 8, 9)) for (x in c(-0.95, -0.3, 0, 0.4, 0.9)) {
    want <- integrate(function(u) F_ref(k, u), -1, x, rel.tol = 1e-12)$value
    expect_equal(run_k("sF", k, x), want, tolerance = 1e-9, info = paste(k, x))
  }
  # high dimensions and the lower tail, on both sides of the switch of formula
  for (k in c(59, 60, 61, 100, 147)) for (x in c(-0.6, -0.3, -0.05, 0, 0.2, 0.7)) {
    want <- integrate(function(u) F_ref(k, u), -1, x, rel.tol = 1e-12, abs.tol = 0)$value
    expect_equal(run_k("sF", k, x), want, tolerance = 1e-7, info = paste(k, x))
  }
  # k = 0: the uniform limit (x + 1) / 2 on (-1, 1); sF(x) - sF(-x) = x; 0 and 1 at the ends
  expect_equal(run_k("sF", 0, 0.3), 0.65)
  for (k in c(3, 61)) expect_equal(run_k("sF", k, 0.37) - run_k("sF", k, -0.37), 0.37, tolerance = 1e-14)
  expect_identical(run_k("sF", 7, -1, 1), c(0, 1))
  expect_error(run_k("sF", 3, NaN), "'sF': invalid input")
  expect_error(run_k("sF", -1, 0.2), "'sF': invalid input")
})

test_that("the tabulated sF equals the closed form over the whole range", {
  xx <- c(-1 + 1e-12, seq(-0.9999, 0.9999, length.out = 4001), 1 - 1e-12, -0.5, 0, 0.5)
  for (k in c(6, 7, 25, 60, 61, 150, 2001)) {
    ref <- run_k("sF", k, xx)
    expect_lt(max(abs(run_k("sF_table", k, xx) - ref)), 1e-13)
    # the object's cache: the same table, whichever dimension it held before
    expect_identical(run_k("sF_cached", k, xx), run_k("sF_table", k, xx))
  }
  # below k = 6 and at the ends the cache gives the functions' own values
  expect_identical(run_k("sF_cached", 5, -0.3, 0.8), run_k("sF", 5, -0.3, 0.8))
  expect_identical(run_k("sF_cached", 25, -1, 1), c(0, 1))
  expect_error(run_k("sF_cached", 25, NaN), "'sF': invalid input")
})

## ---- Gauss-Kronrod rules ---------------------------------------------------

# one rule on [lo, hi]: rule 15 (value, abserr, resabs, resasc), 7 (value,
# diff), -7 (the 7-point Gauss rule: value, diff), 1 (the 7/15 pair's first-rule test at eps: ok, value, abserr), each
# followed by the integrand's calls and nodes; integrand kind 0 the
# polynomial sum p[j] x^j, 1 exp(p x), 2 1 / (1 + p x^2)
rule <- function(r, lo, hi, kind, p, eps = c(0, 0)) kern$run("quad_rule", c(r, lo, hi, eps, kind, p))
poly_int <- function(cf, lo, hi) {
  j <- seq_along(cf)
  sum(cf / j * (hi^j - lo^j))
}

test_that("each rule integrates polynomials exactly up to its degree, and no further", {
  # Kronrod 15 points: degree 3 * 7 + 1 = 22 (23 by symmetry), its Gauss
  # part 13; Kronrod 7 points: degree 10 (11), its Gauss part 5
  set.seed(3)
  for (deg in 0:22) {
    cf <- rnorm(deg + 1)
    want <- poly_int(cf, -0.7, 2.1)
    g15 <- rule(15, -0.7, 2.1, 0, cf)
    expect_equal(g15[1], want, tolerance = 1e-13, info = deg)
    expect_equal(g15[5:6], c(1, 15))   # one call with all nodes
    if (deg <= 10) expect_equal(rule(7, -0.7, 2.1, 0, cf)[1], want, tolerance = 1e-13, info = deg)
  }
  mono <- function(deg) c(rep(0, deg), 1)
  expect_gt(abs(rule(15, -1, 1, 0, mono(24))[1] - 2 / 25), 1e-9)
  expect_gt(abs(rule(7, -1, 1, 0, mono(12))[1] - 2 / 13), 1e-4)
  g7 <- rule(7, -1, 1, 0, mono(4))
  expect_lt(g7[2], 1e-15)                    # Gauss and Kronrod agree up to degree 5
  expect_equal(g7[3:4], c(1, 7))
  expect_gt(rule(7, -1, 1, 0, mono(6))[2], 1e-4)
  # the Gauss part of the 7/15 pair: the error estimate is rounding up to degree 13
  expect_lt(rule(15, -1, 1, 0, mono(12))[2], 1e-14)
  expect_gt(rule(15, -1, 1, 0, mono(14))[2], 1e-10)
  # the 7-point Gauss rule alone (the joint SL's outer rule): the 7/15 pair's
  # Gauss part, exact up to degree 13; its estimate (against the four-node
  # rule, exact up to degree 3) vanishes up to degree 3 and covers the error
  for (deg in c(0, 3, 8, 13)) {
    cf <- rnorm(deg + 1)
    g <- rule(-7, 2.1, -0.7, 0, cf)
    expect_equal(g[1], -poly_int(cf, -0.7, 2.1), tolerance = 1e-13, info = deg)
    expect_equal(g[3:4], c(1, 7))
    if (deg <= 3) expect_lt(g[2], 1e-13) else expect_gt(g[2], 1e-6)
  }
  expect_gt(abs(rule(-7, -1, 1, 0, mono(14))[1] - 2 / 15), 1e-6)
  for (k in c(1, 2)) {
    g <- rule(-7, -1, 1, k, if (k == 1) 3 else 4)
    want <- if (k == 1) (exp(3) - exp(-3)) / 3 else atan(2)
    expect_gte(g[2], abs(g[1] - want))
  }
})

test_that("the rules on smooth and peaked functions: values, orientation and error estimates", {
  # exp on [0, 1]: to rounding, and the estimate covers the error
  g <- rule(15, 0, 1, 1, 1)
  expect_equal(g[1], exp(1) - 1, tolerance = 1e-15)
  expect_gte(g[2], abs(g[1] - (exp(1) - 1)))
  expect_equal(g[3], exp(1) - 1, tolerance = 1e-15)   # resabs: f > 0
  # reversed ends: the integral from b to a, the same positive resabs and estimate
  gr <- rule(15, 1, 0, 1, 1)
  expect_identical(gr[1], -g[1])
  expect_identical(gr[2:4], g[2:4])
  # the peaked 1 / (1 + 25 x^2) on [-1, 1] (integral 2 atan(5) / 5): both
  # rules' estimates are pessimistic, as the acceptance tests rely on
  want <- 2 * atan(5) / 5
  g15 <- rule(15, -1, 1, 2, 25)
  g7 <- rule(7, -1, 1, 2, 25)
  expect_gt(abs(g15[1] - want), 1e-3)
  expect_gte(g15[2], abs(g15[1] - want))
  expect_gte(g7[2], abs(g7[1] - want))
  # a constant: resasc 0, so the estimate is QUADPACK's rounding floor 50 eps resabs
  gc <- rule(15, 2, 5, 0, 3)
  expect_equal(gc[1:4], c(9, 50 * .Machine$double.eps * 9, 9, 0))
  # an odd integrand on a symmetric range: resabs approximates the integral of |f|
  go <- rule(15, -1, 1, 0, c(0, 1))
  expect_lt(abs(go[1]), 1e-16)
  expect_equal(go[3], 1, tolerance = 0.01)
})

test_that("the first-rule test accepts a settled 7/15 pair and passes on the others", {
  ok <- rule(1, 0, 1, 1, 1, eps = c(0, 1e-7))
  g <- rule(15, 0, 1, 1, 1)
  expect_identical(ok[1:3], c(1, g[1:2]))
  # 1 / (1 + x^2) on [-1, 1]: the estimate (2e-4, against an error of 5e-11)
  # decides, against max(epsabs, epsrel |value|)
  g <- rule(15, -1, 1, 2, 1)
  expect_identical(rule(1, -1, 1, 2, 1, eps = c(1e-3, 0))[1:3], c(1, g[1:2]))
  expect_identical(rule(1, -1, 1, 2, 1, eps = c(0, 1e-3))[1:3], c(1, g[1:2]))
  expect_identical(rule(1, -1, 1, 2, 1, eps = c(1e-5, 1e-5))[1:3], c(0, 0, 0))
  # an estimate equal to resasc (the pair has not resolved the peak) is
  # passed on even within the tolerance
  g <- rule(15, -1, 1, 2, 25)
  expect_identical(g[2], g[4])
  expect_identical(rule(1, -1, 1, 2, 25, eps = c(1, 0))[1], 0)
  # an estimate of exactly 0 is accepted at any tolerance (f = 0)
  expect_identical(rule(1, 0, 1, 0, 0, eps = c(0, 0))[1:3], c(1, 0, 0))
  expect_error(rule(3, 0, 1, 0, 1), "unknown rule")
})
