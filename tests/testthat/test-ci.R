# Confidence interval for theta: the af interval against a brute-force
# inversion of the F test, the grid search against the turning-point search,
# the printed line, the exact-fit sets and the temporary critical level.

# ---- brute force in R, user orientation ----

# approximate-F SL of theta0 = th from lm fits; rss is the RSS at the fit
bf_sl <- function(cs, th, rss, d) {
  lo <- min(cs$x); hi <- max(cs$x)
  out <- if (abs(cs$model) == 1) th <= lo || th >= hi
         else if (cs$model > 0) th >= hi else th <= lo
  q <- 1 + out
  S0 <- rss_at(cs$y, cs$x, th, cs$model, cs$Sigma)
  if (cs$vk) 1 - pchisq(abs(S0 - rss), q)
  else 1 - pf((d - 2) / q * abs(S0 / rss - 1), q, d - 2)
}

# ends in user orientation from the internal ones
user_ends <- function(e, model) if (model < 0) rev(-e) else e

in_set <- function(th, e) {
  k <- length(e) / 2
  any(vapply(seq_len(k), function(i) e[2 * i - 1] < th && th < e[2 * i], logical(1)))
}

# Every theta on a fine grid (and far out on both sides) that is more than
# 2 tol_theta from an end must be classified alike by the ends and by the
# brute-force SL.
check_bf <- function(cs, e, p, level = 0.95, step = 0.01) {
  rss <- p$get("rss"); d <- p$get("d"); tol <- p$get("tol_theta")
  fin <- e[is.finite(e)]
  rng <- range(c(cs$x, fin))
  grid <- c(seq(rng[1] - 3, rng[2] + 3, by = step), sort(unique(cs$x)) + 1e-7,
            rng[1] - 200, rng[2] + 200)
  grid <- grid[vapply(grid, function(t) all(abs(t - fin) > 2 * tol), logical(1))]
  bf <- vapply(grid, function(t) bf_sl(cs, t, rss, d) > 1 - level, logical(1))
  ours <- vapply(grid, in_set, logical(1), e = e)
  expect_identical(ours, bf, info = cs$name)
}

gen <- function(name, x, y, model, vk = FALSE, Sigma = diag(length(x)))
  list(name = name, x = x, y = y, model = model, vk = vk, Sigma = Sigma)

bf_cases <- local({
  x20 <- 1:20
  sig1 <- function(s) { set.seed(s); c(rep(0, 10), 0.15 * (1:10)) + rnorm(20, sd = 0.5) }
  xt <- c(1:12, 12, 13:18)
  sig2 <- function(s) { set.seed(s); c(rep(0, 8), 0.4 * (1:11)) + rnorm(19, sd = 1.2) }
  set.seed(1); yc <- 3 + rnorm(20, sd = 0.5)
  set.seed(1); yl <- 0.3 * (x20 + 5) + rnorm(20, sd = 0.5)
  set.seed(3); yk <- 0.3 * (x20 + 5) + rnorm(20, sd = 0.5)
  list(
    gen("m1 three intervals, both unbounded", x20, sig1(11), 1),
    gen("m1 interval entered at xs[0]", x20, sig1(27), 1),
    gen("m2 two intervals, tie in x", xt, sig2(41), 2),
    gen("m-2 ar three intervals", xt, sig2(20), -2, FALSE, ar1(19, 0.4)),
    gen("m-2 ar bounded on the data side", xt, sig2(26), -2, FALSE, ar1(19, 0.4)),
    gen("m3 only the left region", x20, yc, 3),
    gen("m3 crossing left of the first probe", x20, yl, 3),
    gen("m-3 known variance", x20, rev(yk), -3, TRUE, diag(0.25, 20))
  )
})

test_that("af ends agree with a brute-force inversion of the F test", {
  for (cs in c(bf_cases, ref_cases)) {
    p <- mkp_ref(cs)
    e <- p$run("ci", c(M_AF, 0.2))
    expect_true(length(e) %% 2 == 0 && !is.unsorted(e), info = cs$name)
    check_bf(cs, user_ends(e, cs$model), p)
  }
})

test_that("af ends match the reference intervals, on their outside", {
  for (cs in ref_cases) {
    p <- mkp_ref(cs)
    e <- user_ends(p$run("ci", c(M_AF, 0.2)), cs$model)
    ref <- as.vector(t(cs$af_ci95))
    tol <- p$get("tol_theta")
    expect_equal(length(e), length(ref), info = cs$name)
    expect_true(all(abs(e - ref) <= tol), info = cs$name)
    # the bisection keeps the end outside the set
    expect_true(e[1] <= ref[1] + 1e-9 && e[2] >= ref[2] - 1e-9, info = cs$name)
  }
})

