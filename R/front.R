## Formula front end: fit a broken-line model from a formula and a data frame,
## keep the fitted Ctulm object, and return results as R values.

## model numbers and their readable names
.tulm_shapes <- c("broken" = 1L, "flat-slope" = 2L, "slope-flat" = -2L,
                  "zero-slope" = 3L, "slope-zero" = -3L)

.tulm_mean_text <- c(
  "1" = "alpha + beta_prime * min(x - theta, 0) + beta * max(x - theta, 0)",
  "2" = "alpha + beta * max(x - theta, 0)",
  "-2" = "alpha + beta_prime * min(x - theta, 0)",
  "3" = "beta * max(x - theta, 0)",
  "-3" = "beta_prime * min(x - theta, 0)")

.tulm_model_number <- function(model) {
  if (is.character(model) && length(model) == 1L && !is.na(model)) {
    i <- pmatch(model, names(.tulm_shapes))
    if (is.na(i))
      stop(gettextf("'model' must be one of %s, or a model number 1, 2, -2, 3, -3",
                    paste(dQuote(names(.tulm_shapes), FALSE), collapse = ", ")),
           domain = NA)
    return(.tulm_shapes[[i]])
  }
  if (!is.numeric(model) || length(model) != 1L || is.na(model) || !(model %in% .tulm_shapes))
    stop("'model' must be 1, 2, -2, 3 or -3, or one of the model names")
  as.integer(model)
}

## Runs the body of a user-facing function: errors and warnings raised by
## the compiled core or by the helpers underneath come back as conditions of
## the user's call.
.tulm_call <- function(expr, call) {
  force(call)
  withCallingHandlers(expr,
    error = function(e) {
      if (is.null(conditionCall(e)) || !identical(conditionCall(e), call))
        stop(simpleError(conditionMessage(e), call))
    },
    warning = function(w) {
      if (!identical(conditionCall(w), call)) {
        warning(simpleWarning(conditionMessage(w), call))
        invokeRestart("muffleWarning")
      }
    })
}

## The call a user wrote to reach a method: the method's own call with the
## generic's name (dispatch shows the method's name, e.g. confint.tulm).
.tulm_user_call <- function(generic) {
  cl <- sys.call(sys.parent())
  if (is.call(cl)) cl[[1L]] <- as.name(generic)
  cl
}

## Runs expr with the console output sent nowhere when quiet is TRUE;
## warnings and errors still reach the user.
.tulm_quietly <- function(expr, quiet) {
  if (!quiet) return(expr)
  con <- file(nullfile(), open = "w")
  sink(con)
  on.exit({
    sink()
    close(con)
  })
  expr
}

.tulm_new_core <- function(y, x, model, vk, Sigma, quiet) {
  ## a report that goes nowhere is not composed (n^2 numbers for a matrix)
  if (quiet) {
    .Call(tulm_value_quiet_setup, TRUE)
    on.exit(.Call(tulm_value_quiet_setup, FALSE))
  }
  .tulm_quietly(methods::new(Ctulm, y, x, model, vk, Sigma), quiet)
}

## A core for a covariance matrix from the data: the core's Cholesky
## factorisation, which whitens the data, is also the test that the matrix is
## positive definite; its failure is reported in the terms of the data.
.tulm_new_core_pd <- function(y, x, model, vk, Sigma, quiet) {
  pd_msg <- "weights or covariance matrix is not positive-definite"
  tryCatch(.tulm_new_core(y, x, model, vk, Sigma, quiet), error = function(e) {
    if (conditionMessage(e) %in% c(pd_msg, gettext(pd_msg, domain = "tulm")))
      stop("'Sigma' must be positive definite (for the observations kept)", call. = FALSE)
    stop(e)
  })
}

## The live Ctulm object of a fit; rebuilt from the stored data when the fit
## was saved and loaded again (the compiled object does not survive that).
.tulm_ptr <- function(fit) {
  holder <- fit$core
  if (!is.environment(holder)) stop("not a 'tulm' fit")
  if (is.null(holder$obj) || !.Call(tulm_value_valid, holder$obj@.xData$.pointer)) {
    holder$obj <- .tulm_new_core(fit$y.sorted, fit$x.sorted, fit$model.number,
                                 fit$variance.known, fit$Sigma, TRUE)
  }
  holder$obj@.xData$.pointer
}

