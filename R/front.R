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
    i <- pmatch(tolower(model), names(.tulm_shapes))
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

## The core takes neighbouring x values closer than 1e-13 of the range of x
## (1e-5 with a non-diagonal Sigma) as tied (the closed forms of the
## intervals between them would be rounding) and says so in one warning naming the closest
## pair: that warning reaches the user, once per fit. Its other close-x
## warning, at pairs closer than 0.1% of the range, is its own report: the
## engines hold their accuracy there (bench/study_close_x.R), so tulm() does
## not pass it on.
.tulm_core_close_msg <- function(w) {
  m <- conditionMessage(w)
  en <- "'x' values too close for reliable computations"
  tr <- sub(":.*$", "", gettext(paste0(en, ": %.15g and %.15g"), domain = "tulm"))
  startsWith(m, en) || startsWith(m, tr)
}

.tulm_core_tie_msg <- function(w) {
  tmpl <- "'x' values too close for reliable computations: %.17g and %.17g are taken as tied (values closer than %g of the range of 'x')"
  tr <- sub("^.*%\\.17g and %\\.17g(.*) \\(values.*$", "\\1", gettext(tmpl, domain = "tulm"))
  m <- conditionMessage(w)
  grepl(" are taken as tied", m, fixed = TRUE) || (nzchar(tr) && grepl(tr, m, fixed = TRUE))
}

.tulm_new_core <- function(y, x, model, vk, Sigma, quiet, warn.tie = TRUE, Z = NULL) {
  ## a quiet construction prints nothing (its set-up report, n^2 numbers for
  ## a matrix, is not even composed); warnings and errors still reach the user
  if (quiet) {
    .Call(tulm_value_quiet_setup, TRUE)
    on.exit(.Call(tulm_value_quiet_setup, FALSE))
  }
  withCallingHandlers(if (is.null(Z)) methods::new(Ctulm, y, x, model, vk, Sigma)
                      else methods::new(Ctulm, y, x, model, vk, Sigma, Z),
                      warning = function(w) {
                        if (.tulm_core_close_msg(w) && !(warn.tie && .tulm_core_tie_msg(w)))
                          invokeRestart("muffleWarning")
                      })
}