test_that("the grid search finds the turning-point search's set (af)", {
  for (cs in c(bf_cases, ref_cases)) {
    p <- mkp_ref(cs)
    a <- p$run("ci_af", M_AF)
    na <- p$run("ci_nsl", numeric())
    g <- p$run("ci_geo", c(M_AF, 0.2))
    ng <- p$run("ci_nsl", numeric())
    expect_equal(length(g), length(a), info = cs$name)
    if (length(g) == length(a)) {
      expect_true(all(abs(g - a) <= p$get("tol_theta") | g == a), info = cs$name)
    }
    expect_true(na < ng, info = cs$name)
  }
  # the joint variant (one more numerator df) takes the grid's extra probes
  # next to xs[0] and xs[m-1]
  for (cs in bf_cases[c(1, 2, 3, 5, 7)]) {
    p <- mkp_ref(cs)
    a <- p$run("ci_af", M_AF2)
    g <- p$run("ci_geo", c(M_AF2, 0.2))
    expect_equal(length(g), length(a), info = cs$name)
    if (length(g) == length(a))
      expect_true(all(g == a | abs(g - a) <= p$get("tol_theta")), info = cs$name)
  }
  # a coarser increment only changes the sub-grid, not the set
  p <- mkp_ref(bf_cases[[1]])
  g <- p$run("ci_geo", c(M_AF, 1.3))
  a <- p$run("ci_af", M_AF)
  expect_true(all(g == a | abs(g - a) <= p$get("tol_theta")))
})

test_that("the level orders the sets", {
  for (cs in bf_cases[c(1, 4, 7)]) {
    p <- mkp_ref(cs)
    sets <- lapply(c(0.5, 0.9, 0.999), function(l) { p$run("set_SL", 1 - l); p$run("ci", c(M_AF, 0.2)) })
    tol <- p$get("tol_theta")
    inner <- function(e, f) {
      # every interval of e lies in an interval of f
      all(vapply(seq_len(length(e) / 2), function(i)
        any(f[c(TRUE, FALSE)] <= e[2 * i - 1] + tol & e[2 * i] <= f[c(FALSE, TRUE)] + tol),
        logical(1)))
    }
    expect_true(inner(sets[[1]], sets[[2]]), info = cs$name)
    expect_true(inner(sets[[2]], sets[[3]]), info = cs$name)
  }
})

# ---- the printed line ----

ci_line <- function(o, ...) {
  l <- out_of(o$ci(...))
  expect_equal(length(l), 3)
  expect_equal(l[1], "confidence level,  confidence interval for theta,  and  method:")
  expect_equal(l[3], "")
  l[2]
}

# the class's own interval ends (user orientation), as its value routine returns them
cls_ends <- function(o, level = 0.95, method = "clr")
  as.vector(t(.Call(tulm:::tulm_value_ci, o@.xData$.pointer, level, method)))

fmt_ends <- function(e) {
  f <- function(v) if (v == -Inf) "-Inf" else if (v == Inf) "Inf" else format(v, digits = 6)
  paste(vapply(seq_len(length(e) / 2), function(i)
    paste0("[ ", f(e[2 * i - 1]), ", ", f(e[2 * i]), " ]"), ""), collapse = ",  ")
}

test_that("ci prints the level, the intervals and the method", {
  cs <- bf_cases[[1]]
  o <- mk_ref(cs); p <- mkp_ref(cs)
  e <- p$run("ci", c(M_AF, 0.2))
  expect_true(e[1] == -Inf && e[length(e)] == Inf && length(e) == 6)
  expect_equal(ci_line(o, 0.95, "af"), paste0("  0.95    ", fmt_ends(e), "    AF"))
  expect_equal(ci_line(o, 0.95, "AF"), ci_line(o, 0.95, "af"))
  p$run("set_SL", 0.1)
  expect_equal(ci_line(o, 0.9, "af"), paste0("  0.9    ", fmt_ends(p$run("ci", c(M_AF, 0.2))), "    AF"))
  # the joint variant and other codes print no method name; no interval:
  # the level, eight blanks and the name
  l <- out_of(e2 <- p$run("ci", c(M_AF2, 0.2, 1)))
  expect_match(l[2], "^  0\\.9    \\[ .* \\]    $")
  l <- out_of(e0 <- p$run("ci", c(M_INIT, 0.2, 1)))
  expect_length(e0, 0)
  expect_equal(l, c("confidence level,  confidence interval for theta,  and  method:", "  0.9        ", ""))
})