tulm_core <- function(fit) {
  .tulm_call({
    .tulm_check_fit(fit)
    .tulm_ptr(fit)
    fit$core$obj
  }, sys.call())
}

tulm <- function(formula, data, subset, weights, na.action, model = 1, Sigma = NULL,
                 variance.known = FALSE, quiet = getOption("tulm.quiet", TRUE)) {
  cl <- match.call()
  ucl <- sys.call()
  env <- parent.frame()
  .tulm_call(.tulm_fit(cl, env, model, Sigma, variance.known, quiet), ucl)
}

.tulm_fit <- function(cl, env, model, Sigma, variance.known, quiet) {
  model_no <- .tulm_model_number(model)
  if (!is.logical(variance.known) || length(variance.known) != 1L || is.na(variance.known))
    stop("'variance.known' must be TRUE or FALSE")
  if (!is.logical(quiet) || length(quiet) != 1L || is.na(quiet))
    stop("'quiet' must be TRUE or FALSE")
  formula <- if (is.null(cl$formula)) NULL else eval(cl$formula, env)
  if (!inherits(formula, "formula"))
    stop("'formula' must be a formula of the form y ~ x")

  mf <- cl
  keep <- match(c("formula", "data", "subset", "weights", "na.action"), names(mf), 0L)
  mf <- mf[c(1L, keep)]
  mf[[1L]] <- quote(stats::model.frame)
  if (!is.null(Sigma)) {
    ## the rows of the full data, to cut the matrix to the rows kept
    mf0 <- mf[c(1L, match(c("formula", "data"), names(mf), 0L))]
    mf0$na.action <- quote(stats::na.pass)
    N <- nrow(eval(mf0, env))
    mf$.tulm_row <- seq_len(N)
  }
  mf <- eval(mf, env)
  mt <- attr(mf, "terms")
  labs <- attr(mt, "term.labels")
  if (!is.null(attr(mt, "offset")))
    stop("'formula' must not have offset() terms: the mean of a broken-line model has no offset")
  if (attr(mt, "intercept") == 0L)
    stop("'formula' must not drop the intercept (- 1, + 0): the model chooses the mean function; a mean that is zero at the change-point is model 3 or -3")
  if (attr(mt, "response") != 1L || length(labs) != 1L)
    stop("'formula' must have one response and one explanatory variable, as in y ~ x")
  y <- model.response(mf)
  ## several responses (a matrix, or cbind(y1, y2) ~ x): one design, a fit per column
  if (is.matrix(y))
    return(.tulm_multi(cl, env, formula, model_no, variance.known, Sigma, quiet))
  x <- mf[[labs]]
  if (!is.numeric(y) || !is.null(dim(y)) || !is.numeric(x) || !is.null(dim(x)))
    stop("the response and the explanatory variable must be numeric vectors")
  if (any(!is.finite(y)) || any(!is.finite(x)))
    stop("the response and the explanatory variable must have finite values (NAs are handled by 'na.action')")
  n <- length(y)
  if (n == 0L) stop("no observations")
  y <- as.double(y)
  x <- as.double(x)

  w <- model.weights(mf)
  if (!is.null(w) && !is.null(Sigma)) stop("give 'weights' or 'Sigma', not both")
  if (!is.null(w)) {
    if (!is.numeric(w) || any(!is.finite(w)) || any(w <= 0))
      stop("'weights' must be positive finite numbers")
    ## a diagonal Sigma goes to the core as its diagonal: no n x n matrix
    S <- 1 / as.double(w)
  } else if (!is.null(Sigma)) {
    if (!is.matrix(Sigma) || !is.numeric(Sigma) || nrow(Sigma) != N || ncol(Sigma) != N)
      stop(gettextf("'Sigma' must be a numeric %d x %d matrix, one row and column per observation of the data",
                    N, N), domain = NA)
    rows <- mf[["(.tulm_row)"]]
    mf[["(.tulm_row)"]] <- NULL
    S <- Sigma[rows, rows, drop = FALSE]
    if (any(!is.finite(S))) stop("'Sigma' must have finite values")
    storage.mode(S) <- "double"
    ## a matrix built as sd * R * sd is symmetric only to rounding: such a
    ## matrix is made exactly symmetric, a really asymmetric one is an error
    if (max(abs(S - t(S))) > 1e-10 * max(abs(S))) stop("'Sigma' must be symmetric")
    S <- (S + t(S)) / 2
    dimnames(S) <- NULL
    ## positive definiteness: the core's Cholesky factorisation tests it
  } else {
    S <- rep(1, n)
  }

  ## the core needs non-decreasing x
  ord <- order(x)
  xs <- x[ord]
  ys <- y[ord]
  Ss <- if (is.matrix(S)) S[ord, ord, drop = FALSE] else S[ord]

  core <- new.env(parent = emptyenv())
  core$obj <- if (is.matrix(Ss)) .tulm_new_core_pd(ys, xs, model_no, variance.known, Ss, quiet)
              else .tulm_new_core(ys, xs, model_no, variance.known, Ss, quiet)

  fit <- list(call = cl, terms = mt, model = mf, model.number = model_no,
              variance.known = variance.known, n = n, na.action = attr(mf, "na.action"),
              x = x, y = y, order = ord, x.sorted = xs, y.sorted = ys, Sigma = Ss,
              weights = if (is.null(w)) NULL else as.double(w), core = core)
  class(fit) <- "tulm"
  .tulm_estimates(fit)
}

