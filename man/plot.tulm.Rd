\name{plot.tulm}
\alias{plot.tulm}
\title{Plot a Broken-Line Fit}
\description{
  Plots the data with the fitted broken line and marks the confidence set
  for the change-point on the x axis (\code{which = 1}), or plots the joint
  confidence region for (theta, alpha) (\code{which = 2}).
}
\usage{
\method{plot}{tulm}(x, which = 1L, level = 0.95, method = c("clr", "af"),
     ci = TRUE, increment = 0.2, xlab = NULL, ylab = NULL, main = NULL, \dots)
}
\arguments{
  \item{x}{a \code{"tulm"} fit.}
  \item{which}{1: data, fit and confidence set for theta; 2: joint
    confidence region (see \code{\link{tulm_region}}).}
  \item{level, method}{confidence level and method of the confidence set or
    region.}
  \item{ci}{logical: mark the confidence set for theta (\code{which = 1}).}
  \item{increment}{the theta step of the region (\code{which = 2}).}
  \item{xlab, ylab, main}{axis labels and title.}
  \item{\dots}{further graphical parameters for \code{plot}.}
}
\details{
  The fitted line is drawn over the range of the data, the estimate of theta
  as a dashed vertical line, and the confidence set as thick segments on the
  lower edge of the plot (clipped to the plot).
}
\value{
  \code{which = 1}: the confidence set drawn (as from
  \code{\link[=confint.tulm]{confint}}), or \code{NULL} without it;
  \code{which = 2}: the region, both invisibly.
}
\seealso{\code{\link{tulm}}, \code{\link{tulm_region}}}
\examples{
set.seed(5)
d <- data.frame(x = 1:20)
d$y <- 2 + 0.1 * pmin(d$x - 12, 0) + 0.6 * pmax(d$x - 12, 0) + rnorm(20, sd = 0.4)
fit <- tulm(y ~ x, d)
plot(fit)
plot(fit, which = 2, method = "af", increment = 0.5)
}
\keyword{hplot}
