# The region's theta search: probes settled outside by the closed-form bound
# of the joint SL over every alpha, against the joint SLs themselves and
# against the search without the bound and the dense reference lattice.

region_search_cases <- local({
  # far: some probes lie far enough out for the bound to settle them (the
  # wave's region of three pieces covers most of the line)
  g <- function(name, n, model, kind, seed, level, shape = "bend", far = TRUE) {
    set.seed(seed)
    x <- sort(round(seq(0.2, 9.8, length.out = n) + runif(n, -0.1, 0.1), 3))
    mu <- switch(shape,
                 bend = 1 + 0.5 * pmin(x - 6, 0) - 0.4 * pmax(x - 6, 0),
                 wave = 1 + 1.5 * sin(x * 1.1),
                 step = 1 + 0.6 * pmax(sign(model) * (x - 5), 0))
    Sigma <- switch(kind, iid = diag(n), weights = diag(runif(n, 0.5, 2)), ar1 = 0.7 * ar1(n, 0.4))
    y <- round(mu + drop(t(chol(Sigma)) %*% rnorm(n, sd = 0.5)), 4)
    list(name = name, y = y, x = x, model = model, Sigma = Sigma, level = level, far = far)
  }
  list(g("m1 weights n40", 40, 1, "weights", 11, 0.95),
       g("m1 iid n25", 25, 1, "iid", 12, 0.9),
       g("m2 AR(1) n30", 30, 2, "ar1", 13, 0.95, "step"),
       g("m-2 iid n20", 20, -2, "iid", 14, 0.8, "step"),
       g("m1 wave n30, three pieces", 30, 1, "iid", 15, 0.8, "wave", far = FALSE))
})

test_that("the bound over alpha lies above the joint SL at every alpha tried, and settles far probes", {
  for (cs in region_search_cases) {
    p <- mkp(cs$y, cs$x, cs$model, FALSE, cs$Sigma)
    p$run("set_SL", 1 - cs$level)
    xs <- p$get("xs")
    ths <- seq(xs[2], xs[length(xs) - 1], length.out = 15)
    settled <- 0
    for (th in ths) {
      J <- p$run("joint_alpha_bound", th)
      if (J >= 1) next
      # the joint SL across the alpha range around its maximum, and at the
      # climb's centre
      a0 <- p$run("ahigh", c(M_AF, th))
      lo <- p$run("a_af", c(th, -1)); hi <- p$run("a_af", c(th, 1))
      wd <- if (is.finite(lo) && is.finite(hi)) hi - lo else 1
      as <- c(a0 + wd * c(-2, -1, -0.5, -0.2, -0.05, 0, 0.05, 0.2, 0.5, 1, 2), p$run("ahigh", c(M_GEO, th)))
      s <- vapply(as, function(a) {
        p$run("set_theta0", c(th, M_GEO2))
        p$run("set_alpha0", c(a, M_GEO2))
        p$run("sl_geo2", numeric())[1]
      }, 0)
      expect_true(all(s <= J * (1 + 1e-9)), info = sprintf("%s, theta %g: SL %g, bound %g", cs$name, th, max(s), J))
      if (J < 1 - cs$level) settled <- settled + 1
    }
    if (cs$far) expect_gt(settled, 0, label = cs$name)
  }
})

test_that("the theta search with the bound finds the ends of the search without it and of the dense lattice", {
  for (cs in region_search_cases) {
    ends <- list()
    work <- c()
    for (b in c(0, 1)) {
      p <- mkp(cs$y, cs$x, cs$model, FALSE, cs$Sigma)
      p$run("set_SL", 1 - cs$level)
      p$run("set_joint_alpha_bound", b)
      ends[[b + 1]] <- p$run("ci_joint", 0.2)
      work[b + 1] <- p$get("geo2_rough_neval") + 60 * p$get("geo2_nsl")
    }
    expect_gt(length(ends[[2]]), 0)
    expect_identical(ends[[2]], ends[[1]], info = cs$name)
    if (cs$far) expect_lt(work[2], work[1]) else expect_lte(work[2], work[1])
    # the reference: the dense lattice with the joint SL at every probe
    p$run("set_fast", 0)
    e0 <- p$run("ci", c(M_GEO2, 0.2))
    expect_equal(length(e0), length(ends[[2]]), info = cs$name)
    if (length(e0) == length(ends[[2]]))
      expect_true(all(e0 == ends[[2]] | abs(e0 - ends[[2]]) <= 1e-6 * diff(range(cs$x))), info = cs$name)
  }
})
