# A new raw response on an existing object gives the fit of a new object.
test_that("set_y: a new raw response equals a fresh object, and a bad one changes nothing", {
  set.seed(3)
  x <- sort(runif(14, 0, 10)); Sg <- ar1(14, 0.4)
  y1 <- 1 + 0.5 * pmax(x - 4, 0) + rnorm(14, sd = 0.3)
  y2 <- 2 - 0.3 * pmin(x - 6, 0) + rnorm(14, sd = 0.3)
  for (cs in list(list(model = 1L, vk = FALSE, S = diag(14)), list(model = -2L, vk = FALSE, S = Sg),
                  list(model = 3L, vk = TRUE, S = Sg * 0.09))) {
    a <- mk(y1, x, cs$model, cs$vk, cs$S)
    .Call(tulm:::tulm_value_set_y, a@.xData$.pointer, y2)
    b <- mk(y2, x, cs$model, cs$vk, cs$S)
    pa <- a@.xData$.pointer; pb <- b@.xData$.pointer
    expect_equal(.Call(tulm:::tulm_value_mle, pa), .Call(tulm:::tulm_value_mle, pb), tolerance = 1e-12)
    th <- c(3, 5.5)
    for (m in c("clr", "af"))
      expect_equal(.Call(tulm:::tulm_value_sl, pa, th, NULL, m, NA_real_),
                   .Call(tulm:::tulm_value_sl, pb, th, NULL, m, NA_real_), tolerance = 1e-10)
    before <- .Call(tulm:::tulm_value_mle, pa)
    expect_error(.Call(tulm:::tulm_value_set_y, pa, c(y2[-1], NA)), "invalid y value")
    expect_error(.Call(tulm:::tulm_value_set_y, pa, y2[-1]), "length")
    expect_identical(.Call(tulm:::tulm_value_mle, pa), before)
  }
})