## estimates, fitted values and residuals from the core's exact fit
.tulm_estimates <- function(fit) {
  v <- .Call(tulm_value_mle, .tulm_ptr(fit))
  fit$mle <- c(theta = v[1], alpha = v[2], "beta-prime" = v[3], beta = v[4], var = v[5])
  model <- fit$model.number
  th <- v[1]
  ## the user's x: a negative model number prints the mirrored model's slopes
  cf <- switch(as.character(model),
               "1" = c(theta = th, alpha = v[2], beta_prime = v[3], beta = v[4]),
               "2" = c(theta = th, alpha = v[2], beta = v[4]),
               "-2" = c(theta = th, alpha = v[2], beta_prime = -v[3]),
               "3" = c(theta = th, beta = v[4]),
               "-3" = c(theta = th, beta_prime = -v[3]))
  fit$coefficients <- cf
  fit$sigma2 <- v[5]
  fit$df.residual <- fit$n - length(cf)
  fit$limit <- NULL
  if (!is.finite(th)) fit$limit <- .tulm_limit_fit(fit, th)
  mu <- .tulm_mean(fit, fit$x)
  fit$fitted.values <- mu
  fit$residuals <- fit$y - mu
  names(fit$fitted.values) <- names(fit$residuals) <- rownames(fit$model)
  fit
}

## Away from a finite estimate the mean is the limit of the model: a straight
## line (theta at an infinite end, or data on the line without a change) or a
## constant; fitted by generalised least squares.
.tulm_limit_design <- function(fit, th, x) {
  type <- abs(fit$model.number)
  if (is.nan(th) || is.na(th)) {
    switch(as.character(type), "1" = cbind(1, x), "2" = cbind(rep(1, length(x))),
           "3" = matrix(0, length(x), 0))
  } else {
    if (type == 3) cbind(rep(1, length(x))) else cbind(1, x)
  }
}

.tulm_limit_fit <- function(fit, th) {
  X <- .tulm_limit_design(fit, th, fit$x.sorted)
  if (ncol(X) == 0L) return(numeric(0))
  if (is.matrix(fit$Sigma)) {
    R <- chol(fit$Sigma)
    Xw <- backsolve(R, X, transpose = TRUE)
    yw <- backsolve(R, fit$y.sorted, transpose = TRUE)
  } else {
    r <- sqrt(fit$Sigma)
    Xw <- X / r
    yw <- fit$y.sorted / r
  }
  qr.coef(qr(Xw), yw)
}

.tulm_mean <- function(fit, x) {
  cf <- fit$coefficients
  th <- cf[["theta"]]
  if (!is.finite(th)) {
    X <- .tulm_limit_design(fit, th, x)
    if (ncol(X) == 0L) return(rep(0, length(x)))
    return(drop(X %*% fit$limit))
  }
  get <- function(nm) if (nm %in% names(cf)) cf[[nm]] else 0
  get("alpha") + get("beta_prime") * pmin(x - th, 0) + get("beta") * pmax(x - th, 0)
}

.tulm_check_fit <- function(fit) {
  if (!inherits(fit, "tulm")) stop("'fit' must be a \"tulm\" fit")
}

## the first of the method names given (the default: the first choice)
.tulm_method <- function(method, choices) {
  m <- if (is.character(method) && length(method) >= 1L) tolower(method[1L]) else NA_character_
  if (is.na(m) || !(m %in% choices))
    stop(gettextf("'method' must be one of %s", paste(dQuote(choices, FALSE), collapse = ", ")),
         domain = NA)
  m
}

