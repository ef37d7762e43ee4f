# Construction time and peak memory of a Ctulm object, identity and AR(1)
# weights matrices, n = 100 ... 1600 distinct x values.  Each size runs in a
# fresh R process so that the peak resident size (VmHWM) belongs to it.
# Usage: Rscript bench/bench_construct.R   (with tulm installed or R_LIBS set)
child <- function(n, kind) {
  code <- sprintf('
    suppressPackageStartupMessages(library(tulm))
    hwm <- function() { s <- readLines("/proc/self/status"); as.numeric(gsub("[^0-9]", "", grep("^VmHWM", s, value = TRUE))) / 1024 }
    n <- %d; set.seed(1); x <- seq(0, 10, length.out = n); y <- pmax(x - 5, 0) + rnorm(n, sd = 0.3)
    S <- if ("%s" == "identity") diag(n) else 0.5^abs(outer(1:n, 1:n, "-"))
    gc(); m0 <- hwm()
    t <- system.time(invisible(capture.output(o <- new(Ctulm, y, x, 1L, FALSE, S))))[["elapsed"]]
    cat(t, hwm() - m0, hwm(), "\n")', n, kind)
  r <- system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(code)), stdout = TRUE, stderr = FALSE)
  as.numeric(strsplit(trimws(tail(r, 1)), " ")[[1]])
}
cat("construction of new(Ctulm, y, x, 1, FALSE, Sigma), model 1, n distinct x\n")
cat(sprintf("%-9s %6s %10s %14s %12s\n", "Sigma", "n", "time (s)", "extra MB", "peak MB"))
for (kind in c("identity", "ar1")) {
  prev <- NULL
  for (n in c(100, 200, 400, 800, 1600)) {
    if (kind == "ar1" && n > 800 && nzchar(Sys.getenv("TULM_BENCH_QUICK"))) next
    r <- child(n, kind)
    cat(sprintf("%-9s %6d %10.3f %14.1f %12.1f", kind, n, r[1], r[2], r[3]))
    if (!is.null(prev)) cat(sprintf("   time x%.1f per doubling", r[1] / max(prev, 1e-3)))
    cat("\n")
    prev <- r[1]
  }
}
