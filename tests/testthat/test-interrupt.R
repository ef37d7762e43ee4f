# Long geometric searches can be interrupted by the user; the object and its
# settings stay usable.

test_that("an interrupted clr region leaves a working object with its settings", {
  skip_on_os("windows")
  dir <- tempfile("crint"); dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  pidf <- file.path(dir, "pid"); resf <- file.path(dir, "res")
  lib <- paste(deparse(.libPaths()), collapse = " ")
  script <- c(
    sprintf(".libPaths(%s)", lib),
    "suppressPackageStartupMessages(library(tulm))",
    "n <- 20; set.seed(n); x <- seq(0, 20, length.out = n)",
    "y <- 2 + 0.4 * pmin(x - 9, 0) - 0.3 * pmax(x - 9, 0) + rnorm(n, sd = 0.6)",
    "o <- NULL; invisible(capture.output(o <- new(Ctulm, y, x, 1L, FALSE, diag(n))))",
    "before <- capture.output(o$cr(0.95, 'af'))",
    "s <- o$sl(8, 'clr', 0.001, FALSE)",
    sprintf("writeLines(as.character(Sys.getpid()), '%s')", pidf),
    "t0 <- proc.time()[[3]]",
    "how <- tryCatch({ invisible(capture.output(o$cr(0.9))); 'finished' }, interrupt = function(e) 'interrupted')",
    "took <- proc.time()[[3]] - t0",
    "after <- capture.output(o$cr(0.95, 'af'))",
    "res <- c(how, identical(before, after), identical(s, o$sl(8, 'clr', 0.001, FALSE)), took < 20)",
    sprintf("writeLines(res, '%s')", resf))
  sf <- file.path(dir, "run.R")
  writeLines(script, sf)
  system(sprintf("'%s' '%s' > /dev/null 2>&1 &", file.path(R.home("bin"), "Rscript"), sf))
  wait_for <- function(cond, secs) {
    t0 <- Sys.time()
    while (!cond() && difftime(Sys.time(), t0, units = "secs") < secs) Sys.sleep(0.05)
    cond()
  }
  expect_true(wait_for(function() file.exists(pidf) && length(readLines(pidf)) == 1, 60))
  pid <- as.integer(readLines(pidf))
  got <- FALSE
  on.exit(if (!got) tools::pskill(pid, tools::SIGTERM), add = TRUE, after = FALSE)
  Sys.sleep(1.5)
  tools::pskill(pid, tools::SIGINT)
  got <- wait_for(function() file.exists(resf) && length(readLines(resf)) == 4, 60)
  expect_true(got)
  expect_equal(readLines(resf), c("interrupted", "TRUE", "TRUE", "TRUE"))
})
