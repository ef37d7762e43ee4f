\name{tulm-package}
\alias{tulm-package}
\docType{package}
\title{Exact Inference in Broken-Line (Change-Point) Regression}
\description{
  Maximum-likelihood fit, significance levels, confidence intervals for the
  change-point and joint confidence regions for the change-point and the height
  of the line there, in continuous broken-line regression.

  The formula interface \code{\link{tulm}} fits a model from a data frame and
  returns an object with the usual methods (\code{print}, \code{summary},
  \code{coef}, \code{fitted}, \code{residuals}, \code{logLik}, \code{AIC},
  \code{vcov}, \code{anova}, \code{\link[=predict.tulm]{predict}},
  \code{\link[=confint.tulm]{confint}}, \code{\link[=plot.tulm]{plot}}; see
  \code{\link{tulm-methods}}) and \pkg{broom} tidiers
  (\code{\link{tulm-tidiers}}); its significance levels and joint regions are
  returned as values by \code{\link{tulm_sl}} and \code{\link{tulm_region}}.
  Underneath is the model class \code{\link{Ctulm}}, whose methods print their
  results on the console.
}
\section{The three methods of inference}{
  A hypothesis theta = theta0 about the change-point is tested, and
  confidence sets are formed from such tests, by one of three methods.
  \describe{
    \item{\code{"clr"}}{the conditional likelihood-ratio significance level
      (SL): the probability, conditional on the sufficient statistics of the
      model with theta = theta0, that the likelihood ratio is at least the
      one observed. It is evaluated by a geometric (tube-formula)
      approximation with numerical integration, which is quick and takes no
      random numbers. The approximation is close where the SL is small, which
      is where tests and confidence sets at the usual levels are decided,
      and a little conservative (too large) elsewhere; where it would exceed
      1 it is capped at 1. For example, for
      \code{tulm(log(Volume) ~ log(Girth), trees)} it gives 1 at theta0
      values where the Monte-Carlo estimate is 0.86 to 0.97. The default
      everywhere.}
    \item{\code{"mc"}}{the same conditional SL, estimated by Monte-Carlo
      simulation to the accuracy \code{acc}. It estimates the exact value
      that \code{"clr"} approximates, but it is slow (seconds to minutes per
      SL) and subject to simulation error. Use it to check a \code{"clr"}
      SL near a critical level, or when the size of a large SL matters.
      Only \code{\link{tulm_sl}} offers it.}
    \item{\code{"af"}}{an approximate F test (chi-square when the variance is
      known) of theta = theta0: quick, not exact in small samples, and the
      only practical choice for joint regions of many rows. It can be
      compared with \code{"clr"} as a check.}
  }
  For a confidence set for theta or a test of no change at the usual levels,
  \code{"clr"} is the right default; \code{"af"} is a quick approximation,
  \code{"mc"} the check of either.
}
\seealso{\code{\link{tulm}}, \code{\link{Ctulm}}}
\keyword{package}
