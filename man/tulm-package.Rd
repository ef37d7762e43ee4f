\name{tulm-package}
\alias{tulm-package}
\alias{tulm}
\docType{package}
\title{Exact Inference in Broken-Line (Change-Point) Regression}
\description{
  Maximum-likelihood fit, significance levels, confidence intervals for the
  change-point and joint confidence regions for the change-point and the height
  of the line there, in continuous broken-line regression. Everything is done
  through objects of the class \code{\link{Ctulm}}.
}
\seealso{\code{\link{Ctulm}}}
\keyword{package}
