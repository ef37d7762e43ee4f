\name{Ctulm}
\alias{Ctulm}
\alias{Rcpp_Ctulm-class}
\title{Broken-Line Regression Model Objects}
\description{
  \code{new(Ctulm, y, x, model, vk, Sigma)} creates a model object for
  responses \code{y} at non-decreasing \code{x}. Its methods print the exact
  maximum-likelihood estimates, significance levels (SL) of a hypothesised
  change-point \code{theta0} or of a pair (\code{theta0}, \code{alpha0}),
  confidence intervals for the change-point and joint confidence regions.
}
\usage{
obj <- new(Ctulm, y, x, model, vk, Sigma)
obj$mle()
obj$sl(th0)
obj$sl(th0, a0)
obj$sl(th0, method)
obj$sl(th0, a0, method)
obj$sl(th0, method, acc)
obj$sl(th0, a0, method, acc)
obj$sl(th0, method, acc, output)
obj$sl(th0, a0, method, acc, output)
obj$ci()
obj$ci(level)
obj$ci(level, method)
obj$cr()
obj$cr(level)
obj$cr(level, method)
obj$cr(level, method, increment)
obj$sety(v)
}
\arguments{
  \item{y}{numeric vector of responses, of the length of \code{x}.}
  \item{x}{numeric vector of explanatory values, non-decreasing.}
  \item{model}{integer model number: 1 (\code{alpha + beta' min(x - theta, 0) +
    beta max(x - theta, 0)}), 2 (\code{alpha + beta max(x - theta, 0)}), 3
    (\code{beta max(x - theta, 0)}); -2 and -3 fit the mirrored models
    (x negated).}
  \item{vk}{logical: \code{TRUE} when the error variance is known.}
  \item{Sigma}{n x n matrix: a weights matrix (variance unknown) or the
    variances / variance-covariance matrix of \code{y} (variance known).}
  \item{th0}{hypothesised change-point.}
  \item{a0}{hypothesised height of the line at the change-point (not for model
    numbers 3 and -3).}
  \item{method}{\code{"clr"} (conditional likelihood ratio, geometric
    approximation; the default), \code{"mc"} (the same SL by Monte-Carlo; not
    for \code{ci} and \code{cr}) or \code{"af"} (approximate F, or chi-square
    when the variance is known).}
  \item{acc}{accuracy requested of the SL (default 0.001).}
  \item{output}{logical: print the report line; the SL is returned.}
  \item{level}{confidence level, between 0 and 1 (default 0.95).}
  \item{increment}{theta step of the joint region's rows (default 0.2).}
  \item{v}{the inverse root of \code{Sigma} times a new response vector.}
}
\value{
  The methods print their results; \code{sl} with an \code{output} argument
  returns the SL.
}
\examples{
x <- c(2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24)
y <- c(1.1, 1.9, 2.2, 3.4, 3.6, 4.5, 5.0, 6.9, 9.1, 11.6, 13.2, 15.9)
fit <- new(Ctulm, y, x, 1L, FALSE, diag(length(x)))
fit$mle()
fit$sl(14, "af")
}
\keyword{regression}
