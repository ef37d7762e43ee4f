# Coverage of 95-percent confidence intervals for the change-point of a
# broken line: tulm's conditional likelihood-ratio ("clr") and approximate-F
# ("af") sets against segmented's Wald (delta-method) and score intervals,
# on the same simulated samples.
#
# Run from the shell (writes the table as CSV and prints it):
#   Rscript coverage.R [reps] [output.csv]
# or source it and call coverage_study() yourself. coverage_correlated()
# compares "clr" and "af" alone under AR(1) errors with a known correlation
# matrix (segmented has no covariance argument); the shell run writes its
# table too, with "-ar1" added to the file name.
#
# Each sample: n equally spaced x on [0, 10], mean
#   2 + beta_prime * min(x - theta, 0) + beta * max(x - theta, 0),
# theta = 6.3 (not a design point), independent N(0, 0.5^2) errors. Two
# scenarios: a clear change (slopes 0 and 1) and a weak one (0 and 0.5).
# A method that returns no interval for a sample (segmented finds no
# breakpoint, or its interval fails) counts as not covering it; the table
# gives how often that happened. Lengths are the total length of the set
# (Inf for an unbounded one) and the length of its part inside the range of
# the data, which is finite for every method and compares them where the
# data can say something.

coverage_scenarios <- function(n = c(15, 30, 50)) {
  sc <- expand.grid(n = n, change = c("clear", "weak"), stringsAsFactors = FALSE)
  sc$beta_prime <- 0
  sc$beta <- ifelse(sc$change == "clear", 1, 0.5)
  sc$theta <- 6.3
  sc$sd <- 0.5
  sc
}

# the intervals of one sample: a list of matrices of interval ends (one row
# per interval; NULL when the method gave none) and the seconds each took
coverage_one <- function(x, y, level = 0.95) {
  d <- data.frame(x = x, y = y)
  out <- list()
  tm <- numeric(0)
  t0 <- proc.time()[["elapsed"]]
  fit <- tulm::tulm(y ~ x, data = d)
  out$clr <- unname(confint(fit, level = level, method = "clr"))
  t1 <- proc.time()[["elapsed"]]
  out$af <- unname(confint(fit, level = level, method = "af"))
  t2 <- proc.time()[["elapsed"]]
  tm[c("clr", "af")] <- c(t1 - t0, t2 - t1)
  # quietly: segmented prints some of its messages instead of signalling them
  quiet <- function(expr) {
    utils::capture.output(r <- tryCatch(suppressWarnings(expr), error = function(e) NULL))
    r
  }
  seg <- quiet(segmented::segmented(lm(y ~ x, data = d), seg.Z = ~x))
  t3 <- proc.time()[["elapsed"]]
  ok <- inherits(seg, "segmented") && !is.null(seg$psi)
  segci <- function(m) {
    if (!ok) return(NULL)
    r <- quiet(segmented::confint.segmented(seg, level = level, method = m))
    if (is.null(r) || !all(is.finite(r[1, 2:3]))) return(NULL)
    matrix(r[1, 2:3], 1)
  }
  out$wald <- segci("delta")
  t4 <- proc.time()[["elapsed"]]
  out$score <- segci("score")
  t5 <- proc.time()[["elapsed"]]
  # segmented's fit is shared by its two intervals: half its time to each
  tm[c("wald", "score")] <- c((t3 - t2) / 2 + (t4 - t3), (t3 - t2) / 2 + (t5 - t4))
  list(ci = out, time = tm)
}

covers <- function(ends, theta)
  !is.null(ends) && any(ends[, 1] <= theta & theta <= ends[, 2])
set_length <- function(ends, range = c(-Inf, Inf))
  if (is.null(ends)) NA_real_ else
    sum(pmax(0, pmin(ends[, 2], range[2]) - pmax(ends[, 1], range[1])))

