\name{Ctulm}
\alias{Ctulm}
\alias{Rcpp_Ctulm-class}
\title{Broken-Line Regression Model Objects}
\description{
  \code{new(Ctulm, y, x, model, vk, Sigma)} creates a model object for
  responses \code{y} at non-decreasing \code{x}. Its methods print the exact
  maximum-likelihood estimates, significance levels (SL) of a hypothesised
  change-point \code{th0} or of a pair (\code{th0}, \code{a0}), confidence
  intervals for the change-point and joint confidence regions.
}
\section{Construction}{
  \code{new(Ctulm, y, x, model, vk, Sigma)} with
  \describe{
  \item{y}{numeric vector of responses, of the length of \code{x}.}
  \item{x}{numeric vector of explanatory values, non-decreasing.  Values
    closer than 1e-13 of the range of \code{x} (1e-5 when \code{Sigma} is
    not diagonal) are taken as tied: each value less than that above the
    first of a run takes the first's value (so no value moves by more than
    that fraction of the range), with one warning naming the closest such
    pair.  The per-interval closed forms are kept about an end of each
    interval, so that short distances keep their digits; below that gap
    they are rounding.  A non-diagonal \code{Sigma}'s tables are kept about
    one centre and lose those digits next to the ends of the data sooner.}
  \item{model}{integer model number: 1 (broken line: alpha + beta-prime *
    min(x - theta, 0) + beta * max(x - theta, 0)), 2 (alpha + beta *
    max(x - theta, 0)), 3 (beta * max(x - theta, 0)); -2 and -3 fit the
    mirrored models (x negated).}
  \item{vk}{logical: \code{TRUE} when the error variance is known.}
  \item{Sigma}{n x n matrix: a weights matrix (variance unknown) or the
    variances / variance-covariance matrix of \code{y} (variance known).
    A diagonal \code{Sigma} may be given as the vector of its diagonal
    (length n); a diagonal matrix, in either form, is held in O(n) memory,
    and n has no limit then.  A matrix that is not diagonal needs about
    eight n x n tables of doubles (64 n^2 bytes) at its peak: when that is
    more than the memory the machine has available, construction stops
    with an error that says how much it needs, before anything is
    allocated.}
  }
  \code{new(Ctulm, y, x, model, vk, Sigma, Z)} adds covariates:
  \describe{
  \item{Z}{numeric n x p matrix of covariates (rows in the order of
    \code{x}).  The mean is the broken line plus \code{Z} times gamma;
    alpha is the line's height at theta with every covariate at 0.  The
    SLs condition on the covariates' coefficients as on the line's: the
    residual space has p dimensions fewer.  The columns must leave the
    constant and x (those of the model) and each other linearly
    independent, and enough residual degrees of freedom; \code{mle()} also
    prints their coefficients (\code{gamma[j]}).  A matrix of 0 columns is
    the model without covariates.}
  }
}
\section{Methods}{
  For an object \code{obj}:
  \describe{
    \item{\code{obj$mle()}}{prints the maximum-likelihood estimates.}
    \item{\code{obj$sl(th0)}, \code{obj$sl(th0, method)},
      \code{obj$sl(th0, method, acc)}, \code{obj$sl(th0, method, acc, output)}}{SL
      of the change-point \code{th0}; \code{method} is \code{"clr"} (conditional
      likelihood ratio, geometric approximation, conservative where the SL is
      not small and capped at 1; the default), \code{"mc"} (the exact
      conditional SL that \code{"clr"} approximates, estimated by
      Monte-Carlo) or \code{"af"} (approximate F, chi-square when the
      variance is known); \code{acc} is the accuracy requested (default 0.001);
      with \code{output} the SL is returned and the report printed when
      \code{output} is \code{TRUE}.}
    \item{\code{obj$sl(th0, a0)}, \code{obj$sl(th0, a0, method)},
      \code{obj$sl(th0, a0, method, acc)}, \code{obj$sl(th0, a0, method, acc, output)}}{SL
      of the pair (\code{th0}, \code{a0}), \code{a0} the height of the line at
      the change-point (not for model numbers 3 and -3).}
    \item{\code{obj$ci()}, \code{obj$ci(level)}, \code{obj$ci(level, method)}}{confidence
      set for the change-point at confidence level \code{level} (default 0.95)
      by \code{"clr"} or \code{"af"}.}
    \item{\code{obj$cr()}, \code{obj$cr(level)}, \code{obj$cr(level, method)},
      \code{obj$cr(level, method, increment)}}{joint confidence region for
      (change-point, height), rows every \code{increment} (default 0.2).}
    \item{\code{obj$sety(v)}}{a new response: \code{v} is the symmetric inverse
      root of \code{Sigma} times the new response vector. For a general
      (non-diagonal) \code{Sigma} the object's first \code{sety} computes that
      root by an eigen-decomposition, of order n^3.}
  }
}
\value{
  An object of class \code{Ctulm}. Its methods print their results;
  \code{sl} with an \code{output} argument returns the SL.
}
\seealso{\code{\link{tulm}}, the formula interface that keeps a \code{Ctulm} object and returns results as values.}
\examples{
x <- c(2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24)
y <- c(1.1, 1.9, 2.2, 3.4, 3.6, 4.5, 5.0, 6.9, 9.1, 11.6, 13.2, 15.9)
fit <- new(Ctulm, y, x, 1L, FALSE, diag(length(x)))
fit$mle()
fit$sl(14, "af")
}
\keyword{regression}
