# The reports of the core come from its results: the value routines print
# nothing unless asked, and what the methods print is what the values hold.

rp_x <- c(1:5, 5, 6:10)
rp_y <- c(2.1, 2.9, 4.2, 4.8, 6.1, 5.7, 5.2, 4.1, 3.3, 2.2, 1.4)

test_that("the value routines print nothing, Monte-Carlo SLs included", {
  for (model in c(1L, -2L)) {
    o <- mk(rp_y, rp_x, model)
    xp <- o@.xData$.pointer
    calls <- list(
      mle = quote(.Call(tulm:::tulm_value_mle, xp)),
      clr = quote(.Call(tulm:::tulm_value_sl_report, xp, c(4.5, 7), NULL, "clr", NA_real_, FALSE)),
      af2 = quote(.Call(tulm:::tulm_value_sl_report, xp, 6, 5.5, "af", NA_real_, FALSE)),
      mc = quote(.Call(tulm:::tulm_value_sl_report, xp, 6, NULL, "mc", 1, FALSE)),
      mc2 = quote(.Call(tulm:::tulm_value_sl_report, xp, 6, 5.5, "mc", 1, FALSE)),
      set_y = quote(.Call(tulm:::tulm_value_set_y, xp, rev(rp_y))))
    for (nm in names(calls))
      expect_identical(out_of(invisible(eval(calls[[nm]]))), character(), label = sprintf("model %d, %s", model, nm))
  }
})

test_that("asked for, a Monte-Carlo SL shows the table the printing method shows", {
  o <- mk(rp_y, rp_x, 1L)
  xp <- o@.xData$.pointer
  set.seed(3); shown <- out_of(v <- .Call(tulm:::tulm_value_sl_report, xp, 6, NULL, "mc", 1, TRUE))
  set.seed(3); quiet <- .Call(tulm:::tulm_value_sl_report, xp, 6, NULL, "mc", 1, FALSE)
  set.seed(3); printed <- out_of(w <- o$sl(6, "mc", 1, FALSE))
  expect_identical(v, quiet)
  expect_identical(v, w)
  elapsed <- function(l) sub("^elapsed  .* sec$", "elapsed", l)
  expect_identical(elapsed(shown), elapsed(printed))
  expect_true(any(grepl("MC evaluation of conditional likelihood-ratio SL", shown)))
  expect_error(.Call(tulm:::tulm_value_sl_report, xp, 6, NULL, "mc", 1, NA), "'mc_table'")
})

test_that("the estimates table prints the values mle returns, mirrored for a negative model", {
  for (model in c(1L, 2L, -2L, 3L, -3L)) {
    o <- mk(rp_y, rp_x, model)
    v <- .Call(tulm:::tulm_value_mle, o@.xData$.pointer)
    printed <- out_of(o$mle())
    expect_identical(printed[1], "maximum likelihood estimates of parameters")
    row <- as.numeric(strsplit(trimws(printed[3]), " +")[[1]])
    expect_equal(row, v[1:5], tolerance = 1e-5, label = sprintf("model %d", model))
  }
})