## A core for a covariance matrix from the data: the core's Cholesky
## factorisation, which whitens the data, is also the test that the matrix is
## positive definite; its failure is reported in the terms of the data.
.tulm_new_core_pd <- function(y, x, model, vk, Sigma, quiet, Z = NULL) {
  pd_msg <- "weights or covariance matrix is not positive-definite"
  tryCatch(.tulm_new_core(y, x, model, vk, Sigma, quiet, Z = Z), error = function(e) {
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
                                 fit$variance.known, fit$Sigma, TRUE, warn.tie = FALSE,
                                 Z = .subset2(fit, "Z.sorted"))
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
  ## a factor covariate keeps the levels it has in the rows used, as in lm
  mf$drop.unused.levels <- TRUE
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
  if (attr(mt, "response") != 1L || length(labs) < 1L || attr(mt, "order")[1L] != 1L)
    stop("'formula' must have one response and one explanatory variable, as in y ~ x")
  y <- model.response(mf)
  ## several responses (a matrix, or cbind(y1, y2) ~ x): one design, a fit per column
  if (is.matrix(y))
    return(.tulm_multi(cl, env, formula, model_no, variance.known, Sigma, quiet))
  x <- mf[[labs[1L]]]
  xclass <- .tulm_x_class(x)
  if (!is.null(xclass)) x <- as.numeric(x)
  if (!is.numeric(x) || !is.null(dim(x)))
    stop(gettextf("the explanatory variable '%s' must be numeric (or a Date or POSIXct), not of class \"%s\"",
                  labs[1L], paste(class(x), collapse = "\", \"")), domain = NA)
  ## the terms after the first are covariates
  cov <- if (length(labs) > 1L) .tulm_cov_setup(mt, mf) else NULL
  if (!is.numeric(y) || !is.null(dim(y)))
    stop(gettextf("the response '%s' must be a numeric vector, not of class \"%s\"",
                  deparse(mt[[2L]]), paste(class(y), collapse = "\", \"")), domain = NA)
  if (any(!is.finite(y)) || any(!is.finite(x)))
    stop("the response and the explanatory variable must have finite values (NAs are handled by 'na.action')")
  n <- length(y)
  if (n == 0L) stop("no observations")
  y <- as.double(y)
  x <- as.double(x)
  if (!is.null(cov)) .tulm_cov_rank(cov$Z, x, labs[1L])
  ## a constant response has no change-point (models with a level alpha fit
  ## it exactly; models 3 and -3 fit a zero response exactly)
  if (abs(model_no) != 3L && all(y == y[1L]))
    stop(gettextf("the response '%s' is constant (all %d values equal %s): there is no change-point to estimate",
                  deparse(mt[[2L]]), n, format(y[1L])), domain = NA)
  if (abs(model_no) == 3L && all(y == 0))
    stop(gettextf("the response '%s' is zero throughout: there is no change-point to estimate",
                  deparse(mt[[2L]])), domain = NA)

  w <- model.weights(mf)
  if (!is.null(w) && !is.null(Sigma)) stop("give 'weights' or 'Sigma', not both")
  if (variance.known && is.null(w) && is.null(Sigma))
    stop("'variance.known = TRUE' needs the variances: give 'weights' (variances 1/weights) or 'Sigma' (the covariance matrix)")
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

  Zs <- NULL
  if (!is.null(cov)) {
    Zs <- cov$Z[ord, , drop = FALSE]
    dimnames(Zs) <- NULL
  }

  core <- new.env(parent = emptyenv())
  core$obj <- if (is.matrix(Ss)) .tulm_new_core_pd(ys, xs, model_no, variance.known, Ss, quiet, Z = Zs)
              else .tulm_new_core(ys, xs, model_no, variance.known, Ss, quiet, Z = Zs)

  fit <- list(call = cl, terms = mt, model = mf, model.number = model_no,
              variance.known = variance.known, n = n, na.action = attr(mf, "na.action"),
              x = x, y = y, order = ord, x.sorted = xs, y.sorted = ys, Sigma = Ss,
              weights = if (is.null(w)) NULL else as.double(w), core = core,
              x.class = xclass)
  if (!is.null(cov)) {
    Z <- cov$Z
    rownames(Z) <- rownames(mf)
    fit$Z <- Z
    fit$Z.sorted <- Zs
    fit$covariates <- cov[c("names", "labels", "contrasts", "xlevels")]
  }
  class(fit) <- "tulm"
  .tulm_estimates(fit)
}

## estimates, fitted values and residuals from the core's exact fit
.tulm_estimates <- function(fit) {
  v <- .Call(tulm_value_mle, .tulm_ptr(fit))
  fit$mle <- c(theta = v[1], alpha = v[2], "beta-prime" = v[3], beta = v[4], var = v[5])
  p <- .tulm_p(fit)
  model <- fit$model.number
  th <- v[1]
  ## the user's x: a negative model number prints the mirrored model's slopes
  cf <- switch(as.character(model),
               "1" = c(theta = th, alpha = v[2], beta_prime = v[3], beta = v[4]),
               "2" = c(theta = th, alpha = v[2], beta = v[4]),
               "-2" = c(theta = th, alpha = v[2], beta_prime = -v[3]),
               "3" = c(theta = th, beta = v[4]),
               "-3" = c(theta = th, beta_prime = -v[3]))
  ## the covariates' coefficients follow the broken line's
  if (p) cf <- c(cf, stats::setNames(v[6L + seq_len(p)], fit$covariates$names))
  fit$coefficients <- cf
  fit$sigma2 <- v[5]
  fit$df.residual <- fit$n - length(cf)
  fit$limit <- NULL
  if (!is.finite(th)) {
    fit$limit <- .tulm_limit_fit(fit, th)
    ## the covariates' coefficients of the limit are those of its own fit
    if (p) fit$coefficients[length(cf) - p + seq_len(p)] <- fit$limit[length(fit$limit) - p + seq_len(p)]
  }
  mu <- .tulm_mean(fit, fit$x, .subset2(fit, "Z"))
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
  if (.tulm_p(fit)) X <- cbind(X, fit$Z.sorted)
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

## The mean at x and the covariates' rows Z (NULL: every covariate at 0, the
## broken line alone)
.tulm_mean <- function(fit, x, Z = NULL) {
  cf <- fit$coefficients
  th <- cf[["theta"]]
  p <- .tulm_p(fit)
  if (p && is.null(Z)) Z <- matrix(0, length(x), p)
  if (!is.finite(th)) {
    X <- .tulm_limit_design(fit, th, x)
    if (p) X <- cbind(X, Z)
    if (ncol(X) == 0L) return(rep(0, length(x)))
    return(drop(X %*% fit$limit))
  }
  k <- length(cf) - p
  line_cf <- cf[seq_len(k)]
  get <- function(nm) if (nm %in% names(line_cf)) line_cf[[nm]] else 0
  mu <- get("alpha") + get("beta_prime") * pmin(x - th, 0) + get("beta") * pmax(x - th, 0)
  if (p) mu <- mu + drop(Z %*% cf[k + seq_len(p)])
  mu
}

## ---- covariates ----
## The terms after the first are covariates: the columns of the model matrix
## of y ~ x + ... less the intercept and x's own column, so that factors,
## interactions and their names are those of lm.

## the number of covariate columns of a fit
.tulm_p <- function(fit) length(.subset2(fit, "covariates")$names)

## the covariates' columns of model frame mf for terms mt (x is set to 0
## there: its column is dropped, and its class does not matter)
.tulm_cov_matrix <- function(mt, mf, contrasts = NULL) {
  xv <- attr(mt, "term.labels")[1L]
  mf[[xv]] <- numeric(nrow(mf))
  X <- model.matrix(mt, mf, contrasts.arg = contrasts)
  keep <- attr(X, "assign") > 1L
  Z <- X[, keep, drop = FALSE]
  attr(Z, "assign") <- attr(X, "assign")[keep]
  attr(Z, "contrasts") <- attr(X, "contrasts")
  Z
}

## Checks the covariate terms (none may involve x; each variable numeric, a
## factor, logical or character as lm takes them) and builds their columns.
.tulm_cov_setup <- function(mt, mf) {
  labs <- attr(mt, "term.labels")
  fac <- attr(mt, "factors")
  vars <- as.list(attr(mt, "variables"))[-1L]
  xi <- which(fac[, 1L] > 0)
  xnames <- all.vars(vars[[xi]])
  for (j in seq_along(labs)[-1L]) {
    for (r in which(fac[, j] > 0)) {
      if (r == xi || any(all.vars(vars[[r]]) %in% xnames))
        stop(gettextf("the covariate term '%s' involves the explanatory variable '%s': it enters the model through the broken line only",
                      labs[j], labs[1L]), domain = NA)
    }
  }
  cvars <- unique(unlist(lapply(seq_along(labs)[-1L], function(j) which(fac[, j] > 0))))
  for (r in cvars) {
    v <- mf[[rownames(fac)[r]]]
    if (!(is.factor(v) || is.logical(v) || is.character(v) || is.numeric(unclass(v))))
      stop(gettextf("the covariate '%s' must be numeric, a factor, logical or character, not of class \"%s\"",
                    rownames(fac)[r], paste(class(v), collapse = "\", \"")), domain = NA)
  }
  Z <- .tulm_cov_matrix(mt, mf)
  if (ncol(Z) == 0L) stop("the covariate terms have no columns")
  if (any(!is.finite(Z)))
    stop("the covariates must have finite values (NAs are handled by 'na.action')")
  nms <- colnames(Z)
  ctr <- attr(Z, "contrasts")
  Z <- matrix(as.double(Z), nrow(Z), ncol(Z), dimnames = list(NULL, nms))
  list(Z = Z, names = nms, labels = labs[-1L], contrasts = ctr,
       xlevels = stats::.getXlevels(mt, mf))
}

## The covariates must add to the columns 1 and x of the broken line (for
## every model: the fit's closed forms use both) and to each other: otherwise
## their coefficients are not identified.
.tulm_cov_rank <- function(Z, x, xlab) {
  F0 <- cbind(1, x)
  q <- qr(cbind(F0, Z))
  if (q$rank < 2L + ncol(Z)) {
    j <- q$pivot[seq.int(q$rank + 1L, 2L + ncol(Z))] - 2L
    bad <- colnames(Z)[j[j > 0L]]
    inline <- vapply(bad, function(b) qr(cbind(F0, Z[, b]))$rank <= 2L, NA)
    if (any(inline))
      stop(gettextf("the covariates %s are collinear with the constant and the explanatory variable '%s' (the columns 1 and x of the broken line): drop them",
                    paste(bad[inline], collapse = ", "), xlab), domain = NA)
    stop(gettextf("the covariates are collinear (%s a linear combination of the others): their coefficients are not identified",
                  paste(bad, collapse = ", ")), domain = NA)
  }
  invisible(NULL)
}

## ---- x as dates or times ----
## A Date or POSIXct x is fitted in its numbers (days or seconds since
## 1970-01-01); change-points go back to the user in x's class.
.tulm_x_class <- function(x) {
  if (inherits(x, "Date")) return(list(class = "Date"))
  if (inherits(x, "POSIXct")) return(list(class = "POSIXct", tz = attr(x, "tzone")))
  NULL
}

## change-points v (numbers) in the class of the fit's x
.tulm_x_out <- function(fit, v) {
  xc <- .subset2(fit, "x.class")
  if (is.null(xc)) return(v)
  v <- as.double(v)
  if (xc$class == "Date") structure(v, class = "Date")
  else structure(v, class = c("POSIXct", "POSIXt"), tzone = xc$tz)
}

## change-points given by the user (numbers, or dates and times converted to
## the numbers of the fit's x)
.tulm_x_in <- function(fit, v, what) {
  if (inherits(v, c("Date", "POSIXct"))) {
    xc <- .subset2(fit, "x.class")
    if (is.null(xc))
      stop(gettextf("'%s' is a date or time, but the fit's x is numeric", what), domain = NA)
    if (xc$class == "Date" && inherits(v, "POSIXct")) v <- as.Date(v, tz = attr(v, "tzone"))
    if (xc$class == "POSIXct" && inherits(v, "Date")) v <- as.POSIXct(v)
    v <- as.numeric(v)
  }
  v
}

## change-points as text in the class of the fit's x
.tulm_x_text <- function(fit, v, digits) {
  if (is.null(.subset2(fit, "x.class"))) return(format(v, digits = digits))
  out <- format(.tulm_x_out(fit, v))
  out[!is.finite(v)] <- format(v[!is.finite(v)])
  out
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
  theta0 <- .tulm_x_in(fit, theta0, "theta0")
  a <- .tulm_sl_args(theta0, alpha0, method, acc, quiet)
  theta0 <- a$theta0; alpha0 <- a$alpha0; method <- a$method; acc <- a$acc
  if (!is.null(alpha0) && abs(fit$model.number) == 3L) .tulm_no_height(fit)
  ptr <- .tulm_ptr(fit)
  acc <- as.double(acc)
  if (method != "mc" || length(theta0) == 1L)
    return(.Call(tulm_value_sl_report, ptr, theta0, alpha0, method, acc, !quiet))
  ## Monte-Carlo SLs take seconds each: one progress step per hypothesis
  ## (the draws themselves can be interrupted)
  progress <- progressr::progressor(steps = length(theta0))
  r <- numeric(length(theta0))
  for (i in seq_along(theta0)) {
    r[i] <- .Call(tulm_value_sl_report, ptr, theta0[i], if (is.null(alpha0)) NULL else alpha0[i],
                  method, acc, !quiet)
    progress()
  }
  r
}

## the error for a joint (theta, alpha) request on model 3 or -3
.tulm_no_height <- function(fit) {
  stop(gettextf("model %d has no height parameter alpha (its mean is zero at the change-point), so there are no joint SLs or regions for (theta, alpha); use a model with a level (1, 2 or -2) or the SLs of theta alone",
                fit$model.number), domain = NA)
}

## ---- confidence interval for theta ----
confint.tulm <- function(object, parm, level = 0.95, method = c("clr", "af"), ...) {
  .tulm_call({
    .tulm_check_fit(object)
    .tulm_no_dots(...)
    level <- .tulm_level(level)
    method <- .tulm_method(method, c("clr", "af"))
    if (missing(parm) || identical(parm, "theta") || identical(parm, 1) || identical(parm, 1L))
      .tulm_theta_set_user(object, level, method)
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

## the confidence set as the user sees it: for a Date or POSIXct x a data
## frame of interval ends in that class (one row per interval)
.tulm_theta_set_user <- function(object, level, method) {
  r <- .tulm_theta_set(object, level, method)
  if (is.null(.subset2(object, "x.class"))) return(r)
  out <- data.frame(lower = .tulm_x_out(object, r[, 1]), upper = .tulm_x_out(object, r[, 2]))
  names(out) <- colnames(r)
  if (nrow(r)) rownames(out) <- rownames(r)
  out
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
  if (abs(fit$model.number) == 3L) .tulm_no_height(fit)
  ## the region is one computation of the core (which can be interrupted);
  ## the core reports the share of its rows done, in hundredths
  progress <- progressr::progressor(steps = 100L)
  progress(amount = 0, message = gettext("computing the joint confidence region"))
  done <- 0L
  hook <- function(frac) {
    k <- min(100L, as.integer(floor(100 * frac)))
    if (k > done) {
      progress(amount = k - done)
      done <<- k
    }
  }
  r <- .Call(tulm_value_cr, .tulm_ptr(fit), level, method, as.double(increment), !quiet, hook)
  if (done < 100L) progress(amount = 100L - done)
  out <- data.frame(theta = .tulm_x_out(fit, r$rows[, 1]), alpha.min = r$rows[, 2],
                    alpha.max = r$rows[, 3])
  iv <- r$intervals
  colnames(iv) <- c("lower", "upper")
  attr(out, "intervals") <- iv
  attr(out, "level") <- level
  attr(out, "method") <- method
  attr(out, "estimate") <- fit$coefficients[c("theta", "alpha")]
  attr(out, "variables") <- c(attr(fit$terms, "term.labels")[1L], deparse(fit$terms[[2L]]))
  class(out) <- c("tulm_region", "data.frame")
  out
}

print.tulm_region <- function(x, ...) {
  cat(gettextf("%s-percent joint confidence region for (theta, alpha) by method %s",
               format(100 * attr(x, "level")), toupper(attr(x, "method"))), "\n\n", sep = "")
  y <- x
  class(y) <- "data.frame"
  attr(y, "intervals") <- attr(y, "level") <- attr(y, "method") <- attr(y, "estimate") <- NULL
  attr(y, "variables") <- NULL
  print(y, ...)
  invisible(x)
}

## ---- methods ----
## the call and the mean function of a fit or its summary
.tulm_print_head <- function(x) {
  cat("\nCall:\n", paste(deparse(x$call), sep = "\n", collapse = "\n"), "\n\n", sep = "")
  cat(gettextf("Broken-line model %d: mean %s", x$model.number,
               .tulm_mean_text[[as.character(x$model.number)]]), "\n", sep = "")
  cv <- .subset2(x, "covariates")
  if (!is.null(cv))
    cat(gettextf("  plus the covariate terms %s (alpha: the line's height at theta with the covariates at 0)",
                 paste(cv$labels, collapse = ", ")), "\n", sep = "")
}

print.tulm <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  .tulm_print_head(x)
  cat("\n")
  cat("Coefficients:\n")
  print.default(format(x$coefficients, digits = digits), print.gap = 2L, quote = FALSE)
  if (!is.null(.subset2(x, "x.class")))
    cat(gettextf("theta as a %s: %s", x$x.class$class,
                 .tulm_x_text(x, x$coefficients[["theta"]], digits)), "\n", sep = "")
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
            coefficients = .tulm_coef_table(object), sigma2 = object$sigma2,
            variance.known = object$variance.known, df.residual = object$df.residual,
            n = object$n, nochange = nochange, nochange.theta0 = th0,
            nochange.null = switch(as.character(abs(object$model.number)),
                                   "1" = "a straight line", "2" = "a constant mean",
                                   "3" = "a zero mean"),
            confint = ci, level = level, method = method,
            residuals = object$residuals, x.class = .subset2(object, "x.class"))
  if (.tulm_p(object)) {
    r$covariates <- object$covariates
    r$nochange.null <- paste(r$nochange.null, gettext("and the covariates"))
  }
  class(r) <- "summary.tulm"
  r
}

print.summary.tulm <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  .tulm_print_head(x)
  cat(gettextf("%d observations", x$n), "\n\n", sep = "")
  cat("Residuals:\n")
  print(summary(x$residuals, digits = digits))
  ci <- x$confint
  ends <- if (nrow(ci)) paste0("[", .tulm_x_text(x, ci[, 1], digits), ", ",
                               .tulm_x_text(x, ci[, 2], digits), "]", collapse = " U ")
          else gettext("empty")
  cat("\n", gettext("Coefficients, conditional on theta-hat (theta: its confidence set):"),
      "\n", sep = "")
  .tulm_print_coef_table(x$coefficients, gettextf("%s%% set: %s", format(100 * x$level), ends),
                         digits, if (is.null(x$x.class)) NULL else .tulm_x_text(x, x$coefficients[["theta", 1L]], digits))
  if (x$variance.known) cat("Error variance known\n")
  else cat(gettextf("Residual variance: %s on %d degrees of freedom",
                    format(x$sigma2, digits = digits), x$df.residual), "\n", sep = "")
  cat("\n", gettextf("No change inside the data (%s, theta0 = %s):", x$nochange.null,
                     .tulm_x_text(x, x$nochange.theta0, digits)), "\n", sep = "")
  cat(gettextf("  SL by \"clr\": %s   SL by \"af\": %s",
               format.pval(x$nochange[["clr"]], digits = digits),
               format.pval(x$nochange[["af"]], digits = digits)), "\n", sep = "")
  cat("\n", gettextf("%s-percent confidence set for theta by \"%s\": %s",
                     format(100 * x$level), x$method, ends), "\n\n", sep = "")
  invisible(x)
}

nobs.tulm <- function(object, ...) object$n

## ---- plots ----
## which: lm's numbers for the residual plots at theta-hat (1 residuals
## against fitted values, 2 normal Q-Q, 3 scale-location, 4 Cook's distance,
## 5 residuals against leverage, 6 Cook's distance against leverage), 7 the
## data with the fitted broken line (the default), 8 the joint region.
plot.tulm <- function(x, which = 7L, level = 0.95, method = c("clr", "af"), ci = TRUE,
                      band = FALSE, theta.uncertainty = FALSE, increment = 0.2, xlab = NULL,
                      ylab = NULL, main = NULL, ...) {
  .tulm_call(.tulm_plot(x, which, level, method, ci, band, theta.uncertainty, increment, xlab,
                        ylab, main, ...),
             .tulm_user_call("plot"))
}

.tulm_plot <- function(x, which, level, method, ci, band, theta.uncertainty, increment, xlab,
                       ylab, main, ...) {
  .tulm_check_fit(x)
  if (!is.numeric(which) || !length(which) || anyNA(which) || any(!(which %in% 1:8)))
    stop("'which' must be numbers from 1 to 8: 1 to 6 lm's residual plots at theta-hat, 7 the data and the fit, 8 the joint region")
  for (a in c("ci", "band", "theta.uncertainty")) {
    v <- get(a)
    if (!is.logical(v) || length(v) != 1L || is.na(v))
      stop(gettextf("'%s' must be TRUE or FALSE", a), domain = NA)
  }
  method <- .tulm_method(method, c("clr", "af"))
  level <- .tulm_level(level)
  if (length(which) > 1L && grDevices::dev.interactive()) {
    op <- grDevices::devAskNewPage(TRUE)
    on.exit(grDevices::devAskNewPage(op))
  }
  res <- NULL
  for (w in which) {
    if (w <= 6) {
      L <- .tulm_lm(x)
      args <- list(L$lm, which = w, sub.caption = paste(deparse(x$call), collapse = " "), ...)
      if (!is.null(main)) args$main <- main
      do.call(plot, args)
    } else if (w == 8) {
      reg <- .tulm_region(x, level, method, increment, TRUE)
      res <- plot(reg, main = main, ...)
    } else {
      res <- .tulm_plot_fit(x, level, method, ci, band, theta.uncertainty, xlab, ylab, main, ...)
    }
  }
  invisible(res)
}

## the corner of the plot region with the fewest points, for the legend
.tulm_legend_corner <- function(px, py) {
  u <- par("usr")
  fx <- (px - u[1]) / (u[2] - u[1])
  fy <- (py - u[3]) / (u[4] - u[3])
  n <- c(topleft = sum(fx < 0.45 & fy > 0.7), topright = sum(fx > 0.55 & fy > 0.7),
         bottomright = sum(fx > 0.55 & fy < 0.3 & fy > 0.1),
         bottomleft = sum(fx < 0.45 & fy < 0.3 & fy > 0.1))
  names(n)[which.min(n)]
}

.tulm_plot_fit <- function(x, level, method, ci, band, theta.uncertainty, xlab, ylab, main, ...) {
  if (is.null(xlab)) xlab <- attr(x$terms, "term.labels")[1L]
  ## with covariates the partial fit: the response less the covariates' part
  ## against x, with the broken line at the covariates 0
  py <- x$y
  if (.tulm_p(x)) py <- x$y - (x$fitted.values - .tulm_mean(x, x$x))
  if (is.null(ylab))
    ylab <- if (.tulm_p(x)) gettextf("%s less the covariate terms", deparse(x$terms[[2L]]))
            else deparse(x$terms[[2L]])
  iv <- if (ci) .tulm_theta_set(x, level, method) else NULL
  th <- x$coefficients[["theta"]]
  g <- seq(min(x$x), max(x$x), length.out = 201L)
  if (is.finite(th) && th > min(x$x) && th < max(x$x)) g <- sort(c(g, th))
  bd <- NULL
  if (band) {
    bd <- .tulm_predict(x, structure(list(x = g), class = "tulm_xvalues"), FALSE, "confidence",
                        level, theta.uncertainty, method, NULL)
  }
  yr <- range(c(py, if (!is.null(bd)) bd[, c("lwr", "upr")]), finite = TRUE)
  ## room below the points for the set
  if (!is.null(iv)) yr[1L] <- yr[1L] - 0.08 * diff(yr)
  plot(.tulm_x_out(x, x$x), py, xlab = xlab, ylab = ylab, main = main, ylim = yr, type = "n", ...)
  if (!is.null(bd))
    polygon(c(g, rev(g)), c(bd[, "lwr"], rev(bd[, "upr"])), col = grDevices::adjustcolor("grey", 0.5),
            border = NA)
  points(x$x, py, ...)
  lines(g, .tulm_mean(x, g), lwd = 2)
  if (is.finite(th)) abline(v = th, lty = 2)
  u <- par("usr")
  leg <- c(gettext("fitted broken line"))
  lwd <- 2
  col <- "black"
  if (!is.null(bd)) {
    leg <- c(leg, gettextf("%s%% confidence band%s", format(100 * level),
                           if (theta.uncertainty) gettext(" (with theta's uncertainty)") else ""))
    lwd <- c(lwd, 8)
    col <- c(col, grDevices::adjustcolor("grey", 0.5))
  }
  if (!is.null(iv) && nrow(iv)) {
    ## the set as bars inside the frame, above the axis; an end beyond the
    ## plotted x range (an unbounded set) is an arrow to the frame
    yb <- u[3] + 0.04 * (u[4] - u[3])
    for (i in seq_len(nrow(iv))) {
      lo <- max(iv[i, 1], u[1])
      hi <- min(iv[i, 2], u[2])
      if (lo > hi) next
      segments(lo, yb, hi, yb, lwd = 6, col = "steelblue", lend = 1)
      dx <- 0.04 * (u[2] - u[1])
      if (iv[i, 1] < u[1]) arrows(lo + dx, yb, u[1], yb, length = 0.1, lwd = 2, col = "steelblue")
      if (iv[i, 2] > u[2]) arrows(hi - dx, yb, u[2], yb, length = 0.1, lwd = 2, col = "steelblue")
    }
    leg <- c(leg, gettextf("%s%% confidence set for theta (%s)", format(100 * level), method))
    lwd <- c(lwd, 6)
    col <- c(col, "steelblue")
  }
  if (length(leg) > 1L)
    legend(.tulm_legend_corner(x$x, py), bty = "n", lwd = lwd, lty = 1, col = col, legend = leg,
           inset = 0.01)
  invisible(iv)
}

plot.tulm_region <- function(x, xlab = NULL, ylab = NULL, main = NULL,
                             col = "lightsteelblue", border = "steelblue4", ...) {
  v <- attr(x, "variables")
  if (is.null(xlab)) xlab <- if (is.null(v)) "theta" else gettextf("theta (change-point in %s)", v[1L])
  if (is.null(ylab)) ylab <- if (is.null(v)) "alpha" else gettextf("alpha (%s at the change-point)", v[2L])
  if (is.null(main))
    main <- gettextf("%s%% joint confidence region (%s)", format(100 * attr(x, "level")),
                     attr(x, "method"))
  th0 <- x$theta
  th <- as.numeric(th0)
  lo <- x$alpha.min
  hi <- x$alpha.max
  keep <- is.finite(th) & is.finite(lo) & is.finite(hi)
  if (!any(keep)) stop("the region has no finite rows to draw")
  plot(range(th0[keep]), range(c(lo[keep], hi[keep])), type = "n", xlab = xlab, ylab = ylab,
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

## `$` takes whole names only (fit$mod is not fit$model)
## (the lm components "qr" and "rank", which stats' diagnostics read, are
## those of the linear model at theta-hat)
`$.tulm` <- function(x, name) {
  v <- .subset2(x, name, exact = TRUE)
  if (is.null(v) && name %in% c("qr", "rank")) v <- .subset2(.tulm_lm(x)$lm, name)
  v
}
