# Scale: large weighted problems and a dense AR(1) Sigma, each as a ratio to
# segmented (segmented(lm(y ~ x), seg.Z = ~x) + confint) on the same data in
# the same run, with the peak memory of each run; and the memory of many
# dropped objects.  Every measurement runs in a fresh R process, so that its
# peak resident size (VmHWM) is its own; a run that exceeds its time limit is
# reported as such.
# Usage: Rscript bench/bench_scale.R   (with tulm installed or R_LIBS set)
#   TULM_BENCH_LIMIT  seconds allowed for one tulm run (default 300)
limit <- as.numeric(Sys.getenv("TULM_BENCH_LIMIT", "300"))

preamble <- '
  suppressPackageStartupMessages({ library(tulm); library(segmented) })
  hwm <- function() { s <- readLines("/proc/self/status"); as.numeric(gsub("[^0-9]", "", grep("^VmHWM", s, value = TRUE))) / 1024 }
  cpu <- function(e) { t <- system.time(e); t[["user.self"]] + t[["sys.self"]] }
  make_data <- function(n, kind) {
    set.seed(1); x <- seq(0, 10, length.out = n)
    w <- if (kind == "weights") runif(n, 0.5, 2) else rep(1, n)
    e <- if (kind == "ar1") as.numeric(arima.sim(list(ar = 0.5), n)) * sqrt(0.75) else rnorm(n) / sqrt(w)
    list(d = data.frame(x = x, y = 1 + 0.5 * pmax(x - 6, 0) + e), w = w)
  }'

# one run in a child: prints "cpu_seconds peak_MB"; NA when over the limit
child <- function(body, tmax) {
  code <- paste(preamble, body, 'cat("\\nRESULT", r, hwm(), "\\n")', sep = "\n")
  f <- tempfile(fileext = ".R")
  writeLines(code, f)
  on.exit(unlink(f))
  out <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"), f, stdout = TRUE, stderr = FALSE,
                                  timeout = tmax))
  line <- grep("^RESULT", out, value = TRUE)
  if (!length(line)) return(c(NA, NA))
  as.numeric(strsplit(trimws(sub("^RESULT", "", tail(line, 1))), " +")[[1]])
}

peer <- function(n, kind) child(sprintf('
  D <- make_data(%d, "%s"); d <- D$d; w <- D$w
  r <- cpu({ s <- segmented(lm(y ~ x, data = d, weights = w), seg.Z = ~x); ci <- confint(s) })', n, kind), 600)

ours <- function(n, kind) child(sprintf('
  D <- make_data(%d, "%s"); d <- D$d; w <- D$w; n <- %d
  S <- if ("%s" == "ar1") 0.5^abs(outer(1:n, 1:n, "-")) else NULL
  r <- cpu(suppressWarnings({
    f <- if (is.null(S)) tulm(y ~ x, d, weights = w) else tulm(y ~ x, d, Sigma = S)
    ci <- confint(f, method = "clr")
  }))', n, kind, n, kind), limit)

fit_only <- function(n, kind) child(sprintf('
  D <- make_data(%d, "%s"); d <- D$d; w <- D$w; n <- %d
  S <- if ("%s" == "ar1") 0.5^abs(outer(1:n, 1:n, "-")) else NULL
  r <- cpu(suppressWarnings({
    f <- if (is.null(S)) tulm(y ~ x, d, weights = w) else tulm(y ~ x, d, Sigma = S)
  }))', n, kind, n, kind), limit)

cat("fit + confint(method = \"clr\") against segmented + confint, CPU seconds and peak MB of the process\n")
cat(sprintf("%-8s %6s %12s %10s %12s %10s %10s %12s\n", "Sigma", "n", "tulm fit", "fit MB", "tulm fit+CI",
            "MB", "segmented", "ratio"))
for (cs in list(list(10000, "weights"), list(1000, "ar1"))) {
  n <- cs[[1]]; kind <- cs[[2]]
  p <- peer(n, kind)
  a <- fit_only(n, kind)
  b <- ours(n, kind)
  cat(sprintf("%-8s %6d %12.2f %10.0f %12s %10s %10.2f %12s\n", kind, n, a[1], a[2],
              if (is.na(b[1])) sprintf("> %g", limit) else sprintf("%.2f", b[1]),
              if (is.na(b[2])) "-" else sprintf("%.0f", b[2]), p[1],
              if (is.na(b[1])) sprintf("> %.0fx", limit / p[1]) else sprintf("%.1fx", b[1] / p[1])))
}

# Many objects created and dropped: the process peak, and the peak above the
# session's baseline, for 50 objects against one (R's collector sees the
# R-side storage only; large objects collect dropped ones when made).
drop_loop <- function(k, kind, n) child(sprintf('
  n <- %d; set.seed(1); x <- seq(0, 10, length.out = n); y <- pmax(x - 5, 0) + rnorm(n)
  S <- if ("%s" == "ar1") 0.5^abs(outer(1:n, 1:n, "-")) else rep(1, n)
  gc(); base <- hwm()
  con <- file(nullfile(), open = "w"); sink(con)
  for (i in seq_len(%d)) { o <- suppressWarnings(new(Ctulm, y, x, 1L, FALSE, S)); rm(o) }
  sink(); close(con)
  r <- hwm() - base', n, kind, k), 600)
cat("\ncreate and drop objects: process peak MB (above the baseline)\n")
cat(sprintf("%-8s %6s %18s %18s %8s\n", "Sigma", "n", "1 object", "50 objects", "ratio"))
for (cs in list(list("identity", 400), list("ar1", 400), list("identity", 5000))) {
  one <- drop_loop(1, cs[[1]], cs[[2]])
  fifty <- drop_loop(50, cs[[1]], cs[[2]])
  cat(sprintf("%-8s %6d %9.1f (%6.1f) %9.1f (%6.1f) %8.2f\n", cs[[1]], cs[[2]], one[2], one[1], fifty[2], fifty[1],
              fifty[2] / one[2]))
}
