## Where the "clr" interval search spends its SL evaluations: on the probe,
## the engine SLs of the search by SL bounds (bounds of the spans, probes and
## bisections of the walk, refinement of the ends) against the search by
## margins and the lattice (probe switch set_ci_tree 0), with the spans
## tried and how each try ended (out: upper bound at most the critical SL;
## in: lower bound above it; free: both within acc of it; fail: shrunk).
##   change n: y = 1 + 0.3 x + 0.8 (x - 4)+ + e on an even grid, set.seed(n)
##   noise n:  x <- runif(n, 0, 10); y <- rnorm(n), set.seed(1000) (most of
##             the line, with holes)
## Run: R_LIBS=.lib Rscript bench/bench_ci_nsl.R [sizes, default 1000]
suppressPackageStartupMessages(library(tulm))
ns <- as.integer(commandArgs(trailingOnly = TRUE))
if (!length(ns)) ns <- 1000L
data_of <- function(kind, n) {
  if (kind == "change") {
    set.seed(n)
    x <- seq(0, 10, length.out = n)
    y <- 1 + 0.3 * x + 0.8 * pmax(x - 4, 0) + rnorm(n)
  } else {
    set.seed(1000)
    x <- runif(n, 0, 10)
    y <- rnorm(n)
  }
  o <- order(x)
  list(x = x[o], y = y[o])
}
for (kind in c("change", "noise")) for (n in ns) {
  d <- data_of(kind, n)
  p <- NULL
  invisible(capture.output(p <- suppressWarnings(new(tulm:::CtulmProbe, d$y, d$x, 1L, FALSE, diag(n)))))
  crit <- p$get("SL")
  acc <- p$get("acc")
  p$run("ci_record", 1)
  t1 <- system.time(e1 <- p$run("ci", c(0, 0.2)))[["elapsed"]]
  nsl1 <- p$run("ci_nsl", 0)
  g <- matrix(p$run("ci_gaps", 0), ncol = 7, byrow = TRUE)
  st <- ifelse(g[, 6] <= crit, "out", ifelse(g[, 7] > crit, "in", ifelse(g[, 6] < crit + acc & g[, 7] > crit - acc, "free", "fail")))
  p$run("ci_record", 0)
  p$run("set_ci_tree", 0)
  t0 <- system.time(e0 <- p$run("ci", c(0, 0.2)))[["elapsed"]]
  nsl0 <- p$run("ci_nsl", 0)
  cat(sprintf("%-6s n = %5d  bounds: %5d SLs %7.3f s (%.2f ms an SL), %d pieces; margins: %5d SLs %7.3f s, %d pieces\n",
              kind, n, as.integer(nsl1), t1, 1e3 * t1 / nsl1, length(e1) / 2, as.integer(nsl0), t0, length(e0) / 2))
  tab <- table(factor(st, c("out", "in", "free", "fail")))
  cat(sprintf("         spans tried %d (%s), intervals shown outside by |w0| alone %d; SLs per data interval %.2f\n",
              nrow(g), paste(names(tab), tab, sep = " ", collapse = ", "), as.integer(p$run("ci_certified", 0)),
              nsl1 / (n - 1)))
}
