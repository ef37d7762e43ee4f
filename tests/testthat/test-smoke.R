test_that("reference MLE of the first case", {
  cs <- ref_cases[[1]]
  p <- mkp_ref(cs)
  expect_equal(p$run("mle", numeric())[1], cs$mle$theta, tolerance = 1e-8)
})
