\name{tulm_core}
\alias{tulm_core}
\title{The Model Object Behind a Fit}
\description{
  The \code{\link{Ctulm}} object of a \code{\link{tulm}} fit, for the
  printed reports of its methods (\code{mle()}, \code{sl()}, \code{ci()},
  \code{cr()}).
}
\usage{
tulm_core(fit)
}
\arguments{
  \item{fit}{a \code{"tulm"} fit.}
}
\details{
  The object holds the observations sorted by x (and a negative model number
  mirrors x inside it; change-points are given and printed in the user's x).
  A fit that was saved and loaded again gets a new object built from the
  stored data. Replacing its response with \code{sety} changes the results of
  the fit's methods as well; fit the model again instead.
}
\value{An object of the class \code{Ctulm}.}
\seealso{\code{\link{Ctulm}}, \code{\link{tulm}}}
\examples{
d <- data.frame(x = 1:10, y = c(1.1, 0.8, 1.3, 0.9, 1.2, 2.3, 3.1, 4.2, 4.8, 6.1))
fit <- tulm(y ~ x, d)
obj <- tulm_core(fit)
obj$mle()
obj$ci(0.95, "af")
}
\keyword{models}
