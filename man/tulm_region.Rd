\name{tulm_region}
\alias{tulm_region}
\alias{print.tulm_region}
\alias{plot.tulm_region}
\title{Joint Confidence Region for the Change-Point and the Height There}
\description{
  The joint confidence region for (theta, alpha) of a \code{\link{tulm}} fit,
  alpha being the height of the line at the change-point theta, as a data
  frame of theta values with the range of alpha at each; and its plot.
}
\usage{
tulm_region(fit, level = 0.95, method = c("clr", "af"), increment = 0.2,
            quiet = getOption("tulm.quiet", TRUE))

\method{print}{tulm_region}(x, \dots)
\method{plot}{tulm_region}(x, xlab = NULL, ylab = NULL, main = NULL,
     col = "lightsteelblue", border = "steelblue4", \dots)
}
\arguments{
  \item{fit}{a \code{"tulm"} fit of a model with alpha (numbers 1, 2, -2);
    models 3 and -3 have no height parameter, and are an error that says
    so.}
  \item{level}{the confidence level, between 0 and 1.}
  \item{method}{\code{"clr"} (conditional likelihood ratio, geometric
    approximation) or \code{"af"} (approximate F). \code{"clr"} regions take
    longer: about a second for tens of observations, about a minute for a
    thousand.}
  \item{increment}{the step of the theta grid of the rows (besides the data
    values and the ends).}
  \item{quiet}{logical: \code{FALSE} shows the progress markers of a
    \code{"clr"} region.}
  \item{x}{a \code{"tulm_region"} object.}
  \item{xlab, ylab, main, col, border}{graphical parameters: axis labels
    (by default named after the fit's explanatory variable and response),
    title, fill and border colours of the region.}
  \item{\dots}{further arguments to \code{print.data.frame} or \code{plot}.}
}
\value{
  A data frame of class \code{"tulm_region"} with columns \code{theta},
  \code{alpha.min} and \code{alpha.max}: the rows that \code{Ctulm}'s
  \code{cr(level, method, increment)} prints. Its attributes
  \code{"intervals"} (a matrix of the theta intervals the region covers),
  \code{"level"}, \code{"method"}, \code{"estimate"} (theta and alpha of the
  fit) and \code{"variables"} are used by the plot. For a Date or POSIXct x
  the column \code{theta} has that class.

  The region is one computation of the core, which can be interrupted; it
  reports its start and its end through \pkg{progressr}.
}
\seealso{\code{\link{tulm}}, \code{\link{tulm_sl}}, \code{\link{plot.tulm}}}
\examples{
set.seed(4)
d <- data.frame(x = 1:20)
d$y <- 2 + 0.1 * pmin(d$x - 12, 0) + 0.6 * pmax(d$x - 12, 0) + rnorm(20, sd = 0.4)
fit <- tulm(y ~ x, d)
reg <- tulm_region(fit, method = "af", increment = 0.5)
head(reg)
plot(reg)
}
\keyword{htest}