# reps samples per scenario; returns one row per scenario and method
coverage_study <- function(reps = 1000, n = c(15, 30, 50), level = 0.95, seed = 1,
                           scenarios = coverage_scenarios(n), progress = interactive()) {
  methods <- c(clr = 'tulm "clr"', af = 'tulm "af"', wald = "segmented Wald",
               score = "segmented score")
  rows <- list()
  for (s in seq_len(nrow(scenarios))) {
    sc <- scenarios[s, ]
    x <- seq(0, 10, length.out = sc$n)
    mu <- 2 + sc$beta_prime * pmin(x - sc$theta, 0) + sc$beta * pmax(x - sc$theta, 0)
    # all samples of a scenario drawn first: segmented's own random restarts
    # then cannot change the data
    set.seed(seed + s)
    Y <- matrix(rnorm(reps * sc$n, sd = sc$sd), sc$n) + mu
    cov <- len <- lin <- tim <- matrix(NA_real_, reps, length(methods),
                                dimnames = list(NULL, names(methods)))
    for (r in seq_len(reps)) {
      o <- coverage_one(x, Y[, r], level)
      for (m in names(methods)) {
        cov[r, m] <- covers(o$ci[[m]], sc$theta)
        len[r, m] <- set_length(o$ci[[m]])
        lin[r, m] <- set_length(o$ci[[m]], range(x))
        tim[r, m] <- o$time[[m]]
      }
      if (progress && r %% 100 == 0)
        message(sprintf("n = %d, %s change: %d of %d samples", sc$n, sc$change, r, reps))
    }
    rows[[s]] <- data.frame(n = sc$n, change = sc$change, method = unname(methods),
                            reps = reps,
                            coverage = colMeans(cov),
                            no.interval = colSums(is.na(len)),
                            unbounded = colSums(is.infinite(len)),
                            median.length = apply(len, 2, median, na.rm = TRUE),
                            median.length.in.data = apply(lin, 2, median, na.rm = TRUE),
                            ms.per.sample = 1000 * colMeans(tim),
                            row.names = NULL, stringsAsFactors = FALSE)
  }
  do.call(rbind, rows)
}

# "clr" and "af" intervals under AR(1) errors with correlation phi, the
# correlation matrix given to tulm as Sigma (variance unknown)
coverage_correlated <- function(reps = 1000, n = c(15, 30, 50), phi = c(0, 0.6, 0.9),
                                level = 0.95, seed = 1, progress = interactive()) {
  theta <- 6.3
  rows <- list()
  for (nn in n) for (p in phi) {
    x <- seq(0, 10, length.out = nn)
    S <- p^abs(outer(seq_len(nn), seq_len(nn), "-"))
    mu <- 2 + 0.5 * pmax(x - theta, 0)
    set.seed(seed + 100 * nn + round(10 * p))
    Y <- t(chol(S)) %*% matrix(rnorm(reps * nn, sd = 0.5), nn) + mu
    cov <- lin <- matrix(NA_real_, reps, 2, dimnames = list(NULL, c("clr", "af")))
    for (r in seq_len(reps)) {
      fit <- tulm::tulm(y ~ x, data = data.frame(x = x, y = Y[, r]), Sigma = S)
      for (m in c("clr", "af")) {
        e <- unname(confint(fit, level = level, method = m))
        cov[r, m] <- covers(e, theta)
        lin[r, m] <- set_length(e, range(x))
      }
    }
    if (progress) message(sprintf("n = %d, phi = %g done", nn, p))
    rows[[length(rows) + 1]] <- data.frame(n = nn, phi = p, method = c('tulm "clr"', 'tulm "af"'),
                                           reps = reps, coverage = colMeans(cov),
                                           median.length.in.data = apply(lin, 2, median),
                                           row.names = NULL, stringsAsFactors = FALSE)
  }
  do.call(rbind, rows)
}

if (sys.nframe() == 0L) {
  args <- commandArgs(trailingOnly = TRUE)
  reps <- if (length(args) >= 1) as.integer(args[1]) else 1000L
  out <- if (length(args) >= 2) args[2] else "coverage-table.csv"
  suppressPackageStartupMessages({ library(tulm); library(segmented) })
  t0 <- proc.time()[["elapsed"]]
  tab <- coverage_study(reps = reps, progress = TRUE)
  secs <- proc.time()[["elapsed"]] - t0
  write.csv(tab, out, row.names = FALSE)
  writeLines(c(sprintf("reps per scenario: %d", reps),
               sprintf("elapsed seconds: %.0f", secs),
               sprintf("date: %s", format(Sys.time(), "%Y-%m-%d")),
               sprintf("%s; tulm %s; segmented %s", R.version.string,
                       packageVersion("tulm"), packageVersion("segmented"))),
             sub("\\.csv$", "-run.txt", out))
  print(tab, digits = 3)
  cat(sprintf("%.0f seconds\n", secs))
  t1 <- proc.time()[["elapsed"]]
  tab2 <- coverage_correlated(reps = reps, progress = TRUE)
  secs2 <- proc.time()[["elapsed"]] - t1
  out2 <- sub("(\\.csv)?$", "-ar1.csv", out)
  write.csv(tab2, out2, row.names = FALSE)
  cat(sprintf("AR(1) errors: %.0f seconds\n", secs2),
      file = sub("\\.csv$", "-run.txt", out), append = TRUE)
  print(tab2, digits = 3)
  cat(sprintf("%.0f seconds\n", secs2))
}
