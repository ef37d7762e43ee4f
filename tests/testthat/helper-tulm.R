# Shared helpers for the tests.

# Build a Ctulm object without showing its set-up report.
mk <- function(y, x, model = 1L, vk = FALSE, Sigma = diag(length(x))) {
  obj <- NULL
  invisible(capture.output(obj <- new(Ctulm, y, x, as.integer(model), vk, Sigma)))
  obj
}

# The internal probe of the same problem (reads fields, runs internal functions).
mkp <- function(y, x, model = 1L, vk = FALSE, Sigma = diag(length(x))) {
  obj <- NULL
  invisible(capture.output(obj <- new(tulm:::CtulmProbe, y, x, as.integer(model), vk, Sigma)))
  obj
}

mk_ref <- function(cs) mk(cs$y, cs$x, cs$model, cs$vk, cs$Sigma)
mkp_ref <- function(cs) mkp(cs$y, cs$x, cs$model, cs$vk, cs$Sigma)

# Console output of an expression, as a character vector of lines.
out_of <- function(expr) capture.output(expr)

# Method codes of the internal METHOD enumeration.
M_GEO <- 0; M_GEO2 <- 1; M_AF <- 2; M_AF2 <- 3; M_MC <- 4; M_INIT <- 5

# AR(1) correlation matrix.
ar1 <- function(n, r) r^abs(outer(seq_len(n), seq_len(n), "-"))

# Residual sum of squares of the broken-line fit at change-point th (user
# orientation), by lm with weights/covariance Sigma (whitened by Sigma^-1/2).
rss_at <- function(y, x, th, model, Sigma = diag(length(x))) {
  e <- eigen(Sigma, symmetric = TRUE)
  W <- e$vectors %*% diag(1 / sqrt(e$values), length(x)) %*% t(e$vectors)
  if (model < 0) { xr <- -x; th <- -th } else xr <- x
  rp <- pmax(xr - th, 0)
  X <- switch(as.character(abs(model)),
              "1" = cbind(1, pmin(xr - th, 0), rp),
              "2" = cbind(1, rp),
              "3" = cbind(rp))
  fit <- lm.fit(W %*% X, W %*% y)
  sum(fit$residuals^2)
}

# Runs the R script lines in a child R process (with this session's library
# paths and the package attached). The script calls ready() just before its
# long call; `delay` seconds after that the child gets SIGINT. It ends with
# report(lines); the `n_res` lines reported are returned, or NULL when they do
# not come within a minute (the child is then stopped). Its console output
# goes to `log`.
interrupt_child <- function(script, n_res, delay, log = "/dev/null") {
  dir <- tempfile("child"); dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  sf <- file.path(dir, "run.R")
  pidf <- file.path(dir, "pid"); resf <- file.path(dir, "res")
  writeLines(c(sprintf(".libPaths(%s)", paste(deparse(.libPaths()), collapse = " ")),
               "suppressPackageStartupMessages(library(tulm))",
               sprintf("ready <- function() writeLines(as.character(Sys.getpid()), '%s')", pidf),
               sprintf("report <- function(res) writeLines(res, '%s')", resf),
               script), sf)
  system(sprintf("'%s' '%s' > '%s' 2>&1 &", file.path(R.home("bin"), "Rscript"), sf, log))
  wait_for <- function(cond, secs) {
    t0 <- Sys.time()
    while (!cond() && difftime(Sys.time(), t0, units = "secs") < secs) Sys.sleep(0.05)
    cond()
  }
  if (!wait_for(function() file.exists(pidf) && length(readLines(pidf)) == 1, 60)) return(NULL)
  pid <- as.integer(readLines(pidf))
  got <- FALSE
  on.exit(if (!got) tools::pskill(pid, tools::SIGTERM), add = TRUE, after = FALSE)
  Sys.sleep(delay)
  tools::pskill(pid, tools::SIGINT)
  got <- wait_for(function() file.exists(resf) && length(readLines(resf)) == n_res, 60)
  if (got) readLines(resf) else NULL
}
