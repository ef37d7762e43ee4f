# Small designs on which the geometric engine itself once went wrong at
# single change-points (fixtures/ci-engine-cases.rds, saved exactly from the
# adversarial generator tools/ci_adversarial.R): the SL dipped by 0.012 at
# theta0 next to a data value of model 3, where the arc left of the data was
# integrated in one piece of about 3000 data ranges; and the search stopped
# with "'rho_inv' no inverse" when a level clipped to the band lay a
# rounding outside an interval's range of rho.

engine_cases <- readRDS(test_path("fixtures", "ci-engine-cases.rds"))

test_that("the SL is smooth across theta0 where the arc left of the data is long", {
  cs <- engine_cases[[1]]
  p <- suppressWarnings(mkp(cs$y, cs$x, cs$model, cs$vk, cs$Sigma))
  t0 <- -27.2953708131
  for (fast in c(1, 0)) {
    p$run("set_fast", fast)
    th <- t0 + seq(-1e-3, 1e-3, length.out = 21)
    s <- bf_sl(p, th)
    # the curve is smooth at this scale: its second differences are tiny
    # (the dip was 0.012 on a stretch 2e-4 wide)
    expect_lt(max(abs(diff(s, differences = 2))), 1e-6)
    expect_equal(s[11], 0.2076723, tolerance = 1e-6)
  }
})

test_that("a level a rounding outside an interval's range of rho gives a set, which the brute force confirms", {
  cs <- engine_cases[[3]]
  p <- suppressWarnings(mkp(cs$y, cs$x, cs$model, cs$vk, cs$Sigma))
  p$run("set_SL", cs$SL)
  e <- NULL
  invisible(capture.output(e <- expect_no_error(p$run("ci", c(M_GEO, 0.2)))))
  expect_equal(nrow(bf_wrong(bf_curve(p), e, cs$SL)), 0)
})
