# Accuracy of the joint "clr" SL's outer integral: the fixed rule (the
# default) against the outer integral's converged limit, the adaptive rule at
# tolerances 1e5 times tighter; the region's alpha ends against those of the
# converged SLs; and the rough SL, which only steers the searches.

# a joint SL of the probe at (th, a), by the outer rule set (fixed, panels,
# tighten)
joint_at <- function(p, th, a, rule) {
  p$run("set_geo2_outer", rule)
  p$run("set_theta0", c(th, M_GEO2))
  p$run("set_alpha0", c(a, M_GEO2))
  p$run("sl_geo2", numeric())[1]
}
converged <- c(0, 4, 1e5)
fixed_rule <- c(1, 6, 1)
adaptive_rule <- c(0, 4, 1)

# small problems: model types, both variance cases, weights, an AR(1) Sigma
accuracy_cases <- local({
  g <- function(name, n, model, vk, kind, seed) {
    set.seed(seed)
    x <- sort(round(seq(0.5, 9.5, length.out = n) + runif(n, -0.1, 0.1), 3))
    mu <- switch(as.character(abs(model)), "1" = 1 + 0.4 * pmin(x - 5, 0) - 0.5 * pmax(x - 5, 0),
                 "2" = 1 + 0.6 * pmax(sign(model) * (x - 5), 0))
    Sigma <- switch(kind, iid = diag(n), weights = diag(runif(n, 0.5, 2)), ar1 = 0.7 * ar1(n, 0.4))
    y <- round(mu + drop(t(chol(Sigma)) %*% rnorm(n, sd = 0.5)), 4)
    list(name = name, y = y, x = x, model = model, vk = vk, Sigma = Sigma)
  }
  list(g("m1 weights", 12, 1, FALSE, "weights", 1),
       g("m2 known variance, AR(1)", 15, 2, TRUE, "ar1", 2),
       g("m-2 iid", 20, -2, FALSE, "iid", 3),
       g("m1 known variance, iid", 30, 1, TRUE, "iid", 4))
})

# hypotheses: theta0 next to the estimate, alpha0 across the approximate-F
# slice at level 1 - 1e-5, the SLs from about 1e-4 to 0.99
accuracy_table <- local({
  rows <- list()
  for (cs in accuracy_cases) {
    p <- mkp_ref(cs)
    that <- p$run("mle", numeric())[1]
    p$run("set_SL", 1e-5)
    for (th in that + c(-0.05, 0.04) * diff(range(cs$x))) {
      lo <- p$run("a_af", c(th, -1))
      hi <- p$run("a_af", c(th, 1))
      for (f in c(-0.9, -0.6, 0, 0.5, 0.85)) {
        a <- (lo + hi) / 2 + f * (hi - lo) / 2
        ref <- joint_at(p, th, a, converged)
        if (!(ref > 1e-4 && ref < 0.999)) next
        rows[[length(rows) + 1]] <- data.frame(case = cs$name, th = th, a = a, ref = ref,
                                               fixed = joint_at(p, th, a, fixed_rule),
                                               adaptive = joint_at(p, th, a, adaptive_rule))
      }
    }
  }
  do.call(rbind, rows)
})

test_that("the fixed outer rule is within max(1e-6, 1e-3 SL) of the converged joint SL", {
  tb <- accuracy_table
  expect_gt(nrow(tb), 20)
  expect_lt(min(tb$ref), 1e-3)
  expect_gt(max(tb$ref), 0.5)
  lim <- pmax(1e-6, 1e-3 * tb$ref)
  err <- abs(tb$fixed - tb$ref)
  expect_true(all(err <= lim), info = paste(tb$case[err > lim], collapse = ", "))
  # in units of max(1e-8, 1e-6 SL): at the median no worse than the
  # adaptive rule at the object's own tolerances, and nowhere a tenth of the
  # limit beyond its largest error (the table of bench/bench_region_clr.R
  # compares the 90th percentiles over many more hypotheses)
  u <- pmax(1e-8, 1e-6 * tb$ref)
  e_fix <- err / u
  e_ad <- abs(tb$adaptive - tb$ref) / u
  expect_lte(median(e_fix), median(e_ad))
  expect_lte(max(e_fix), max(e_ad) + 0.1 * max(lim / u))
})

