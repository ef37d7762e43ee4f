## The core's main operations against a base build of the package (another
## library, e.g. the code before a restructure), timed in the same run: each
## round runs one child R per library in turn, and each child times every
## operation (best of its repetitions) and segmented on the same data, so the
## figures are ratios new / base and each to segmented (segmented(lm(y ~ x),
## seg.Z = ~x) + confint), the machine being shared.
##   data: y = 1 + 0.3 x + 0.8 (x - 4)+ + e, x on an even grid of [0, 10]
##   fit        tulm(y ~ x), n = 1000
##   sl clr     summary's SL of theta0 = 4 by "clr", n = 1000 ("af" at n = 100, "mc" at n = 30 to accuracy 0.05)
##   joint clr  the SL of (theta0, alpha0) by "clr", n = 1000
##   ci clr/af  confint() by each method, n = 1000
##   cr af/clr  the joint region by "af" at n = 100 and by "clr" at n = 30
##   weights    tulm() + confint() with weights, n = 1000; ar1: with an AR(1) Sigma, n = 200
## Run: R_LIBS=.lib Rscript bench/bench_core_vs_base.R BASE_LIB [NEW_LIB, default .lib] [rounds, default 3]
## or, with "instructions" in place of the rounds, instruction counts under valgrind's
## callgrind (the machine's noise does not move them)
args <- commandArgs(trailingOnly = TRUE)
if (length(args) && args[1] == "--worker") {
  suppressPackageStartupMessages({
    library(tulm)
    if (length(args) < 3) library(segmented)
  })
  ## CPU seconds of this process (less moved than the clock by other work
  ## on a shared machine)
  elapsed <- function(expr) { t <- system.time(expr); t[["user.self"]] + t[["sys.self"]] }
  best_of <- function(r, f) min(vapply(seq_len(r), function(i) elapsed(f()), 0))
  quiet <- function(expr) invisible(capture.output(suppressWarnings(expr)))
  data_n <- function(n) {
    set.seed(n)
    x <- seq(0, 10, length.out = n)
    data.frame(x = x, y = 1 + 0.3 * x + 0.8 * pmax(x - 4, 0) + rnorm(n))
  }
  d1 <- data_n(1000)
  d2 <- data_n(200)
  d0 <- data_n(100)
  f1 <- suppressWarnings(tulm(y ~ x, data = d1))
  f0 <- suppressWarnings(tulm(y ~ x, data = d0))
  w <- rep(c(0.5, 1, 2), length.out = 1000)
  S <- 0.5^abs(outer(1:200, 1:200, "-"))
  a1 <- coef(f1)[["alpha"]]
  dm <- data_n(30)
  fm <- suppressWarnings(tulm(y ~ x, data = dm))
  # operation, repetitions per timing (the time printed is per call)
  ops <- list(
    "fit" = list(20, function() tulm(y ~ x, data = d1)),
    "sl clr" = list(200, function() tulm_sl(f1, 4, method = "clr")),
    "sl af" = list(500, function() tulm_sl(f0, 4, method = "af")),
    "sl mc" = list(1, function() { set.seed(1); tulm_sl(fm, 4, method = "mc", acc = 0.05) }),
    "joint clr" = list(100, function() tulm_sl(f1, 4, a1, method = "clr")),
    "ci clr" = list(5, function() confint(f1, method = "clr")),
    "ci af" = list(200, function() confint(f1, method = "af")),
    "cr af" = list(20, function() tulm_region(f0, method = "af")),
    "cr clr" = list(1, function() tulm_region(fm, method = "clr")),
    "weights" = list(3, function() confint(tulm(y ~ x, data = d1, weights = w))),
    "ar1" = list(1, function() confint(tulm(y ~ x, data = d2, Sigma = S)))
  )
  if (length(args) >= 3) {
    # one operation run a given number of times (instruction counts by perf)
    f <- ops[[args[2]]][[2]]
    k <- as.integer(args[3])
    quiet(for (i in seq_len(k)) f())
    quit(save = "no")
  }
  ts <- best_of(3, function() confint(segmented(lm(y ~ x, data = d1), seg.Z = ~x)))
  for (nm in names(ops)) {
    k <- ops[[nm]][[1]]
    f <- ops[[nm]][[2]]
    quiet(f())   # warm up
    t <- best_of(3, function() quiet(for (i in seq_len(k)) f())) / k
    cat(sprintf("%s\t%.6g\n", nm, t))
  }
  cat(sprintf("segmented\t%.6f\n", ts))
  quit(save = "no")
}
if (!length(args)) stop("usage: Rscript bench/bench_core_vs_base.R BASE_LIB [NEW_LIB] [rounds | instructions]")
base <- normalizePath(args[1])
new <- normalizePath(if (length(args) > 1) args[2] else ".lib")
mode <- if (length(args) > 2) args[3] else "3"
me <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
rscript <- file.path(R.home("bin"), "Rscript")
run <- function(lib) {
  out <- system2(rscript, c(me, "--worker"), stdout = TRUE, stderr = FALSE,
                 env = paste0("R_LIBS=", lib))
  out <- grep("\t", out, value = TRUE, fixed = TRUE)
  kv <- strsplit(out, "\t", fixed = TRUE)
  stats::setNames(as.numeric(vapply(kv, `[`, "", 2)), vapply(kv, `[`, "", 1))
}
if (mode == "instructions") {
  ## instructions of each operation under valgrind's callgrind, the count of a
  ## child that only sets up subtracted: steady where the clock is not (slow:
  ## fewer repetitions, and the "clr" region left out)
  ops <- c("fit", "sl clr", "sl af", "sl mc", "joint clr", "ci clr", "ci af", "cr af", "weights", "ar1")
  reps <- c(2, 20, 50, 1, 10, 1, 10, 2, 1, 1)
  count <- function(lib, op, k) {
    f <- tempfile()
    system2(file.path(R.home("bin"), "R"),
            c("-d", shQuote(paste0("valgrind --tool=callgrind --callgrind-out-file=", f)), "--vanilla",
              "--slave", "-f", me, "--args", "--worker", shQuote(op), k),
            stdout = FALSE, stderr = FALSE, env = paste0("R_LIBS=", lib))
    l <- grep("^summary:", readLines(f), value = TRUE)
    unlink(f)
    as.numeric(sub("^summary: *", "", l))
  }
  cat(sprintf("base: %s\nnew:  %s\n(instructions per call, callgrind)\n", base, new))
  cat(sprintf("%-10s %12s %12s %9s\n", "operation", "base", "new", "new/base"))
  zb <- count(base, ops[1], 0)   # the set-up alone (the same for every operation)
  zn <- count(new, ops[1], 0)
  for (i in seq_along(ops)) {
    cb <- (count(base, ops[i], reps[i]) - zb) / reps[i]
    cn <- (count(new, ops[i], reps[i]) - zn) / reps[i]
    cat(sprintf("%-10s %12.4g %12.4g %9.4f\n", ops[i], cb, cn, cn / cb))
  }
  quit(save = "no")
}
rounds <- as.integer(mode)
tb <- tn <- NULL
for (r in seq_len(rounds)) {
  a <- run(base)
  b <- run(new)
  tb <- if (is.null(tb)) a else pmin(tb, a)
  tn <- if (is.null(tn)) b else pmin(tn, b)
}
seg <- min(tb[["segmented"]], tn[["segmented"]])
cat(sprintf("base: %s\nnew:  %s\n(best of %d rounds)\n", base, new, rounds))
cat(sprintf("%-10s %9s %9s %9s %9s %9s\n", "operation", "base s", "new s", "new/base", "base/seg", "new/seg"))
for (nm in setdiff(names(tb), "segmented"))
  cat(sprintf("%-10s %9.5f %9.5f %9.3f %9.2f %9.2f\n", nm, tb[[nm]], tn[[nm]], tn[[nm]] / tb[[nm]],
              tb[[nm]] / seg, tn[[nm]] / seg))
cat(sprintf("%-10s %9.4f\n", "segmented", seg))
