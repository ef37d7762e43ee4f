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
