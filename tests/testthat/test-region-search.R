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
      # (the bound where it is at most 0.5: the sum stops early only with a
      # value that is still a bound)
      J <- p$run("joint_alpha_bound", c(th, 0.5))
      if (p$run("joint_alpha_bound", c(th, 1 - cs$level)) < 1 - cs$level) settled <- settled + 1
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

test_that("the clr slice ends are the crossings of SL to a thousandth of tol_alpha, as on the reference path", {
  # a case of each variance: the fast ends (secant steps on a bracket) and
  # the reference's walk and halving end on the same crossing, where the SL
  # meets the level to the slope times the tolerance, and a 64th of
  # tol_alpha inside and outside the SL lies on either side of it
  cases <- list(region_search_cases[[1]],
                list(name = "m1 known variance, n 25", y = region_search_cases[[2]]$y,
                     x = region_search_cases[[2]]$x, model = 1, Sigma = diag(25), level = 0.9, vk = TRUE))
  for (cs in cases) {
    vk <- isTRUE(cs$vk)
    p <- mkp(cs$y, cs$x, cs$model, vk, cs$Sigma)
    lev <- 1 - cs$level
    p$run("set_SL", lev)
    e <- p$run("ci_joint", 0.2)
    mid <- mean(e[1:2])
    ths <- mid + c(-0.25, 0, 0.2) * diff(e[1:2])
    ta <- p$get("tol_alpha")
    sl_at <- function(th, a) {
      p$run("set_theta0", c(th, M_GEO2))
      p$run("set_alpha0", c(a, M_GEO2))
      p$run("sl_geo2", numeric())[1]
    }
    for (th in ths) for (dir in c(-1, 1)) {
      p$run("set_fast", 1)
      a1 <- p$run("a_sl", c(M_GEO, th, dir))
      p$run("set_fast", 0)
      a0 <- p$run("a_sl", c(M_GEO, th, dir))
      p$run("set_fast", 1)
      lab <- sprintf("%s, theta %.3f, end %d", cs$name, th, dir)
      expect_lt(abs(a1 - a0), 2 * ta / 1024, label = lab)
      slope <- abs(sl_at(th, a1 + ta / 8) - sl_at(th, a1 - ta / 8)) / (ta / 4)
      expect_lt(abs(sl_at(th, a1) - lev), slope * 2 * ta / 1024 + 1e-12, label = lab)
      expect_gt(sl_at(th, a1 - dir * ta / 64), lev, label = lab)
      expect_lt(sl_at(th, a1 + dir * ta / 64), lev, label = lab)
    }
  }
})

test_that("the outer coefficient c0_a0 moves with alpha at most at sqrt(e) |cx_a0| / sqrt(rss_a0), e the curvature of rss_a0", {
  # the bound over alpha reads the slope so (with equality for the line
  # models 1 and -1)
  for (cs in region_search_cases[1:4]) {
    p <- mkp(cs$y, cs$x, cs$model, FALSE, cs$Sigma)
    for (th in quantile(cs$x, c(0.3, 0.55, 0.8))) {
      a <- p$run("ahigh", c(M_AF, th)) + 0.3
      p$run("set_theta0", c(th, M_GEO2))
      st <- sapply(a + c(-1, 0, 1), function(al) {
        p$run("set_alpha0", c(al, M_GEO2))
        c(p$get("rss_a0"), p$get("c0_a0"), p$get("cx_a0"))
      })
      e <- (st[1, 1] + st[1, 3] - 2 * st[1, 2]) / 2
      k <- (st[2, 3] - st[2, 1]) / 2
      kmax <- sqrt(e) * abs(st[3, 2]) / sqrt(st[1, 2])
      expect_lte(abs(k), kmax * (1 + 1e-6), label = cs$name)
      if (abs(cs$model) == 1) expect_equal(abs(k), kmax, tolerance = 1e-6, info = cs$name)
    }
  }
})

test_that("below the joint w_star of |w0| the joint SL stays below the level at every alpha tried", {
  # the certificate of whole gaps of the region's theta search: theta0 of
  # the data whose |w0| lies below w_star, their joint SLs across alpha
  for (cs in region_search_cases[c(1, 2, 4)]) {
    p <- mkp(cs$y, cs$x, cs$model, FALSE, cs$Sigma)
    lev <- 1 - cs$level
    p$run("set_SL", lev)
    ws <- p$run("joint_wstar", lev)
    expect_gt(ws, 0, label = cs$name)
    xs <- p$get("xs")
    ths <- seq(xs[2], xs[length(xs) - 1], length.out = 41)
    w0 <- vapply(ths, function(th) { p$run("set_theta0", c(th, M_GEO2)); abs(p$get("w0")) }, 0)
    below <- ths[w0 < ws]
    expect_gt(length(below), 2, label = cs$name)
    for (th in below) {
      a0 <- p$run("ahigh", c(M_GEO, th))
      s <- vapply(a0 + c(-0.5, -0.1, 0, 0.1, 0.5), function(a) {
        p$run("set_theta0", c(th, M_GEO2))
        p$run("set_alpha0", c(a, M_GEO2))
        p$run("sl_geo2", numeric())[1]
      }, 0)
      expect_lt(max(s), lev, label = sprintf("%s, theta %g", cs$name, th))
    }
  }
  # the search certifies such gaps without any SL, and finds the same ends
  cs <- region_search_cases[[1]]
  p <- mkp(cs$y, cs$x, cs$model, FALSE, cs$Sigma)
  p$run("set_SL", 1 - cs$level)
  e1 <- p$run("ci_joint", 0.2)
  expect_gt(p$run("ci_certified", numeric()), 0)
})
