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
  \code{coef}, \code{fitted}, \code{residuals}, \code{predict},
  \code{\link[=confint.tulm]{confint}}, \code{\link[=plot.tulm]{plot}}); its
  significance levels and joint regions are returned as values by
  \code{\link{tulm_sl}} and \code{\link{tulm_region}}. Underneath is the model
  class \code{\link{Ctulm}}, whose methods print their results on the
  console.
}
\seealso{\code{\link{tulm}}, \code{\link{Ctulm}}}
\keyword{package}
