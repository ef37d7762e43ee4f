# Runs the whole testthat suite against the installed package and ends with
# one line "N passed, N failed"; exits non-zero on any failure or error.
args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args)) args[1] else NULL
if (!is.null(lib)) .libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages({
  library(testthat)
  library(tulm)
})
res <- testthat::test_dir("tests/testthat", reporter = testthat::SummaryReporter$new(),
                          package = "tulm", stop_on_failure = FALSE, stop_on_warning = FALSE,
                          load_package = "installed")
df <- as.data.frame(res)
passed <- sum(df$passed)
failed <- sum(df$failed) + sum(df$error)
skipped <- sum(df$skipped)
cat(sprintf("%d passed, %d failed\n", passed, failed))
quit(status = if (failed > 0) 1 else 0)
