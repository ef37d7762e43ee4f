# Long geometric searches can be interrupted by the user; the object and its
# settings stay usable.

test_that("an interrupted clr region leaves a working object with its settings", {
  skip_on_os("windows")
  script <- c(
    "n <- 20; set.seed(n); x <- seq(0, 20, length.out = n)",
    "y <- 2 + 0.4 * pmin(x - 9, 0) - 0.3 * pmax(x - 9, 0) + rnorm(n, sd = 0.6)",
    "o <- NULL; invisible(capture.output(o <- new(Ctulm, y, x, 1L, FALSE, diag(n))))",
    "before <- capture.output(o$cr(0.95, 'af'))",
    "s <- o$sl(8, 'clr', 0.001, FALSE)",
    "ready()",
    "t0 <- proc.time()[[3]]",
    # (a fine increment: the region takes several seconds, well past the interrupt)
    "how <- tryCatch({ invisible(capture.output(o$cr(0.9, 'clr', 0.005))); 'finished' }, interrupt = function(e) 'interrupted')",
    "took <- proc.time()[[3]] - t0",
    "after <- capture.output(o$cr(0.95, 'af'))",
    "res <- c(how, identical(before, after), identical(s, o$sl(8, 'clr', 0.001, FALSE)), took < 20)",
    "report(res)")
  res <- interrupt_child(script, 4, delay = 1.5)
  expect_false(is.null(res))
  expect_equal(res, c("interrupted", "TRUE", "TRUE", "TRUE"))
})

test_that("an interrupted quiet Monte-Carlo SL of a fit restores the console", {
  skip_on_os("windows")
  script <- c(
    "set.seed(1); d <- data.frame(x = 1:40); d$y <- pmax(d$x - 20, 0) / 4 + rnorm(40)",
    "fit <- tulm(y ~ x, d)",
    "n0 <- sink.number()",
    "ready()",
    "how <- tryCatch({ tulm_sl(fit, 20, method = 'mc', acc = 0); 'finished' }, interrupt = function(e) 'interrupted')",
    "res <- c(how, sink.number() == n0, identical(capture.output(cat('shown')), 'shown'),",
    "         isTRUE(all.equal(tulm_sl(fit, 20, method = 'af'), tulm_core(fit)$sl(20, 'af', 0.001, FALSE))))",
    "report(res)")
  res <- interrupt_child(script, 4, delay = 1)
  expect_false(is.null(res))
  expect_equal(res, c("interrupted", "TRUE", "TRUE", "TRUE"))
})

test_that("Monte-Carlo SLs at several theta0 of a fit can be interrupted between and within them", {
  skip_on_os("windows")
  script <- c(
    "set.seed(1); d <- data.frame(x = 1:40); d$y <- pmax(d$x - 20, 0) / 4 + rnorm(40)",
    "fit <- tulm(y ~ x, d)",
    "ready()",
    "t0 <- proc.time()[[3]]",
    "how <- tryCatch({ tulm_sl(fit, c(15, 20, 25, 30), method = 'mc', acc = 0); 'finished' }, interrupt = function(e) 'interrupted')",
    "res <- c(how, proc.time()[[3]] - t0 < 20, isTRUE(all.equal(tulm_sl(fit, 20, method = 'af'), tulm_core(fit)$sl(20, 'af', 0.001, FALSE))))",
    "report(res)")
  res <- interrupt_child(script, 3, delay = 1)
  expect_false(is.null(res))
  expect_equal(res, c("interrupted", "TRUE", "TRUE"))
})