.tulm_level <- function(level) {
  if (!is.numeric(level) || length(level) != 1L || is.na(level) || level <= 0 || level >= 1)
    stop("'level' must be a number between 0 and 1")
  as.double(level)
}

## ---- significance levels ----
## The checked hypotheses and settings of an SL request: theta0 (and alpha0,
## recycled together), the method, the accuracy (NA: the object's own) and
## the quiet flag; shared by single and several-response fits.
.tulm_sl_args <- function(theta0, alpha0, method, acc, quiet) {
  method <- .tulm_method(method, c("clr", "af", "mc"))
  if (!is.numeric(theta0)) stop("'theta0' must be a numeric vector")
  if (length(theta0) == 0L) stop("'theta0' must have at least one value")
  if (!is.null(alpha0)) {
    if (!is.numeric(alpha0) || length(alpha0) == 0L) stop("'alpha0' must be a numeric vector")
    len <- max(length(theta0), length(alpha0))
    if (len %% length(theta0) != 0L || len %% length(alpha0) != 0L)
      stop("the lengths of 'theta0' and 'alpha0' do not fit together")
    theta0 <- rep_len(as.double(theta0), len)
    alpha0 <- rep_len(as.double(alpha0), len)
  } else {
    theta0 <- as.double(theta0)
  }
  if (is.null(acc)) acc <- NA_real_
  else if (!is.numeric(acc) || length(acc) != 1L || is.na(acc) || acc < 0 || acc > 1)
    stop("'acc' must be a number in [0, 1]")
  if (!is.logical(quiet) || length(quiet) != 1L || is.na(quiet))
    stop("'quiet' must be TRUE or FALSE")
  list(theta0 = theta0, alpha0 = alpha0, method = method, acc = acc)
}
tulm_sl <- function(fit, theta0, alpha0 = NULL, method = c("clr", "af", "mc"), acc = NULL,
                    quiet = getOption("tulm.quiet", TRUE)) {
  if (inherits(fit, "tulm_multi"))
    return(.tulm_call(.tulm_multi_sl(fit, theta0, alpha0, method, acc, quiet, match.call()),
                      sys.call()))
  .tulm_call(.tulm_sl(fit, theta0, alpha0, method, acc, quiet), sys.call())
}

.tulm_sl <- function(fit, theta0, alpha0, method, acc, quiet) {
  .tulm_check_fit(fit)
  a <- .tulm_sl_args(theta0, alpha0, method, acc, quiet)
  theta0 <- a$theta0; alpha0 <- a$alpha0; method <- a$method; acc <- a$acc
  ptr <- .tulm_ptr(fit)
  .tulm_quietly(.Call(tulm_value_sl, ptr, theta0, alpha0, method, as.double(acc)), quiet)
}

## ---- confidence interval for theta ----
confint.tulm <- function(object, parm, level = 0.95, method = c("clr", "af"), ...) {
  .tulm_call({
    .tulm_check_fit(object)
    .tulm_no_dots(...)
    level <- .tulm_level(level)
    method <- .tulm_method(method, c("clr", "af"))
    if (missing(parm)) .tulm_theta_set(object, level, method)
    else .tulm_confint(object, parm, level, method)
  }, .tulm_user_call("confint"))
}

## the core's interval ends, a two-column matrix (no rows for an empty set)
.tulm_ci_ends <- function(object, level, method) .Call(tulm_value_ci, .tulm_ptr(object), level, method)

## the confidence set for theta, one row per interval
.tulm_theta_set <- function(object, level, method) {
  r <- .tulm_ci_ends(object, level, method)
  a <- (1 - level) / 2
  colnames(r) <- paste(format(100 * c(a, 1 - a), trim = TRUE, scientific = FALSE, digits = 3), "%")
  ## an empty set is a matrix of no rows
  if (nrow(r)) rownames(r) <- if (nrow(r) == 1L) "theta" else paste0("theta.", seq_len(nrow(r)))
  r
}

## ---- joint confidence region for (theta, alpha) ----
tulm_region <- function(fit, level = 0.95, method = c("clr", "af"), increment = 0.2,
                        quiet = getOption("tulm.quiet", TRUE)) {
  .tulm_call(.tulm_region(fit, level, method, increment, quiet), sys.call())
}