test_that("negative model numbers print the mirrored intervals", {
  for (cs in bf_cases[c(4, 5, 8)]) {
    o <- mk_ref(cs); p <- mkp_ref(cs)
    e <- p$run("ci", c(M_AF, 0.2))
    # the returned ends stay in model orientation: those of the mirrored problem
    mir <- cs; mir$x <- rev(-cs$x); mir$y <- rev(cs$y); mir$model <- -cs$model
    mir$Sigma <- cs$Sigma[length(cs$x):1, length(cs$x):1]
    expect_equal(e, mkp_ref(mir)$run("ci", c(M_AF, 0.2)), tolerance = 1e-9, info = cs$name)
    u <- cls_ends(o, 0.95, "af")
    expect_equal(u, rev(-e), tolerance = 1e-3 * diff(range(cs$x)), scale = 1, info = cs$name)
    expect_equal(ci_line(o, 0.95, "af"), paste0("  0.95    ", fmt_ends(u), "    AF"), info = cs$name)
  }
  # -Inf and Inf swap places; a zero end prints as 0, not -0
  cs <- bf_cases[[4]]
  l <- ci_line(mk_ref(cs), 0.95, "af")
  expect_match(l, "^  0\\.95    \\[ -Inf, .*, Inf \\]    AF$")
  p <- mkp(c(0, 0, 0, 1, 2, 3), c(-3, -2, -1, 0, 1, 2) , -2, TRUE, diag(6))
  expect_false(grepl("-0[],]", out_of(e <- p$run("ci", c(M_AF, 0.2, 1)))[2]))
})

test_that("exact fits give the estimate, or everything when it is undefined", {
  x <- c(1, 2, 3, 4, 5, 6, 7, 8)
  cases <- list(
    list(y = pmax(x - 4.5, 0), model = 2, line = "[ 4.5, 4.5 ]"),
    list(y = 1 + 0.5 * pmin(x - 3.5, 0) - pmax(x - 3.5, 0), model = 1, line = "[ 3.5, 3.5 ]"),
    list(y = 2 * (x - 1), model = 2, line = "[ -Inf, 1 ]"),
    list(y = rev(2 * (x - 1)), model = -2, line = "[ 8, Inf ]"),
    list(y = rep(3, 8), model = 2, line = "[ -Inf, Inf ]"),
    list(y = 2 * pmax(x - 2.25, 0), model = 3, line = "[ 2.25, 2.25 ]"),
    # a constant is the model-3 line with its change-point at -Inf
    list(y = rep(3, 8), model = 3, line = "[ -Inf, -Inf ]")
  )
  for (cs in cases) {
    o <- mk(cs$y, x, cs$model)
    p <- mkp(cs$y, x, cs$model)
    expect_true(p$get("exact_fit"))
    for (m in c("af", "clr"))
      expect_equal(ci_line(o, 0.9, m), paste0("  0.9    ", cs$line, "    ", toupper(m)), info = cs$line)
    expect_equal(ci_line(o), paste0("  0.95    ", cs$line, "    CLR"))
    p$run("ci", c(M_GEO, 0.2))
    expect_equal(p$run("ci_nsl", numeric()), 0)
  }
})

test_that("an undefined estimate outside the exact fit: every theta is in the set", {
  # known variance and a response on the fixed regressors: theta is undefined
  x <- 1:8
  for (cs in list(list(y = 1 + 0.5 * x, model = 1), list(y = rep(2, 8), model = -2))) {
    p <- mkp(cs$y, x, cs$model, TRUE)
    expect_false(p$get("exact_fit"))
    expect_true(is.na(p$run("mle", numeric())[1]))
    expect_equal(p$run("ci_af", M_AF), c(-Inf, Inf))
    expect_equal(p$run("ci_geo", c(M_AF, 0.2)), c(-Inf, Inf))
    expect_equal(ci_line(mk(cs$y, x, cs$model, TRUE), 0.95, "af"), "  0.95    [ -Inf, Inf ]    AF")
  }
})

test_that("an SL equal to the critical level right of the data closes the interval there", {
  set.seed(57)
  xt <- c(1:12, 12, 13:18)
  y <- c(rep(0, 8), 0.4 * (1:11)) + rnorm(19, sd = 1.2)
  p <- mkp(y, xt, 2)
  # the probe's own SL (another object's units would round it differently)
  s2 <- p$run("sl", c(19, M_AF))
  expect_true(p$run("sl", c(17.5, M_AF)) > s2)   # the last data interval is inside
  p$run("set_SL", s2)
  expect_equal(p$run("ci_af", M_AF), c(-Inf, 18))
  expect_equal(p$run("ci_geo", c(M_AF, 0.2)), c(-Inf, 18))
  p$run("set_SL", s2 * (1 - 1e-9))
  expect_equal(p$run("ci_af", M_AF), c(-Inf, Inf))
})

