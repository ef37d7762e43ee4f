# The clr interval searches that do not probe every gap's lattice, against
# the dense lattice in every gap (probe op "set_ci_dense"): the search by SL
# bounds over spans (the default) and the one by margins and halving (probe
# op "set_ci_tree" 0) find the same ends, with fewer SL evaluations.  The
# dense walk's ends are known to tol_theta (an end of an unbounded piece is
# not refined further), the others' may be finer.

sparse_cases <- local({
  g <- function(name, x, y, model, vk = FALSE, Sigma = diag(length(x)), level = 0.95, meth = M_GEO)
    list(name = name, x = x, y = y, model = model, vk = vk, Sigma = Sigma, level = level, meth = meth)
  set.seed(5); x40 <- sort(seq(0.1, 10, length.out = 40) + runif(40, -0.05, 0.05))
  y40 <- function(s, b = 1, sd = 1) { set.seed(s); 1 + 0.3 * x40 + b * pmax(x40 - 4, 0) + rnorm(40, sd = sd) }
  xt <- sort(rep(1:15, length.out = 30))                  # every x value twice
  set.seed(8); yt <- 2 + 0.8 * pmax(xt - 9, 0) + rnorm(30, sd = 0.6)
  yw <- function(s) { set.seed(s); 1 + 2 * sin(3 * x40) + 0.2 * x40 + rnorm(40, sd = 0.7) }  # several intervals
  set.seed(10); w <- diag(runif(40, 0.3, 2))
  c(lapply(ref_cases, function(cs)
           g(cs$name, cs$x, cs$y, cs$model, cs$vk, cs$Sigma)),
    list(
      g("m1 iid", x40, y40(1), 1),
      g("m1 weights, level 0.5", x40, y40(2), 1, Sigma = w, level = 0.5),
      g("m2 AR(1), level 0.99", x40, y40(3), 2, Sigma = ar1(40, 0.5), level = 0.99),
      g("m3 known variance", x40, y40(4, 0.5), 3, TRUE, diag(1, 40)),
      g("m-2 weights", x40, rev(y40(5)), -2, Sigma = w),
      g("m-3 AR(1)", x40, rev(y40(6, 0.6)), -3, Sigma = ar1(40, 0.3)),
      g("m1 ties", xt, yt, 1),
      g("m2 ties, level 0.999", xt, yt, 2, level = 0.999),
      g("m1 several intervals", x40, yw(12), 1, level = 0.8),
      g("m2 several intervals, weights", x40, yw(9), 2, Sigma = w, level = 0.8),
      g("m1 several intervals, level 0.5", x40, yw(13), 1, level = 0.5),
      g("m1 known variance, weights, level 0.8", x40, y40(7), 1, TRUE, w, level = 0.8),
      g("m-3 ties", xt, rev(yt), -3)
    ))
})

test_that("the sparse interval searches find the dense search's ends", {
  nmulti <- 0; nd_all <- ns_all <- 0
  for (cs in sparse_cases) for (tree in 1:0) {
    p <- mkp(cs$y, cs$x, cs$model, cs$vk, cs$Sigma)
    p$run("set_SL", 1 - cs$level)
    p$run("set_ci_tree", tree)
    p$run("set_ci_dense", 1)
    d <- p$run("ci", c(cs$meth, 0.2)); nd <- p$run("ci_nsl", numeric())
    p$run("set_ci_dense", 0)
    s <- p$run("ci", c(cs$meth, 0.2)); ns <- p$run("ci_nsl", numeric())
    nmulti <- nmulti + (length(d) > 2)
    info <- paste(cs$name, if (tree) "bounds" else "margins")
    expect_equal(length(s), length(d), info = info)
    if (length(s) == length(d))
      expect_true(all(s == d | abs(s - d) <= p$get("tol_theta") + 1e-6 * diff(range(cs$x))), info = info)
    if (tree) { nd_all <- nd_all + nd; ns_all <- ns_all + ns }
  }
  expect_lt(ns_all, nd_all)
  # the table holds sets of several intervals
  expect_gte(nmulti, 3)
})

test_that("the gaps left without lattice probes are those far from the critical level", {
  # with no margin at all the search still brackets the SL by the gap ends
  # and the turning points of |w0|; a huge margin puts the lattice everywhere
  cs <- sparse_cases[[length(ref_cases) + 9]]   # several intervals
  p <- mkp(cs$y, cs$x, cs$model, cs$vk, cs$Sigma)
  p$run("set_SL", 1 - cs$level)
  p$run("set_ci_tree", 0)   # (the search by margins)
  p$run("set_ci_dense", 1); d <- p$run("ci", c(M_GEO, 0.2)); nd <- p$run("ci_nsl", numeric())
  p$run("set_ci_dense", c(0, 1)); s1 <- p$run("ci", c(M_GEO, 0.2)); n1 <- p$run("ci_nsl", numeric())
  # (a margin factor of 0 on the gap angle: the fixed margin alone)
  p$run("set_ci_dense", c(0, 1e300, 0)); sb <- p$run("ci", c(M_GEO, 0.2)); nb <- p$run("ci_nsl", numeric())
  expect_identical(s1, d)
  expect_identical(sb, d)
  expect_true(n1 < nd)
  # every gap refined: the dense probes plus the extra end and turning-point SLs
  expect_true(nb >= nd)
  expect_error(p$run("set_ci_dense", c(0, 0.5)), "margin")
})

test_that("the reference path and the joint variant keep the dense search", {
  cs <- sparse_cases[[1]]
  p <- mkp(cs$y, cs$x, cs$model, cs$vk, cs$Sigma)
  runs <- function(meth) {
    p$run("set_ci_dense", 1)
    d <- p$run("ci", c(meth, 0.2)); nd <- p$run("ci_nsl", numeric())
    p$run("set_ci_dense", 0)
    s <- p$run("ci", c(meth, 0.2)); ns <- p$run("ci_nsl", numeric())
    expect_identical(s, d)
    expect_identical(ns, nd)
  }
  # the joint variant's SL is a maximum over alpha, not a function of w0
  runs(M_GEO2)
  p$run("set_fast", 0)
  runs(M_GEO)
})