.tulm_region <- function(fit, level, method, increment, quiet) {
  .tulm_check_fit(fit)
  level <- .tulm_level(level)
  method <- .tulm_method(method, c("clr", "af"))
  if (!is.numeric(increment) || length(increment) != 1L || is.na(increment))
    stop("'increment' must be a positive number")
  if (!is.logical(quiet) || length(quiet) != 1L || is.na(quiet))
    stop("'quiet' must be TRUE or FALSE")
  r <- .Call(tulm_value_cr, .tulm_ptr(fit), level, method, as.double(increment), !quiet)
  out <- data.frame(theta = r$rows[, 1], alpha.min = r$rows[, 2], alpha.max = r$rows[, 3])
  iv <- r$intervals
  colnames(iv) <- c("lower", "upper")
  attr(out, "intervals") <- iv
  attr(out, "level") <- level
  attr(out, "method") <- method
  attr(out, "estimate") <- fit$coefficients[c("theta", "alpha")]
  class(out) <- c("tulm_region", "data.frame")
  out
}

print.tulm_region <- function(x, ...) {
  cat(gettextf("%s-percent joint confidence region for (theta, alpha) by method %s",
               format(100 * attr(x, "level")), toupper(attr(x, "method"))), "\n\n", sep = "")
  y <- x
  class(y) <- "data.frame"
  attr(y, "intervals") <- attr(y, "level") <- attr(y, "method") <- attr(y, "estimate") <- NULL
  print(y, ...)
  invisible(x)
}

## ---- methods ----
## the call and the mean function of a fit or its summary
.tulm_print_head <- function(x) {
  cat("\nCall:\n", paste(deparse(x$call), sep = "\n", collapse = "\n"), "\n\n", sep = "")
  cat(gettextf("Broken-line model %d: mean %s", x$model.number,
               .tulm_mean_text[[as.character(x$model.number)]]), "\n", sep = "")
}

print.tulm <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  .tulm_print_head(x)
  cat("\n")
  cat("Coefficients:\n")
  print.default(format(x$coefficients, digits = digits), print.gap = 2L, quote = FALSE)
  if (x$variance.known) cat("\nError variance known\n")
  else cat("\n", gettextf("Residual variance: %s on %d degrees of freedom",
                         format(x$sigma2, digits = digits), x$df.residual), "\n", sep = "")
  cat("\n")
  invisible(x)
}

summary.tulm <- function(object, level = 0.95, method = c("clr", "af"), ...) {
  .tulm_call(.tulm_summary(object, level, method, ...), .tulm_user_call("summary"))
}

.tulm_summary <- function(object, level, method, ...) {
  .tulm_check_fit(object)
  .tulm_no_dots(...)
  level <- .tulm_level(level)
  method <- .tulm_method(method, c("clr", "af"))
  ## theta0 at the last data value (the first for a mirrored model): the
  ## model without a change inside the data
  th0 <- if (object$model.number > 0) max(object$x) else min(object$x)
  sl_of <- function(m) tryCatch(.tulm_sl(object, th0, NULL, m, NULL, TRUE), error = function(e) NA_real_)
  nochange <- c(clr = sl_of("clr"), af = sl_of("af"))
  ci <- .tulm_theta_set(object, level, method)
  r <- list(call = object$call, model.number = object$model.number,
            coefficients = object$coefficients, sigma2 = object$sigma2,
            variance.known = object$variance.known, df.residual = object$df.residual,
            n = object$n, nochange = nochange, nochange.theta0 = th0,
            nochange.null = switch(as.character(abs(object$model.number)),
                                   "1" = "a straight line", "2" = "a constant mean",
                                   "3" = "a zero mean"),
            confint = ci, level = level, method = method,
            residuals = object$residuals)
  class(r) <- "summary.tulm"
  r
}

