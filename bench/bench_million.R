# A hundred thousand and a million weighted observations with x uniform
# (nearly every x distinct): tulm(y ~ x, weights = w) + confint (the "clr"
# interval) against segmented(lm(y ~ x, weights = w), seg.Z = ~x) + confint
# on the same data in the same run; the growth of each from 1e5 to 1e6 as
# an exponent of n; the peak memory of each run (its own R process, VmHWM);
# and the warnings tulm gave.
# Usage: Rscript bench/bench_million.R [sizes, default 1e5 1e6]   (tulm installed or R_LIBS set)
#   TULM_BENCH_LIMIT  seconds allowed for one run (default 900)
limit <- as.numeric(Sys.getenv("TULM_BENCH_LIMIT", "900"))
ns <- as.numeric(commandArgs(trailingOnly = TRUE))
if (!length(ns)) ns <- c(1e5, 1e6)

preamble <- '
  suppressPackageStartupMessages({ library(tulm); library(segmented) })
  hwm <- function() { s <- readLines("/proc/self/status"); as.numeric(gsub("[^0-9]", "", grep("^VmHWM", s, value = TRUE))) / 1024 }
  n <- %.0f
  set.seed(1); x <- runif(n, 0, 10); w <- runif(n, 0.5, 2)
  d <- data.frame(x = x, y = 1 + 0.5 * pmax(x - 6, 0) + rnorm(n) / sqrt(w))
  nwarn <- 0; first <- ""
  t0 <- proc.time()[["elapsed"]]'

child <- function(n, body) {
  code <- paste(sprintf(preamble, n), body,
                'cat("\\nRESULT", proc.time()[["elapsed"]] - t0, hwm(), nwarn, "\\n"); cat("WARN", first, "\\n")',
                sep = "\n")
  f <- tempfile(fileext = ".R")
  writeLines(code, f)
  on.exit(unlink(f))
  out <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"), f, stdout = TRUE, stderr = FALSE,
                                  timeout = limit))
  line <- grep("^RESULT", out, value = TRUE)
  if (!length(line)) return(list(r = c(NA, NA, NA), warn = ""))
  list(r = as.numeric(strsplit(trimws(sub("^RESULT", "", tail(line, 1))), " +")[[1]]),
       warn = trimws(sub("^WARN", "", tail(grep("^WARN", out, value = TRUE), 1))))
}

ours <- function(n) child(n, '
  withCallingHandlers({
    f <- tulm(y ~ x, d, weights = w)
    ci <- confint(f)
  }, warning = function(w) { nwarn <<- nwarn + 1; if (!nzchar(first)) first <<- conditionMessage(w); invokeRestart("muffleWarning") })')

peer <- function(n) child(n, '
  s <- segmented(lm(y ~ x, data = d, weights = w), seg.Z = ~x)
  ci <- confint(s)')

cat("fit + 95% confidence interval, elapsed seconds and peak MB of the process\n")
cat(sprintf("%9s %10s %8s %10s %8s %8s %9s\n", "n", "tulm", "MB", "segmented", "MB", "ratio", "warnings"))
res <- list()
for (n in ns) {
  a <- ours(n)
  b <- peer(n)
  res[[length(res) + 1]] <- c(n, a$r[1], b$r[1])
  cat(sprintf("%9.0f %10s %8.0f %10.2f %8.0f %8s %9s\n", n,
              if (is.na(a$r[1])) sprintf("> %g", limit) else sprintf("%.2f", a$r[1]), a$r[2], b$r[1], b$r[2],
              if (is.na(a$r[1])) "-" else sprintf("%.2fx", a$r[1] / b$r[1]),
              if (is.na(a$r[3])) "-" else sprintf("%d", as.integer(a$r[3]))))
  if (nzchar(a$warn)) cat("          first warning:", substr(a$warn, 1, 160), "\n")
}
if (length(res) >= 2) {
  r <- do.call(rbind, res)
  k <- nrow(r)
  cat(sprintf("growth from n = %.0f to %.0f as an exponent of n: tulm %.2f, segmented %.2f\n", r[1, 1], r[k, 1],
              log(r[k, 2] / r[1, 2]) / log(r[k, 1] / r[1, 1]), log(r[k, 3] / r[1, 3]) / log(r[k, 1] / r[1, 1])))
}