test_that("ci wrappers: levels, method names, default overload", {
  cs <- ref_cases[[1]]
  o <- mk_ref(cs)
  expect_error(o$ci(1), "confidence level must be between 0 and 1")
  expect_error(o$ci(0, "af"), "confidence level must be between 0 and 1")
  expect_error(o$ci(0.95, "mc"), "'method' must be \"clr\" or \"af\",  example:  ci( 0.99, \"af\" )", fixed = TRUE)
  expect_error(o$ci(0.95, "Af"), "'method' must be \"clr\" or \"af\"", fixed = TRUE)
  expect_error(o$ci(NaN), "confidence level must be between 0 and 1")
  # three arguments run the default: level 0.95 by clr
  expect_identical(tryCatch(out_of(o$ci(0.9, "af", 1)), error = conditionMessage),
                   tryCatch(out_of(o$ci()), error = conditionMessage))
  expect_identical(tryCatch(out_of(o$ci()), error = conditionMessage),
                   tryCatch(out_of(o$ci(0.95)), error = conditionMessage))
})

test_that("the critical level is restored after ci, also when it fails", {
  cs <- bf_cases[[2]]
  p <- mkp_ref(cs)
  p$run("set_SL", 0.2)
  invisible(out_of(p$run("ciR", c(0.99, M_AF))))
  expect_equal(p$get("SL"), 0.2)
  try(out_of(p$run("ciR", numeric())), silent = TRUE)   # fails until clr is built
  expect_equal(p$get("SL"), 0.2)
  expect_error(p$run("ciR", c(0.95, M_MC)), "'method' must be")
  expect_error(p$run("ciR", NaN), "confidence level must be between 0 and 1")
  expect_error(p$run("ciR", 1e-17), "invalid 'SL' value")
  expect_equal(p$get("SL"), 0.2)
  expect_equal(p$get("qf2"), qf(0.8, 2, p$get("d") - 2))
  # a failure inside the search: an SL that cannot be computed
  big <- mkp(c(rep(0, 5), 1e160 * (1:5)) + c(1e159, -1e159), 1:10, 2, TRUE)
  big$run("set_SL", 0.3)
  expect_error(out_of(big$run("ciR", c(0.9, M_AF))))
  expect_equal(big$get("SL"), 0.3)
})

test_that("a bracket too wide for the bisection is narrowed first", {
  # the left region of a model-3 fit, searched with a tolerance of 2^-39:
  # the grid's left probe lies 1.2e4 away from the first main probe
  x <- 1:20
  set.seed(27); y <- 0.3 * (x + 5) + rnorm(20, sd = 2)
  cs <- gen("m3 far left", x, y, 3)
  p <- mkp_ref(cs)
  p$run("set_acc", 1e-12)
  a <- p$run("ci_af", M_AF)
  g <- p$run("ci_geo", c(M_AF, 0.2))
  expect_equal(length(a), 2)
  # the SL is flat to rounding within 1e-10 of the far end
  expect_true(all(abs(g - a) <= 1e-9))
  check_bf(cs, a, p, step = 0.1)
})

test_that("invalid grid increments are refused, not looped on", {
  p <- mkp_ref(bf_cases[[1]])
  for (inc in c(0, -0.2, Inf, NaN))
    expect_error(p$run("ci_geo", c(M_AF, inc)), "grid increment must be positive and finite")
})

# ---- clr, once the geometric engine is available ----


test_that("clr ends have SL at the critical level outside and above it inside", {
  for (cs in ref_cases[c(1, 3, 4, 5)]) {
    o <- mk_ref(cs); p <- mkp_ref(cs)
    e <- cls_ends(o)
    expect_equal(e, user_ends(p$run("ci", c(M_GEO, 0.2)), cs$model),
                 tolerance = 1e-3 * diff(range(cs$x)), scale = 1, info = cs$name)
    expect_true(length(e) >= 2 && length(e) %% 2 == 0 && !is.unsorted(e), info = cs$name)
    # the bisection tolerance of the class: a power of two in units of the half-range of x
    tol <- 2^-12 * diff(range(cs$x)) / 2
    for (i in seq_along(e)) {
      if (!is.finite(e[i]) || e[i] %in% range(cs$x)) next
      inward <- if (i %% 2 == 1) 1 else -1
      s_out <- o$sl(e[i], "clr", 0.001, FALSE)
      s_in <- o$sl(e[i] + inward * 2 * tol, "clr", 0.001, FALSE)
      expect_true(s_out <= 0.05 && s_out > 0.05 - 0.005, info = cs$name)
      expect_true(s_in > 0.05, info = cs$name)
    }
    # the estimate lies in the set; the printout names the method
    expect_true(in_set(cs$mle$theta, e), info = cs$name)
    expect_equal(ci_line(o, 0.95), paste0("  0.95    ", fmt_ends(e), "    CLR"), info = cs$name)
  }
})