print.summary.tulm <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  .tulm_print_head(x)
  cat(gettextf("%d observations", x$n), "\n\n", sep = "")
  cat("Residuals:\n")
  print(summary(x$residuals, digits = digits))
  cat("\nMaximum-likelihood estimates:\n")
  print.default(format(x$coefficients, digits = digits), print.gap = 2L, quote = FALSE)
  if (x$variance.known) cat("Error variance known\n")
  else cat(gettextf("Residual variance: %s on %d degrees of freedom",
                    format(x$sigma2, digits = digits), x$df.residual), "\n", sep = "")
  cat("\n", gettextf("No change inside the data (%s, theta0 = %s):", x$nochange.null,
                     format(x$nochange.theta0, digits = digits)), "\n", sep = "")
  cat(gettextf("  SL by \"clr\": %s   SL by \"af\": %s",
               format.pval(x$nochange[["clr"]], digits = digits),
               format.pval(x$nochange[["af"]], digits = digits)), "\n", sep = "")
  ci <- x$confint
  ends <- if (nrow(ci)) paste0("[", format(ci[, 1], digits = digits), ", ",
                               format(ci[, 2], digits = digits), "]", collapse = " U ")
          else gettext("empty")
  cat("\n", gettextf("%s-percent confidence set for theta by \"%s\": %s",
                     format(100 * x$level), x$method, ends), "\n\n", sep = "")
  invisible(x)
}

nobs.tulm <- function(object, ...) object$n

## ---- plots ----
plot.tulm <- function(x, which = 1L, level = 0.95, method = c("clr", "af"), ci = TRUE,
                      increment = 0.2, xlab = NULL, ylab = NULL, main = NULL, ...) {
  .tulm_call(.tulm_plot(x, which, level, method, ci, increment, xlab, ylab, main, ...),
             .tulm_user_call("plot"))
}

.tulm_plot <- function(x, which, level, method, ci, increment, xlab, ylab, main, ...) {
  .tulm_check_fit(x)
  if (!(identical(as.numeric(which), 1) || identical(as.numeric(which), 2)))
    stop("'which' must be 1 (data and fit) or 2 (joint region)")
  method <- .tulm_method(method, c("clr", "af"))
  if (which == 2) {
    reg <- .tulm_region(x, level, method, increment, TRUE)
    return(invisible(plot(reg, main = main, ...)))
  }
  if (is.null(xlab)) xlab <- attr(x$terms, "term.labels")
  if (is.null(ylab)) ylab <- deparse(x$terms[[2L]])
  iv <- if (isTRUE(ci)) .tulm_theta_set(x, .tulm_level(level), method) else NULL
  plot(x$x, x$y, xlab = xlab, ylab = ylab, main = main, ...)
  th <- x$coefficients[["theta"]]
  g <- seq(min(x$x), max(x$x), length.out = 201L)
  if (is.finite(th) && th > min(x$x) && th < max(x$x)) g <- sort(c(g, th))
  lines(g, .tulm_mean(x, g), lwd = 2)
  if (is.finite(th)) abline(v = th, lty = 2)
  if (!is.null(iv)) {
    u <- par("usr")
    lo <- pmax(iv[, 1], u[1])
    hi <- pmin(iv[, 2], u[2])
    segments(lo, u[3], hi, u[3], lwd = 6, col = "steelblue", xpd = TRUE)
    legend("topleft", bty = "n", lwd = c(2, 6), lty = c(1, 1), col = c("black", "steelblue"),
           legend = c("fitted broken line",
                      gettextf("%s%% confidence set for theta (%s)", format(100 * level), method)))
  }
  invisible(iv)
}

plot.tulm_region <- function(x, xlab = "theta", ylab = "alpha", main = NULL,
                             col = "lightsteelblue", border = "steelblue4", ...) {
  if (is.null(main))
    main <- gettextf("%s%% joint confidence region (%s)", format(100 * attr(x, "level")),
                     attr(x, "method"))
  th <- x$theta
  lo <- x$alpha.min
  hi <- x$alpha.max
  keep <- is.finite(th) & is.finite(lo) & is.finite(hi)
  if (!any(keep)) stop("the region has no finite rows to draw")
  plot(range(th[keep]), range(c(lo[keep], hi[keep])), type = "n", xlab = xlab, ylab = ylab,
       main = main, ...)
  iv <- attr(x, "intervals")
  eps <- 1e-9 * max(1, abs(th[keep]))
  piece <- rep(NA_integer_, length(th))
  for (i in seq_len(nrow(iv)))
    piece[is.na(piece) & th >= iv[i, 1] - eps & th <= iv[i, 2] + eps] <- i
  piece[is.na(piece)] <- 0L
  for (p in unique(piece[keep])) {
    s <- keep & piece == p
    polygon(c(th[s], rev(th[s])), c(lo[s], rev(hi[s])), col = col, border = border)
  }
  est <- attr(x, "estimate")
  if (!is.null(est) && all(is.finite(est))) points(est[1], est[2], pch = 3)
  invisible(x)
}
