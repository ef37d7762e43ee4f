\name{tulm_multi}
\alias{tulm_multi}
\alias{print.tulm_multi}
\alias{summary.tulm_multi}
\alias{print.summary.tulm_multi}
\alias{confint.tulm_multi}
\alias{nobs.tulm_multi}
\alias{[[.tulm_multi}
\alias{as.list.tulm_multi}
\alias{fitted.tulm_multi}
\alias{residuals.tulm_multi}
\alias{predict.tulm_multi}
\alias{sigma.tulm_multi}
\alias{deviance.tulm_multi}
\alias{tidy.tulm_multi}
\alias{glance.tulm_multi}
\alias{getCall.tulm_multi}
\alias{formula.tulm_multi}
\alias{terms.tulm_multi}
\alias{model.frame.tulm_multi}
\alias{plot.tulm_multi}
\alias{$.tulm_multi}
\title{Many Responses on One Design}
\description{
  \code{tulm(Y ~ x, data)} with a matrix response \code{Y} (or
  \code{cbind(y1, y2, ...) ~ x}), as \code{\link{lm}} takes one, fits every
  column as its own broken-line model on the same x, weights or
  \code{Sigma}, and returns a fit of class \code{"tulm_multi"}. The design is
  set up once; each column is a new response for it. The columns run through
  \pkg{future.apply}: one after the other under the default plan, in
  parallel under the plan the user has set with \code{\link[future]{plan}}.
}
\usage{
\method{print}{tulm_multi}(x, digits = max(3L, getOption("digits") - 3L),
      max.responses = 10L, \dots)
\method{summary}{tulm_multi}(object, level = 0.95, method = c("clr", "af"), \dots)
\method{print}{summary.tulm_multi}(x, digits = max(3L, getOption("digits") - 3L), \dots)
\method{confint}{tulm_multi}(object, parm, level = 0.95, method = c("clr", "af"), \dots)
\method{nobs}{tulm_multi}(object, \dots)
\method{[[}{tulm_multi}(x, i, \dots)
\method{as.list}{tulm_multi}(x, \dots)
\method{fitted}{tulm_multi}(object, \dots)
\method{residuals}{tulm_multi}(object, \dots)
\method{predict}{tulm_multi}(object, newdata, \dots)
\method{sigma}{tulm_multi}(object, \dots)
\method{deviance}{tulm_multi}(object, \dots)
\method{tidy}{tulm_multi}(x, \dots)
\method{glance}{tulm_multi}(x, \dots)
\method{getCall}{tulm_multi}(x, \dots)
\method{formula}{tulm_multi}(x, \dots)
\method{terms}{tulm_multi}(x, \dots)
\method{model.frame}{tulm_multi}(formula, \dots)
\method{plot}{tulm_multi}(x, level = 0.95, method = c("clr", "af"), xlab = NULL,
     ylab = "", main = NULL, max.responses = 50L, \dots)
\method{$}{tulm_multi}(x, name)
}
\arguments{
  \item{x, object}{a \code{"tulm_multi"} fit (\code{x} of
    \code{print.summary.tulm_multi}: its summary).}
  \item{digits}{significant digits printed.}
  \item{max.responses}{the number of responses whose coefficients are
    printed (or, for \code{plot}, drawn).}
  \item{level}{the confidence level of the intervals for theta.}
  \item{method}{\code{"clr"} (conditional likelihood ratio, geometric
    approximation) or \code{"af"} (approximate F).}
  \item{parm}{\code{"theta"} or missing.}
  \item{i}{a response: its number or its name.}
  \item{formula}{for \code{model.frame}: a \code{"tulm_multi"} fit.}
  \item{xlab, ylab, main}{axis labels and title of the plot.}
  \item{name}{a component name, matched exactly.}
  \item{newdata}{as for \code{\link{predict.tulm}}.}
  \item{\dots}{passed on to the single fits' methods by \code{residuals},
    \code{predict}, \code{tidy} and \code{glance}; not used otherwise.}
}
\details{
  The fit is a model object as \code{lm}'s: \code{getCall},
  \code{formula}, \code{terms} and \code{update} (for example
  \code{update(fit, . ~ ., subset = x > 1)}) work on it, and
  \code{model.frame} gives the rows the design keeps with every response
  (a response's own missing values kept as \code{NA}). \code{$} takes whole
  names only (\code{fit$model} is \code{NULL}, not \code{fit$model.number}).
  \code{plot(fit)} draws one picture of all responses: each response's
  theta-hat (a point) and its confidence set (bars, with arrows where a set
  runs past the plotted range).

  For a Date or POSIXct x, \code{confint} gives the interval ends in that
  class, the summary prints theta and the sets as dates or times, and
  \code{tulm_sl} takes them, as for single fits.

  A response that is constant (zero throughout for models 3 and -3) cannot
  be fitted: its results are \code{NA}, with the warning that names it.


  Every column gives the same results as its own single fit
  \code{tulm(y ~ x, ...)} with the same arguments; with covariates,
  \code{tulm(Y ~ x + z)}, every column shares them and their coefficients
  follow the broken line's in \code{coef(fit)}.

  \strong{Results.} \code{coef(fit)} is a matrix with one column per
  response, named as the columns of \code{Y} (\code{Y1}, \code{Y2}, \dots
  when \code{Y} has no column names). \code{confint(fit)} is a data frame
  with the columns \code{response}, \code{lower} and \code{upper} and one row
  per interval (a response whose confidence set is a union of intervals has
  several rows). \code{\link{tulm_sl}(fit, theta0)} is a matrix with one row
  per response and one column per hypothesis. \code{summary(fit)} has one
  line per response: n, the estimate of theta, the confidence set, and the
  SLs by \code{"clr"} and \code{"af"} of no change inside the data (as in
  \code{\link[=summary.tulm]{summary}} of a single fit). \code{nobs(fit)}
  and \code{fit$n} give the observations of every response.

  \strong{Single fits.} \code{fit[[j]]} (\code{j} a number or a name) is the
  single \code{"tulm"} fit of response j, with all its methods (plots,
  predictions, joint regions, the \code{Ctulm} object); \code{as.list(fit)}
  gives all of them. They are fitted when asked for.

  \strong{Methods of the single fits, by column.} \code{fitted(fit)} and
  \code{residuals(fit, ...)} are matrices with one row per row of the data
  that the design keeps and one column per response, \code{NA} where a
  response lost the row or cannot be fitted. \code{predict(fit, newdata,
  ...)} is such a matrix with one row per row of \code{newdata} when each
  response gives a vector, and otherwise (\code{se.fit}, \code{interval}) a
  list with one element per response. \code{sigma(fit)} and
  \code{deviance(fit)} are named vectors. The \pkg{broom} summaries
  \code{tidy(fit, ...)} and \code{glance(fit, ...)} (with \pkg{generics}
  loaded) stack those of the single fits, with a first column
  \code{response}; a response that cannot be fitted has one row of
  \code{NA}; so does a response whose single fit can no longer be built (the
  variables of the formula are gone, for example), with a warning that
  names it. All of them are the single fits' own methods applied to each
  column's single fit, so they take about a millisecond per response for the
  fit alone, and more when they compute SLs or intervals (\code{glance},
  \code{tidy(fit, conf.int = TRUE)}).

  \strong{Missing values.} Under \code{na.omit} or \code{na.exclude} a
  response with \code{NA} drops those rows for itself only: its results are
  those of its own single fit on the rows it has, \code{fit$n} shows its
  number of observations and \code{fit$na.rows} names the rows it lost.
  Rows with a missing x or weight are dropped for every response. Under
  \code{na.fail} any \code{NA} is an error.

  \strong{Columns that cannot be fitted} give \code{NA} results, and a
  warning names them with the reason; the other columns come back. They are
  columns with non-finite values, columns with all values equal (with a model
  that has a level alpha; for models 3 and -3 an all-zero column), and
  columns whose remaining rows are too few for the model. When no column can
  be fitted, \code{tulm} stops with the error.

  \strong{Parallel runs.} Each worker (each chunk of columns sent to one)
  builds its own \code{Ctulm} object from the design and sets the responses
  of its columns in turn. By default each worker gets one chunk; the option
  \code{tulm.chunk.size} sets the number of columns per chunk instead. The
  results do not depend on the plan or the chunks. Monte-Carlo SLs
  (\code{method = "mc"}) draw every column's random numbers from its own
  parallel-safe stream (\code{future.seed = TRUE}), so \code{set.seed()}
  reproduces a run on any backend. Progress is reported through
  \pkg{progressr} when asked for, with \code{progressr::with_progress()} or
  \code{progressr::handlers(global = TRUE)}.

  The set-up report (\code{quiet = FALSE}) is printed once. The fit holds no
  compiled object, so it can be saved and loaded again.
}
\value{
  \code{tulm} returns a list of class \code{"tulm_multi"} with, among others,
  \code{call}, \code{model.number}, \code{variance.known}, \code{responses}
  (the names), \code{coefficients} (a matrix, one column per response),
  \code{sigma2}, \code{df.residual}, \code{n}, \code{na.rows} and
  \code{failed} (the reason a response cannot be fitted, \code{""} when it
  can).
}
\seealso{\code{\link{tulm}}, \code{\link{tulm_sl}}, \code{\link{confint.tulm}},
  \code{\link[future]{plan}}, \code{\link[future.apply]{future_lapply}}}
\examples{
set.seed(4)
d <- data.frame(x = 1:20)
d$Y <- sapply(c(6, 10, 14), function(t) 1 + 0.5 * pmax(d$x - t, 0) + rnorm(20, sd = 0.4))
colnames(d$Y) <- c("a", "b", "c")
fit <- tulm(Y ~ x, d)
coef(fit)
confint(fit, method = "af")
tulm_sl(fit, c(8, 12), method = "af")
fit[["b"]]
\donttest{
summary(fit)
## the same results on two background R sessions
future::plan("multisession", workers = 2)
confint(fit)
future::plan("sequential")
}
}
\keyword{models}
\keyword{regression}
