## The "clr" interval search against a base build of the package (another
## library, e.g. the code before a change of the search), timed in the same
## run: each case runs in turn in a child R of each library, and every child
## also times segmented on the same data, so that the figures are ratios
## new / base and each to segmented (segmented(lm(y ~ x), seg.Z = ~x) +
## confint), the machine being shared.
##   fit n:     tulm() + confint(method = "clr"), y = 1 + 0.3 x + 0.8 (x - 4)+ + e,
##              x on an even grid (bench_speed's data), n = 1000, 2000, 4000
##   fast n:    the interval search alone on the probe, n = 100, 200 (the same data)
##   noise n:   confint() alone, x <- runif(n, 0, 10); y <- rnorm(n), set.seed(1000)
##              (a set that is most of the line, with holes)
##   change n:  confint() alone, the data of "fit" at the same n
## Run: R_LIBS=.lib Rscript bench/bench_search_vs_base.R BASE_LIB [NEW_LIB, default .lib] [rounds, default 3]
args <- commandArgs(trailingOnly = TRUE)
if (length(args) && args[1] == "--worker") {
  ## child: one case, printing "tulm seconds  segmented seconds"
  suppressPackageStartupMessages({
    library(tulm)
    library(segmented)
  })
  kind <- args[2]
  n <- as.integer(args[3])
  elapsed <- function(expr) system.time(expr)[["elapsed"]]
  best_of <- function(r, f) min(vapply(seq_len(r), function(i) elapsed(f()), 0))
  if (kind == "noise") {
    set.seed(1000)
    x <- runif(n, 0, 10)
    y <- rnorm(n)
  } else {
    set.seed(n)
    x <- seq(0, 10, length.out = n)
    y <- 1 + 0.3 * x + 0.8 * pmax(x - 4, 0) + rnorm(n)
  }
  d <- data.frame(x = x, y = y)
  ts <- best_of(5, function() confint(segmented(lm(y ~ x, data = d), seg.Z = ~x)))
  quiet <- function(expr) invisible(capture.output(suppressWarnings(expr)))
  reps <- if (n >= 4000 || kind == "noise") 1 else 3
  tt <- switch(kind,
    fit = best_of(reps, function() quiet({
      fit <- tulm(y ~ x, data = d)
      confint(fit, method = "clr")
    })),
    fast = {
      p <- NULL
      quiet(p <- new(tulm:::CtulmProbe, d$y, d$x, 1L, FALSE, diag(n)))
      best_of(3, function() quiet(p$run("ci", c(0, 0.2))))
    },
    {
      fit <- suppressWarnings(tulm(y ~ x, data = d))
      best_of(reps, function() quiet(confint(fit, method = "clr")))
    })
  cat(tt, ts, "\n")
  quit(save = "no")
}
if (!length(args)) stop("usage: Rscript bench/bench_search_vs_base.R BASE_LIB [NEW_LIB] [rounds]")
base <- normalizePath(args[1])
new <- normalizePath(if (length(args) > 1) args[2] else ".lib")
rounds <- if (length(args) > 2) as.integer(args[3]) else 3L
me <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
rscript <- file.path(R.home("bin"), "Rscript")
run <- function(lib, kind, n) {
  out <- system2(rscript, c(me, "--worker", kind, n), stdout = TRUE, stderr = FALSE,
                 env = paste0("R_LIBS=", lib))
  as.numeric(strsplit(trimws(tail(out, 1)), " +")[[1]])
}
cases <- list(c("fit", 1000), c("fit", 2000), c("fit", 4000), c("fast", 100), c("fast", 200),
              c("change", 1000), c("noise", 1000))
cat(sprintf("base: %s\nnew:  %s\n", base, new))
cat(sprintf("%-8s %6s %9s %9s %9s %9s %9s %9s\n", "case", "n", "base s", "new s", "new/base",
            "base/seg", "new/seg", "seg s"))
for (cs in cases) {
  rb <- rn <- numeric(0)
  sb <- sn <- numeric(0)
  for (r in seq_len(rounds)) {
    a <- run(base, cs[1], cs[2])
    b <- run(new, cs[1], cs[2])
    rb <- c(rb, a[1]); sb <- c(sb, a[2])
    rn <- c(rn, b[1]); sn <- c(sn, b[2])
  }
  tb <- min(rb); tn <- min(rn); s <- min(c(sb, sn))
  cat(sprintf("%-8s %6s %9.3f %9.3f %9.2f %9.2f %9.2f %9.3f\n", cs[1], cs[2], tb, tn, tn / tb,
              tb / s, tn / s, s))
}
