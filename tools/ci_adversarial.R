## Adversarial check of the "clr" interval search against the brute force of
## tests/testthat/helper-bruteforce.R (the SL on a fine grid, refined at every
## local extremum).  Small designs (n = 5 to 16) with a tight cluster of x,
## one or two far points with large responses, weights spread over 0.05 to
## 20, near ties, all five models, Sigma identity / weights / AR(1), both
## variance cases; the levels are put just inside and just outside local
## extrema of the SL curve.  Each problem is searched by the default search
## and by the one before it (margins and lattice, probe switch
## "set_ci_tree" 0) and by the dense lattice.  A search that stops with an
## error is a failure too (counted apart from the wrong sets), and so is a
## default search that takes a span inside because it could not settle it
## (ci_unsettled, counted apart: allowed, but the sign of a crawl).  The
## cases the default search gets wrong or fails on are saved exactly (the
## problem as generated, with the level and the kind of failure) to the
## .rds file given, default ci_adversarial_fail.rds; printed ones (rounded)
## do not reproduce.  With TULM_SHOW_OLD=1 also the failures of the search
## by margins are saved.
## Run: R_LIBS=.lib Rscript tools/ci_adversarial.R [problems, default 200] [seed] [file.rds]
suppressPackageStartupMessages(library(tulm))
source("tests/testthat/helper-tulm.R")
source("tests/testthat/helper-bruteforce.R")

args <- commandArgs(trailingOnly = TRUE)
N <- if (length(args) > 0) as.integer(args[1]) else 200L
seed <- if (length(args) > 1) as.integer(args[2]) else 1L
out_file <- if (length(args) > 2) args[3] else "ci_adversarial_fail.rds"
set.seed(seed)

gen <- function() {
  n <- sample(5:16, 1)
  nf <- sample(1:2, 1)
  c0 <- runif(1, -50, 50)
  x <- c(c0 + rnorm(n - nf, sd = runif(1, 0.005, 0.3)), c0 + runif(nf, 1, 10) * sample(c(-1, 1), nf, TRUE))
  if (runif(1) < 0.3) x[2] <- x[1] + runif(1, 0, 1e-4)   # a near tie
  x <- sort(x)
  y <- rnorm(n, sd = runif(1, 0.2, 3)) + runif(1, -2, 2) * (x - c0)
  far <- order(abs(x - c0), decreasing = TRUE)[seq_len(nf)]
  y[far] <- y[far] + rnorm(nf, sd = 8)
  model <- sample(c(1, 2, -2, 3, -3), 1)
  vk <- runif(1) < 0.3
  kind <- sample(c("identity", "weights", "ar1"), 1)
  Sigma <- switch(kind, identity = diag(n), weights = diag(1 / exp(runif(n, log(0.05), log(20)))),
                  ar1 = ar1(n, runif(1, 0.1, 0.7)))
  list(x = x, y = y, model = model, vk = vk, Sigma = Sigma, kind = kind)
}

failed <- list()
keep_case <- function(cs, crit, path, what, msg = "") {
  failed[[length(failed) + 1]] <<- c(cs, list(SL = crit, path = path, what = what, msg = msg))
  cat(sprintf("## %s (%s): model %d, %s, vk %s, n %d, SL %.17g%s\n", what, path, cs$model, cs$kind, cs$vk,
              length(cs$x), crit, if (nzchar(msg)) paste0(": ", msg) else ""))
}

wrong <- errs <- c(new = 0, old = 0, dense = 0)
unsettled <- 0
levels_tried <- 0
t_new <- t_old <- 0
for (k in seq_len(N)) {
  cs <- gen()
  p <- tryCatch(suppressWarnings(mkp(cs$y, cs$x, cs$model, cs$vk, cs$Sigma)), error = function(e) NULL)
  if (is.null(p) || p$get("exact_fit")) next
  cv <- tryCatch(suppressWarnings(bf_curve(p, ngrid = 300)), error = function(e) NULL)
  if (is.null(cv)) next
  lv <- bf_levels(cv)
  if (length(lv) > 4) lv <- sample(lv, 4)
  lv <- c(lv, 0.05, 0.2)
  for (crit in lv) {
    levels_tried <- levels_tried + 1
    p$run("set_SL", crit)
    for (path in c("new", "old", "dense")) {
      p$run("set_ci_tree", path == "new")
      p$run("set_ci_dense", path == "dense")
      tt <- system.time(invisible(capture.output(e <- tryCatch(suppressWarnings(p$run("ci", c(M_GEO, 0.2))),
                                                               error = function(e) e))))[[3]]
      if (path == "new") t_new <- t_new + tt
      if (path == "old") t_old <- t_old + tt
      show <- path == "new" || (path == "old" && nzchar(Sys.getenv("TULM_SHOW_OLD")))
      if (inherits(e, "error")) {
        errs[path] <- errs[path] + 1
        if (show) keep_case(cs, crit, path, "error", conditionMessage(e))
        next
      }
      if (path == "new" && p$run("ci_unsettled", 0) > 0) {
        unsettled <- unsettled + 1
        keep_case(cs, crit, path, "unsettled", sprintf("%g spans", p$run("ci_unsettled", 0)))
      }
      b <- bf_wrong(cv, e, crit)
      if (nrow(b)) {
        wrong[path] <- wrong[path] + 1
        if (show) keep_case(cs, crit, path, "wrong")
      }
    }
    p$run("set_ci_tree", 1)
    p$run("set_ci_dense", 0)
  }
}
saveRDS(failed, out_file)
cat(sprintf("%d problems, %d levels; sets wrong: new %d, margins %d, dense lattice %d; errors: new %d, margins %d, dense lattice %d; new search with unsettled spans %d; time new %.1f s, margins %.1f s\n",
            N, levels_tried, wrong["new"], wrong["old"], wrong["dense"], errs["new"], errs["old"], errs["dense"],
            unsettled, t_new, t_old))
cat(sprintf("%d failing cases saved to %s\n", length(failed), out_file))