test_that("the converged reference is converged and both paths take the same outer rule", {
  cs <- accuracy_cases[[1]]
  p <- mkp_ref(cs)
  th <- p$run("mle", numeric())[1] + 0.3
  a <- p$run("ahigh", c(M_AF, th)) + 0.2
  r5 <- joint_at(p, th, a, converged)
  r7 <- joint_at(p, th, a, c(0, 4, 1e7))
  expect_lt(abs(r7 - r5), 0.1 * pmax(1e-8, 1e-6 * r5))
  # the fixed rule on the reference path of the other shortcuts too
  f1 <- joint_at(p, th, a, fixed_rule)
  p$run("set_fast", 0)
  f0 <- joint_at(p, th, a, fixed_rule)
  p$run("set_fast", 1)
  expect_lt(abs(f1 - f0), pmax(1e-8, 1e-6 * f0))
  expect_gt(abs(f1 - r5), 0)
})

test_that("the clr region's alpha ends are those of the converged joint SLs", {
  # the slice ends are the crossings of SL found to tol_alpha / 1024: where
  # the SLs move by their error the crossing moves by that error over the
  # SL's slope in alpha; the one-point rows at the theta range's ends are
  # the centres of ahigh's climb, a halving to tol_alpha
  cs <- accuracy_cases[[1]]
  p <- mkp_ref(cs)
  p$run("set_SL", 0.05)
  t <- p$run("ci_joint", 0.2)[1:2]
  p$run("set_geo2_outer", fixed_rule)
  f <- p$run("cr_region", c(M_GEO, 0.25, 0, t))
  p$run("set_geo2_outer", converged)
  r <- p$run("cr_region", c(M_GEO, 0.25, 0, t))
  expect_equal(dim(f), dim(r))
  expect_gt(nrow(f), 8)
  expect_equal(f[, 1], r[, 1])
  d <- abs(f[, 2:3] - r[, 2:3])
  ta <- p$get("tol_alpha")
  expect_true(all(d <= ta * (1 + 1e-9)))
  # the slices' ends: within the fixed rule's error limit max(1e-6, 1e-3 SL)
  # over the slope of the SL at the end, and the tolerance of both ends
  p$run("set_geo2_outer", fixed_rule)
  two <- which(f[, 2] < f[, 3])
  expect_gt(length(two), 5)
  for (i in two) for (j in 2:3) {
    dl <- ta / 8
    slope <- abs(joint_at(p, f[i, 1], f[i, j] + dl, fixed_rule) - joint_at(p, f[i, 1], f[i, j] - dl, fixed_rule)) / (2 * dl)
    allowed <- max(1e-6, 1e-3 * 0.05) / slope + 2 * ta / 1024
    expect_lte(d[i, j - 1], allowed, label = sprintf("row %d, end %d", i, j - 1))
  }
})

test_that("the rough SL steers the region's theta search without moving it", {
  # the rough rule in phi against the 7/15 pair in x: the same theta range
  # (only the signs of its probes against SL decide it, and the crossings
  # are halved on the full SL) with fewer full joint SLs
  for (cs in accuracy_cases[c(1, 3)]) {
    ends <- list()
    nsl <- c()
    for (phi in c(0, 1)) {
      p <- mkp_ref(cs)
      p$run("set_SL", 0.05)
      p$run("set_rough_panels", c(2, phi))
      ends[[phi + 1]] <- p$run("ci_joint", 0.2)
      nsl[phi + 1] <- p$get("geo2_nsl")
    }
    expect_identical(ends[[1]], ends[[2]], info = cs$name)
    expect_lte(nsl[2], nsl[1])
  }
  # within three error estimates of the converged SL
  for (cs in accuracy_cases) {
    p <- mkp_ref(cs)
    th <- p$run("mle", numeric())[1]
    for (da in c(0, 0.3, 0.6)) {
      a <- p$run("ahigh", c(M_AF, th)) + da
      ref <- joint_at(p, th, a, converged)
      for (np in c(1, 2)) {
        p$run("set_rough_panels", c(np, 1))
        r <- p$run("sl_geo2_rough", numeric())
        expect_lte(abs(r[1] - ref), 3 * r[2] + 1e-12, label = sprintf("%s, %d panel(s)", cs$name, np))
      }
    }
  }
})

test_that("the region's theta probes decided by the climb's bound leave the theta range as it was", {
  # the bound of the rough SL's maximum over alpha only answers probes far
  # outside; the ends are those of the probes of sl_joint_side alone
  runs <- data.frame(case = c(1, 2, 3, 1), level = c(0.05, 0.05, 0.05, 0.2))
  for (k in seq_len(nrow(runs))) {
    cs <- accuracy_cases[[runs$case[k]]]
    ends <- list()
    for (b in c(0, 1)) {
      p <- mkp_ref(cs)
      p$run("set_SL", runs$level[k])
      p$run("set_joint_climb_bound", b)
      ends[[b + 1]] <- p$run("ci_joint", 0.2)
    }
    expect_gt(length(ends[[1]]), 0)
    expect_identical(ends[[2]], ends[[1]], info = sprintf("%s, SL %g", cs$name, runs$level[k]))
  }
})
