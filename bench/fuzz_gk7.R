# Fuzz of the fast SL against the reference path (adaptive quadrature for
# every stretch), with the 3/7 Gauss-Kronrod pair off, gated at several arc
# thresholds, and ungated.  Random problems: all five models, both variance
# cases, identity / weights / AR(1) Sigma, ties, heavy ties and near ties
# (gaps down to 1e-5 of the range), n = 5 to 1000, theta0 inside and outside
# the data, and joint SLs (theta0, alpha0).  Prints, per threshold, the count
# of SLs over the bound max(1e-8, 1e-6 SL) and the worst ratio to it; the
# problems of any miss go to fuzz_gk7_bad_<seed>.rds in the working
# directory.  Speed: bench/bench_gk7.R.  Not a test.
# Run: R_LIBS=.lib Rscript bench/fuzz_gk7.R [problems] [seed]   (300 problems take about 15 s)
suppressMessages(library(tulm))
args <- commandArgs(TRUE)
NP <- if (length(args) > 0) as.integer(args[1]) else 300
seed <- if (length(args) > 1) as.integer(args[2]) else 1
set.seed(seed)
# set_gk7 settings: (3/7 pair on, arc threshold); the 7/15 pair is tried up
# to 4 times the threshold; "off": the 3/7 pair off, 7/15 at the default
thr <- list(off = c(0, 1), "0.5" = c(1, 0.5), "1 (default)" = c(1, 1), "2" = c(1, 2), "4" = c(1, 4),
            "8" = c(1, 8), "16" = c(1, 16), ungated = c(1, Inf))
ar1 <- function(n, r) r^abs(outer(seq_len(n), seq_len(n), "-"))
mkp <- function(y, x, model, vk, S) {
  p <- NULL
  invisible(capture.output(p <- suppressWarnings(new(tulm:::CtulmProbe, y, x, as.integer(model), vk, S))))
  p
}
gen <- function() {
  n <- if (runif(1) < 0.15) sample(300:1000, 1) else if (runif(1) < 0.5) sample(5:20, 1) else sample(21:200, 1)
  x <- switch(sample(4, 1), runif(n), rnorm(n), exp(rnorm(n, sd = 1.5)),
              # few distinct values, each repeated (heavy ties)
              sample(c(-1, 1, runif(sample(1:4, 1), -1, 1)), n, replace = TRUE))
  if (length(unique(x)) < 3) x[1:3] <- c(-1, 0, 1)
  # ties and near ties
  if (runif(1) < 0.5) {
    k <- sample(n, max(1, n %/% 4))
    x[k] <- sample(x, length(k), replace = TRUE)
  }
  if (runif(1) < 0.5) {
    k <- sample(n, max(1, n %/% 5))
    x[k] <- x[sample(n, length(k), replace = TRUE)] + diff(range(x)) * 10^runif(length(k), -5, -2)
  }
  if (n <= 12 && runif(1) < 0.5) x <- round(x, 1)
  x <- sort(x)
  model <- sample(c(1, 2, 3, -2, -3), 1)
  th <- quantile(x, runif(1, 0.1, 0.9))
  y <- 1 + 2 * pmax(x - th, 0) * runif(1, 0, 3) + rnorm(n, sd = 10^runif(1, -1, 0.5))
  vk <- runif(1) < 0.5
  S <- switch(sample(3, 1), diag(n), diag(runif(n, 0.3, 3)), ar1(n, runif(1, 0.1, 0.7)))
  list(x = x, y = y, model = model, vk = vk, S = S, n = n)
}
res <- list()
bad_cases <- list()
t0 <- Sys.time()
for (i in seq_len(NP)) {
  g <- gen()
  p <- tryCatch(mkp(g$y, g$x, g$model, g$vk, g$S), error = function(e) NULL)
  if (is.null(p)) next
  r <- diff(range(g$x))
  ths <- c(runif(3, min(g$x), max(g$x)), sample(unique(g$x), 1),
           min(g$x) - r * runif(1, 0.01, 1), max(g$x) + r * runif(1, 0.01, 1))
  calls <- lapply(ths, function(t) c(t, 0))
  if (g$n <= 60) calls <- c(calls, lapply(ths[1:2], function(t) c(t, mean(g$y) + rnorm(1, sd = sd(g$y)), 0)))
  for (cl in calls) {
    f <- function() {
      v <- NA_real_
      invisible(capture.output(v <- tryCatch(suppressWarnings(if (length(cl) == 2) p$run("sl", cl) else p$run("sl2", cl)),
                                             error = function(e) NA_real_)))
      v
    }
    p$run("set_fast", 0)
    ref <- f()
    if (!is.finite(ref)) next
    p$run("set_fast", 1)
    v <- vapply(thr, function(h) { p$run("set_gk7", h); f() }, 0)
    if (any(abs(v - ref) > pmax(1e-8, 1e-6 * ref), na.rm = TRUE)) bad_cases[[length(bad_cases) + 1]] <- list(g = g, call = cl, ref = ref, v = v)
    res[[length(res) + 1]] <- c(i = i, n = g$n, model = g$model, vk = g$vk, joint = length(cl) == 3,
                                ref = ref, ratio = abs(v - ref) / pmax(1e-8, 1e-6 * ref))
  }
}
R <- do.call(rbind, res)
cat(sprintf("%d problems, %d SLs (%d joint), %.0f s\n", length(unique(R[, "i"])), nrow(R), sum(R[, "joint"]),
            as.numeric(difftime(Sys.time(), t0, units = "secs"))))
rc <- grep("^ratio", colnames(R))
tab <- data.frame(threshold = names(thr), over = colSums(R[, rc] > 1, na.rm = TRUE),
                  worst_ratio = apply(R[, rc], 2, max, na.rm = TRUE), failed = colSums(is.na(R[, rc])))
print(tab, row.names = FALSE)
if (length(bad_cases)) saveRDS(bad_cases, sprintf("fuzz_gk7_bad_%d.rds", seed))
bad <- R[R[, "ratio.1 (default)"] > 1 | is.na(R[, "ratio.1 (default)"]), , drop = FALSE]
if (nrow(bad)) print(bad)
