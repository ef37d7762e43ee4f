## Many responses on one design: tulm(Y ~ x) with a matrix response.
##
## The design (x, weights or Sigma, model) is validated and set up by one
## ordinary single fit of a representative column; every other column is a new
## raw response for a Ctulm object of that design (tulm_value_set_y), so the
## whitening, the design tables and the bases are computed once per worker
## instead of once per column. The columns run through future.apply: in turn
## under the default plan, in parallel under the user's plan. Every worker (or
## chunk of columns sent to one) builds its own Ctulm object, as the compiled
## object cannot travel between R processes.
##
## Missing values: with na.omit or na.exclude, a response with NA drops those
## rows for itself only (its n says so); columns sharing a pattern of missing
## rows share a design. na.fail stops at any NA.

## ---- set-up ----

.tulm_multi <- function(cl, caller, formula, model_no, variance.known, Sigma, quiet) {
  ## the frame with every row, missing values kept: the rows each response
  ## loses are decided per column
  mfc <- cl[c(1L, match(c("formula", "data", "subset", "weights"), names(cl), 0L))]
  mfc[[1L]] <- quote(stats::model.frame)
  mfc$na.action <- quote(stats::na.pass)
  mf <- eval(mfc, caller)
  Y <- model.response(mf)
  if (!is.numeric(Y)) stop(simpleError(gettext("the responses must be numeric"), cl))
  K <- ncol(Y)
  if (K == 0L) stop(simpleError(gettext("the response matrix has no columns"), cl))
  nms <- colnames(Y)
  if (is.null(nms)) nms <- rep("", K)
  nms[is.na(nms) | nms == ""] <- paste0("Y", seq_len(K))[is.na(nms) | nms == ""]
  rn <- rownames(mf)

  ## a response's own missing rows (rows that lose x or a weight are lost by all)
  other <- if (ncol(mf) > 1L) !stats::complete.cases(mf[-1L]) else logical(nrow(mf))
  nay <- is.na(Y) & !other
  key <- character(K)
  hasna <- which(colSums(nay) > 0L)
  for (j in hasna) key[j] <- paste(which(nay[, j]), collapse = ",")
  ukey <- unique(key)
  grp <- match(key, ukey)

  data <- if (!is.null(cl[["data"]])) eval(cl[["data"]], caller) else NULL
  env <- new.env(parent = caller)
  env$.tulm_data <- data
  env$.tulm_Sigma <- Sigma
  lhs <- formula[[2L]]
  refit <- list(call = cl, env = env, formula = formula, lhs = lhs,
                cbind = is.call(lhs) && identical(lhs[[1L]], as.name("cbind")) &&
                  length(lhs) == K + 1L,
                names.unique = !anyDuplicated(nms) && !is.null(colnames(Y)),
                model.number = model_no, variance.known = variance.known)

  failed <- character(K)       # the reason a column cannot be fitted, "" when it can
  col_group <- integer(K)      # its design, 0 when it cannot be fitted
  col_index <- integer(K)      # its column in the design's response matrix
  n_col <- rep(NA_integer_, K)
  groups <- list()
  first_template <- TRUE
  template_error <- NULL
  coef_names <- NULL
  x_class <- NULL              # a Date or POSIXct x: its class, from the single fits
  covariates <- NULL           # the covariate terms and columns, from the single fits
  level_model <- abs(model_no) != 3L   # models with a level alpha fit a constant exactly
  for (g in seq_along(ukey)) {
    cols <- which(grp == g)
    ## columns a single fit would reject, or that carry no information
    rows <- !other & !nay[, cols[1L]]
    Yg <- Y[rows, cols, drop = FALSE]
    fin <- colSums(!is.finite(Yg)) == 0L
    flat <- rep(FALSE, length(cols))
    if (nrow(Yg) > 0L && any(fin)) {
      hi <- apply(Yg[, fin, drop = FALSE], 2L, max)
      lo <- apply(Yg[, fin, drop = FALSE], 2L, min)
      flat[fin] <- if (level_model) hi == lo else hi == 0 & lo == 0
    }
    failed[cols[!fin]] <- gettext("non-finite values")
    failed[cols[fin & flat]] <- if (level_model) gettext("all values equal") else gettext("all values zero")
    good <- cols[fin & !flat]
    if (!length(good)) next
    rep_col <- good[1L]
    tmpl <- tryCatch(.tulm_multi_refit(refit, rep_col, nms, quiet = !first_template || quiet),
                     error = function(e) e)
    first_template <- FALSE
    if (inherits(tmpl, "error")) {
      failed[good] <- conditionMessage(tmpl)
      if (is.null(template_error)) template_error <- conditionMessage(tmpl)
      next
    }
    if (is.null(coef_names)) coef_names <- names(tmpl$coefficients)
    if (is.null(x_class)) x_class <- .subset2(tmpl, "x.class")
    if (is.null(covariates)) covariates <- .subset2(tmpl, "covariates")
    kept <- match(rownames(tmpl$model), rn)
    if (anyNA(kept)) stop("internal error: rows of a single fit not found in the data")
    ord <- tmpl$order
    M <- Y[kept, good, drop = FALSE][ord, , drop = FALSE]
    dimnames(M) <- NULL
    storage.mode(M) <- "double"
    xs <- tmpl$x.sorted
    groups[[length(groups) + 1L]] <- list(
      design = list(y = tmpl$y.sorted, x = xs, model = model_no, vk = variance.known,
                    Sigma = tmpl$Sigma, Z = .subset2(tmpl, "Z.sorted"),
                    nochange = if (model_no > 0) max(xs) else min(xs)),
      Y = M, columns = good, n = length(xs))
    col_group[good] <- length(groups)
    col_index[good] <- seq_along(good)
    n_col[good] <- length(xs)
  }
  if (!any(col_group > 0L)) {
    if (!is.null(template_error) && all(failed == template_error)) stop(simpleError(template_error, cl))
    stop(simpleError(gettextf("no response can be fitted (%s)", .tulm_multi_list(nms, failed)), cl))
  }

  obj <- list(call = cl, terms = attr(mf, "terms"), model.number = model_no,
              variance.known = variance.known, responses = nms, n = stats::setNames(n_col, nms),
              rows = rn[!other],
              na.rows = stats::setNames(lapply(seq_len(K), function(j)
                if (key[j] == "") NULL else rn[nay[, j]]), nms),
              groups = groups, column.group = col_group, column.index = col_index,
              failed = stats::setNames(failed, nms), refit = refit, x.class = x_class)
  if (!is.null(covariates)) obj$covariates <- covariates
  class(obj) <- "tulm_multi"

  ## the estimates of every column
  res <- .tulm_multi_pass(obj, "mle", list(), seed = FALSE, quiet = TRUE)
  p <- length(coef_names)
  cf <- matrix(NA_real_, p, K, dimnames = list(coef_names, nms))
  mle <- matrix(NA_real_, 5L, K, dimnames = list(c("theta", "alpha", "beta-prime", "beta", "var"), nms))
  for (j in which(col_group > 0L)) {
    v <- res[[j]]
    if (inherits(v, "tulm_multi_failure")) {
      failed[j] <- v$message
      col_group[j] <- 0L
      next
    }
    cf[, j] <- .tulm_multi_coef(v, model_no)
    ## at an infinite change-point the covariates' coefficients are those of
    ## the limit's own fit, as the single fit gives them
    if (!is.finite(v[1L]) && length(v) > 6L)
      cf[, j] <- suppressWarnings(.tulm_multi_refit(refit, j, nms))$coefficients
    mle[, j] <- v[1:5]
  }
  obj$failed <- stats::setNames(failed, nms)
  obj$column.group <- col_group
  obj$coefficients <- cf
  obj$mle <- mle
  obj$sigma2 <- mle["var", ]
  obj$df.residual <- stats::setNames(obj$n - p, nms)
  if (any(failed != "")) {
    warning(simpleWarning(gettextf("%d of %d responses cannot be fitted; their results are NA: %s",
                                   sum(failed != ""), K, .tulm_multi_list(nms, failed)), cl))
  }
  obj
}

## "name (reason)" for the failed columns, the first few of them
.tulm_multi_list <- function(nms, failed, max = 10L) {
  j <- which(failed != "")
  s <- paste0(nms[j], " (", failed[j], ")")
  if (length(s) > max) s <- c(s[seq_len(max)], gettextf("and %d more", length(s) - max))
  paste(s, collapse = ", ")
}

## the coefficients of a single fit from the core's estimates (the user's x),
## the covariates' after the broken line's
.tulm_multi_coef <- function(v, model) {
  if (length(v) > 6L) return(c(.tulm_multi_coef(v[1:6], model), v[-(1:6)]))
  switch(as.character(model),
         "1" = v[1:4],
         "2" = v[c(1L, 2L, 4L)],
         "-2" = c(v[1:2], -v[3]),
         "3" = v[c(1L, 4L)],
         "-3" = c(v[1], -v[3]))
}

## The single fit of column j: tulm() on the same call with that column as the
## response, so that it is exactly what the user would get by fitting it alone.
.tulm_multi_refit <- function(refit, j, nms, quiet = TRUE) {
  lhs <- if (refit$cbind) refit$lhs[[j + 1L]]
         else if (refit$names.unique) bquote(.(refit$lhs)[, .(nms[j])])
         else bquote(.(refit$lhs)[, .(j)])
  f <- refit$formula
  f[[2L]] <- lhs
  cl <- refit$call
  cl[["formula"]] <- f
  if (!is.null(cl[["data"]])) cl[["data"]] <- quote(.tulm_data)
  if (!is.null(cl[["Sigma"]])) cl[["Sigma"]] <- quote(.tulm_Sigma)
  cl[["model"]] <- refit$model.number
  cl[["variance.known"]] <- refit$variance.known
  cl[["quiet"]] <- quiet
  cl[[1L]] <- quote(tulm::tulm)
  fit <- eval(cl, refit$env)
  shown <- refit$call
  shown[["formula"]] <- f
  fit$call <- shown
  fit
}

## ---- the pass over the columns ----

## One function per pass, sent with every chunk of columns: it builds the
## chunk's Ctulm objects on first use (one per design), and for each column
## sets the response and computes what the pass asks for. A column whose
## computation fails gives a failure record; the others go on.
.tulm_multi_worker <- function(designs, what, args, quiet, progress) {
  ## forced here: an unforced argument would carry the caller's frame (the
  ## whole fit and every column) to each worker with the function
  force(designs); force(what); force(args); force(quiet); force(progress)
  objs <- vector("list", length(designs))
  builds <- 0L
  function(el) {
    g <- el[[1L]]
    d <- designs[[g]]
    r <- tryCatch({
      o <- objs[[g]]
      if (is.null(o) || !.Call(tulm_value_valid, o@.xData$.pointer)) {
        ## the design's warnings were shown by its single fit
        o <- suppressWarnings(.tulm_new_core(d$y, d$x, d$model, d$vk, d$Sigma, TRUE, Z = d$Z))
        objs[[g]] <<- o
        builds <<- builds + 1L
      }
      ptr <- o@.xData$.pointer
      .Call(tulm_value_set_y, ptr, el[[2L]])
      .tulm_multi_value(ptr, d, what, args, quiet)
    }, error = function(e) structure(list(message = conditionMessage(e)), class = "tulm_multi_failure"))
    if (el[[3L]] > 0L) progress(amount = el[[3L]])
    attr(r, "builds") <- builds
    r
  }
}

.tulm_multi_value <- function(ptr, d, what, args, quiet) {
  switch(what,
         mle = .Call(tulm_value_mle, ptr),
         ci = .Call(tulm_value_ci, ptr, args$level, args$method),
         sl = .Call(tulm_value_sl_report, ptr, args$theta0, args$alpha0, args$method, args$acc,
                    !quiet),
         summary = {
           sl_of <- function(m) tryCatch(.Call(tulm_value_sl_report, ptr, d$nochange, NULL, m, NA_real_, FALSE),
                                         error = function(e) NA_real_)
           list(ci = .Call(tulm_value_ci, ptr, args$level, args$method),
                nochange = c(clr = sl_of("clr"), af = sl_of("af")))
         })
}

## The progress steps of m columns: at most 200 in all, each carried by one
## column (tick[i] steps, mostly 0 or 1; signals cost more than a cheap
## column)
.tulm_multi_ticks <- function(m) {
  steps <- min(m, 200L)
  diff(c(0L, (seq_len(m) * steps) %/% m))
}

## Runs a pass over the columns that can be fitted; returns a list with one
## entry per column (NULL for the columns that cannot be fitted).
.tulm_multi_pass <- function(object, what, args, seed, quiet) {
  K <- length(object$responses)
  ok <- which(object$column.group > 0L)
  out <- vector("list", K)
  if (!length(ok)) return(out)
  groups <- object$groups
  m <- length(ok)
  tick <- .tulm_multi_ticks(m)
  X <- lapply(seq_len(m), function(i) {
    j <- ok[i]
    g <- object$column.group[j]
    list(g, groups[[g]]$Y[, object$column.index[j]], tick[i])
  })
  designs <- lapply(groups, `[[`, "design")
  progress <- progressr::progressor(steps = sum(tick))
  FUN <- .tulm_multi_worker(designs, what, args, quiet, progress)
  ## FUN carries everything it needs in its own environment: no scan for globals
  res <- future.apply::future_lapply(X, FUN, future.seed = seed, future.packages = "tulm",
                                     future.globals = FALSE,
                                     future.chunk.size = getOption("tulm.chunk.size"))
  out[ok] <- res
  out
}

## warns about the columns whose pass failed (not those known at the fit)
.tulm_multi_warn_failed <- function(object, res, cl) {
  bad <- vapply(res, inherits, NA, "tulm_multi_failure")
  if (any(bad)) {
    why <- character(length(res))
    why[bad] <- vapply(res[bad], `[[`, "", "message")
    warning(simpleWarning(gettextf("%d responses give NA: %s", sum(bad),
                                   .tulm_multi_list(object$responses, why)), cl))
  }
  bad
}

.tulm_check_multi <- function(fit) {
  if (!inherits(fit, "tulm_multi")) stop("'fit' must be a \"tulm_multi\" fit")
}

## ---- results ----

confint.tulm_multi <- function(object, parm, level = 0.95, method = c("clr", "af"), ...) {
  .tulm_call(.tulm_multi_confint(object, parm, level, method, ...), .tulm_user_call("confint"))
}

.tulm_multi_confint <- function(object, parm, level, method, ...) {
  cl <- NULL   # conditions get the user's call from the wrapper
  if (!missing(parm) && !identical(as.character(parm), "theta"))
    stop("confidence intervals are computed for 'theta' only")
  level <- .tulm_level(level)
  method <- .tulm_method(method, c("clr", "af"))
  res <- .tulm_multi_pass(object, "ci", list(level = level, method = method), FALSE, TRUE)
  bad <- .tulm_multi_warn_failed(object, res, cl)
  ends <- lapply(res, function(r)
    if (is.null(r) || inherits(r, "tulm_multi_failure")) matrix(NA_real_, 1L, 2L) else r)
  nr <- vapply(ends, nrow, 1L)
  all_ends <- do.call(rbind, ends)
  out <- data.frame(response = rep(object$responses, nr),
                    lower = .tulm_x_out(object, all_ends[, 1L]),
                    upper = .tulm_x_out(object, all_ends[, 2L]), stringsAsFactors = FALSE)
  attr(out, "level") <- level
  attr(out, "method") <- method
  out
}

.tulm_multi_sl <- function(fit, theta0, alpha0, method, acc, quiet, cl) {
  theta0 <- .tulm_x_in(fit, theta0, "theta0")
  a <- .tulm_sl_args(theta0, alpha0, method, acc, quiet)
  theta0 <- a$theta0; alpha0 <- a$alpha0; method <- a$method; acc <- a$acc
  if (!is.null(alpha0) && abs(fit$model.number) == 3L) .tulm_no_height(fit)
  ## Monte-Carlo: every column its own parallel-safe stream, so that the
  ## results do not depend on the plan or the chunks
  res <- .tulm_multi_pass(fit, "sl", list(theta0 = theta0, alpha0 = alpha0, method = method,
                                          acc = as.double(acc)),
                          seed = identical(method, "mc"), quiet = quiet)
  .tulm_multi_warn_failed(fit, res, cl)
  r <- matrix(NA_real_, length(fit$responses), length(theta0),
              dimnames = list(fit$responses,
                              if (is.null(alpha0)) as.character(theta0)
                              else paste0("(", theta0, ", ", alpha0, ")")))
  for (j in seq_along(res))
    if (!is.null(res[[j]]) && !inherits(res[[j]], "tulm_multi_failure")) r[j, ] <- res[[j]]
  r
}

summary.tulm_multi <- function(object, level = 0.95, method = c("clr", "af"), ...) {
  .tulm_call(.tulm_multi_summary(object, level, method, ...), .tulm_user_call("summary"))
}

.tulm_multi_summary <- function(object, level, method, ...) {
  cl <- NULL   # conditions get the user's call from the wrapper
  level <- .tulm_level(level)
  method <- .tulm_method(method, c("clr", "af"))
  res <- .tulm_multi_pass(object, "summary", list(level = level, method = method), FALSE, TRUE)
  .tulm_multi_warn_failed(object, res, cl)
  K <- length(object$responses)
  ci <- character(K)
  sl <- matrix(NA_real_, K, 2L)
  ends <- vector("list", K)
  for (j in seq_len(K)) {
    r <- res[[j]]
    if (is.null(r) || inherits(r, "tulm_multi_failure")) {
      ci[j] <- NA_character_
      ends[[j]] <- matrix(NA_real_, 1L, 2L)
      next
    }
    ends[[j]] <- r$ci
    sl[j, ] <- r$nochange
  }
  tab <- data.frame(response = object$responses, n = unname(object$n),
                    theta = unname(object$coefficients["theta", ]),
                    sl.clr = sl[, 1L], sl.af = sl[, 2L], stringsAsFactors = FALSE)
  tab$ends <- ends
  r <- list(call = object$call, model.number = object$model.number,
            variance.known = object$variance.known, table = tab, level = level,
            method = method, failed = object$failed, x.class = object$x.class)
  if (!is.null(object$covariates)) r$covariates <- object$covariates
  class(r) <- "summary.tulm_multi"
  r
}

.tulm_multi_head <- function(x) .tulm_print_head(x)

print.summary.tulm_multi <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  .tulm_multi_head(x)
  tab <- x$table
  fmt_set <- function(e) {
    if (all(is.na(e))) return(NA_character_)
    paste0("[", .tulm_x_text(x, e[, 1L], digits), ", ", .tulm_x_text(x, e[, 2L], digits), "]",
           collapse = " U ")
  }
  show <- data.frame(response = tab$response, n = tab$n,
                     theta = .tulm_x_text(x, tab$theta, digits),
                     set = vapply(tab$ends, fmt_set, ""),
                     clr = format(tab$sl.clr, digits = digits),
                     af = format(tab$sl.af, digits = digits), stringsAsFactors = FALSE)
  names(show) <- c("response", "n", "theta",
                   gettextf("%s%% set (%s)", format(100 * x$level), x$method),
                   "SL clr", "SL af")
  cat(gettextf("%d responses; SLs of no change inside the data (theta0 at the last x value)",
               nrow(tab)), "\n\n", sep = "")
  print(show, row.names = FALSE, right = TRUE)
  if (any(x$failed != ""))
    cat("\n", gettextf("cannot be fitted: %s", .tulm_multi_list(tab$response, x$failed)), "\n", sep = "")
  cat("\n")
  invisible(x)
}

print.tulm_multi <- function(x, digits = max(3L, getOption("digits") - 3L), max.responses = 10L, ...) {
  .tulm_multi_head(x)
  K <- length(x$responses)
  n <- x$n[!is.na(x$n)]
  cat(gettextf("%d responses, %s observations each", K,
               if (length(unique(n)) <= 1L) format(n[1L]) else paste(range(n), collapse = " to ")),
      "\n\nCoefficients:\n", sep = "")
  cf <- x$coefficients
  shown <- seq_len(min(K, max.responses))
  print.default(cf[, shown, drop = FALSE], digits = digits, print.gap = 2L)
  if (K > max.responses) cat(gettextf("... and %d more responses", K - max.responses), "\n", sep = "")
  if (any(x$failed != ""))
    cat("\n", gettextf("cannot be fitted: %s", .tulm_multi_list(x$responses, x$failed)), "\n", sep = "")
  cat("\n")
  invisible(x)
}

## ---- single fits of the columns ----

`[[.tulm_multi` <- function(x, i, ...) {
  nms <- .subset2(x, "responses")
  j <- if (is.character(i) && length(i) == 1L) match(i, nms)
       else if (is.numeric(i) && length(i) == 1L && i >= 1 && i <= length(nms)) as.integer(i)
       else NA_integer_
  if (is.na(j)) stop(gettextf("no response %s among the %d responses", deparse(i), length(nms)),
                     domain = NA)
  tryCatch(.tulm_multi_refit(.subset2(x, "refit"), j, nms),
           error = function(e) stop(gettextf("response %s cannot be fitted: %s", nms[j],
                                             conditionMessage(e)), call. = FALSE, domain = NA))
}

as.list.tulm_multi <- function(x, ...) {
  nms <- x$responses
  out <- vector("list", length(nms))
  names(out) <- nms
  why <- character(length(nms))
  for (j in seq_along(nms)) {
    f <- tryCatch(.tulm_multi_refit(x$refit, j, nms), error = function(e) e)
    if (inherits(f, "error")) why[j] <- conditionMessage(f) else out[j] <- list(f)
  }
  if (any(why != ""))
    warning(gettextf("no single fit for %s", .tulm_multi_list(nms, why)), domain = NA)
  out
}

nobs.tulm_multi <- function(object, ...) object$n

## ---- the single fits' methods, column by column ----
##
## Fitted values, residuals, predictions and the broom summaries come from
## each column's own single fit (the fit [[j]] gives), so that they are those
## methods' results exactly; a column that cannot be fitted gives NA.

## f applied to the single fit of every column that can be fitted (NULL for
## the others, and with a warning for a column whose single fit cannot be
## built; an error of f itself is the caller's)
.tulm_multi_each <- function(object, f) {
  nms <- object$responses
  why <- character(length(nms))
  warned <- character()
  tick <- .tulm_multi_ticks(length(nms))
  progress <- progressr::progressor(steps = sum(tick))
  out <- lapply(seq_along(nms), function(j) {
    on.exit(if (tick[j] > 0L) progress(amount = tick[j]))
    if (object$column.group[j] == 0L) return(NULL)
    ## the refits share the design: its warnings are given once per call
    s <- withCallingHandlers(
      tryCatch(.tulm_multi_refit(object$refit, j, nms), error = function(e) e),
      warning = function(w) {
        warned <<- union(warned, conditionMessage(w))
        invokeRestart("muffleWarning")
      })
    if (inherits(s, "error")) {
      why[j] <<- conditionMessage(s)
      return(NULL)
    }
    f(s)
  })
  for (w in warned) warning(w, call. = FALSE, domain = NA)
  if (any(why != ""))
    warning(gettextf("no single fit for %s", .tulm_multi_list(nms, why)), call. = FALSE, domain = NA)
  out
}

## one column per response from named per-observation vectors, over the rows
## of the data that the design keeps (NA where a response lost a row)
.tulm_multi_by_row <- function(object, vals) {
  rows <- object$rows
  if (is.null(rows)) rows <- unique(unlist(lapply(vals, names)))
  out <- matrix(NA_real_, length(rows), length(object$responses),
                dimnames = list(rows, object$responses))
  for (j in seq_along(vals)) {
    v <- vals[[j]]
    if (is.null(v)) next
    i <- match(names(v), rows)
    out[i[!is.na(i)], j] <- v[!is.na(i)]
  }
  out
}

fitted.tulm_multi <- function(object, ...) {
  .tulm_call(.tulm_multi_by_row(object, .tulm_multi_each(object, stats::fitted)),
             .tulm_user_call("fitted"))
}

residuals.tulm_multi <- function(object, ...) {
  .tulm_call(.tulm_multi_by_row(object, .tulm_multi_each(object, function(f) residuals(f, ...))),
             .tulm_user_call("residuals"))
}

## predictions of every response: a matrix with a column per response when
## each is a vector, otherwise a list with an element per response
predict.tulm_multi <- function(object, newdata, ...) {
  new <- !missing(newdata)
  .tulm_call({
    vals <- .tulm_multi_each(object, function(f) if (new) predict(f, newdata = newdata, ...)
                                                 else predict(f, ...))
    names(vals) <- object$responses
    if (!new) {
      if (all(vapply(vals, function(v) is.null(v) || (is.numeric(v) && is.null(dim(v))), NA)))
        .tulm_multi_by_row(object, vals)
      else vals
    } else {
      vec <- vapply(vals, function(v) is.numeric(v) && is.null(dim(v)), NA)
      ok <- !vapply(vals, is.null, NA)
      if (all(vec | !ok)) {
        out <- matrix(NA_real_, NROW(newdata), length(vals),
                      dimnames = list(rownames(newdata), object$responses))
        for (j in which(ok)) out[, j] <- unname(vals[[j]])
        out
      } else vals
    }
  }, .tulm_user_call("predict"))
}

sigma.tulm_multi <- function(object, ...) {
  .tulm_call(stats::setNames(vapply(.tulm_multi_each(object, stats::sigma),
                                    function(v) if (is.null(v)) NA_real_ else v, 1),
                             object$responses), .tulm_user_call("sigma"))
}

deviance.tulm_multi <- function(object, ...) {
  .tulm_call(stats::setNames(vapply(.tulm_multi_each(object, stats::deviance),
                                    function(v) if (is.null(v)) NA_real_ else v, 1),
                             object$responses), .tulm_user_call("deviance"))
}

## the rows of a single fit's summary for each response, with the response
## first; a response that cannot be fitted has one row of NA
.tulm_multi_stack <- function(object, rows) {
  keep <- which(!vapply(rows, is.null, NA))
  if (!length(keep)) return(data.frame(response = object$responses, stringsAsFactors = FALSE))
  tmpl <- as.data.frame(rows[[keep[1L]]])
  parts <- lapply(seq_along(rows), function(j) {
    r <- rows[[j]]
    r <- if (is.null(r)) {
      na <- tmpl[1L, , drop = FALSE]
      na[] <- lapply(na, function(v) v[NA_integer_])
      na
    } else as.data.frame(r)
    cbind(data.frame(response = rep(object$responses[j], nrow(r)), stringsAsFactors = FALSE), r)
  })
  out <- do.call(rbind, parts)
  rownames(out) <- NULL
  .tulm_tibble(out)
}

tidy.tulm_multi <- function(x, ...) {
  .tulm_call(.tulm_multi_stack(x, .tulm_multi_each(x, function(f) tidy.tulm(f, ...))),
             .tulm_user_call("tidy"))
}

glance.tulm_multi <- function(x, ...) {
  .tulm_call(.tulm_multi_stack(x, .tulm_multi_each(x, function(f) glance.tulm(f, ...))),
             .tulm_user_call("glance"))
}

## ---- the fit as a model object ----
## `$` takes whole names only: x$model is not x$model.number, x$call is the
## call (`[[` with a response name gives that response's single fit)

`$.tulm_multi` <- function(x, name) .subset2(x, name, exact = TRUE)

getCall.tulm_multi <- function(x, ...) .subset2(x, "call")

formula.tulm_multi <- function(x, ...) {
  f <- .subset2(x, "refit")$formula
  attributes(f) <- NULL
  stats::as.formula(f, env = environment(.subset2(x, "terms")))
}

terms.tulm_multi <- function(x, ...) .subset2(x, "terms")

## the model frame of the rows the design keeps, every response's values as
## they are (a response's own missing values stay NA: each column drops them
## for itself)
model.frame.tulm_multi <- function(formula, ...) {
  x <- formula
  refit <- .subset2(x, "refit")
  cl <- refit$call
  mfc <- cl[c(1L, match(c("formula", "data", "subset", "weights"), names(cl), 0L))]
  mfc[[1L]] <- quote(stats::model.frame)
  mfc$na.action <- quote(stats::na.pass)
  if (!is.null(mfc[["data"]])) mfc[["data"]] <- quote(.tulm_data)
  mf <- eval(mfc, refit$env)
  mf[rownames(mf) %in% .subset2(x, "rows"), , drop = FALSE]
}

## One picture of all responses: each response's theta-hat and its
## confidence set (bars; arrows where a set runs past the plotted range).
plot.tulm_multi <- function(x, level = 0.95, method = c("clr", "af"), xlab = NULL,
                            ylab = "", main = NULL, max.responses = 50L, ...) {
  .tulm_call(.tulm_multi_plot(x, level, method, xlab, ylab, main, max.responses, ...),
             .tulm_user_call("plot"))
}

.tulm_multi_plot <- function(x, level, method, xlab, ylab, main, max.responses, ...) {
  level <- .tulm_level(level)
  method <- .tulm_method(method, c("clr", "af"))
  nms <- .subset2(x, "responses")
  K <- min(length(nms), max.responses)
  if (length(nms) > K) {
    x0 <- x
    keep <- seq_len(K)
    x0$responses <- nms[keep]
    x0$column.group <- .subset2(x, "column.group")[keep]
    x0$column.index <- .subset2(x, "column.index")[keep]
    x0$coefficients <- .subset2(x, "coefficients")[, keep, drop = FALSE]
    x <- x0
    nms <- nms[keep]
  }
  ci <- .tulm_multi_confint(x, , level, method)
  ci$lower <- as.numeric(ci$lower)
  ci$upper <- as.numeric(ci$upper)
  th <- unname(.subset2(x, "coefficients")["theta", ])
  terms <- .subset2(x, "terms")
  if (is.null(xlab)) xlab <- gettextf("theta (change-point in %s)", attr(terms, "term.labels")[1L])
  if (is.null(main))
    main <- gettextf("theta-hat and %s%% confidence sets (%s)", format(100 * level), method)
  rows <- unlist(.subset2(x, "groups")[[1L]]$design$x)
  xr <- range(c(th[is.finite(th)], ci$lower[is.finite(ci$lower)], ci$upper[is.finite(ci$upper)],
                rows), na.rm = TRUE)
  op <- par(mar = pmax(par("mar"), c(0, max(4, 0.6 * max(nchar(nms))), 0, 0)))
  on.exit(par(op))
  dated <- !is.null(x$x.class)
  plot(xr, c(0.5, K + 0.5), type = "n", yaxt = "n", xaxt = if (dated) "n" else "s", xlab = xlab,
       ylab = ylab, main = main, ...)
  if (dated) graphics::Axis(.tulm_x_out(x, xr), side = 1)
  axis(2, at = seq_len(K), labels = nms, las = 1, lwd = 0, lwd.ticks = 1)
  u <- par("usr")
  dx <- 0.03 * (u[2] - u[1])
  for (i in seq_len(nrow(ci))) {
    k <- match(ci$response[i], nms)
    lo <- ci$lower[i]
    hi <- ci$upper[i]
    if (is.na(lo) || is.na(hi)) next
    a <- max(lo, u[1])
    b <- min(hi, u[2])
    if (a > b) next
    segments(a, k, b, k, lwd = 4, col = "steelblue", lend = 1)
    if (lo < u[1]) arrows(a + dx, k, u[1], k, length = 0.08, lwd = 2, col = "steelblue")
    if (hi > u[2]) arrows(b - dx, k, u[2], k, length = 0.08, lwd = 2, col = "steelblue")
  }
  ok <- is.finite(th)
  points(th[ok], seq_len(K)[ok], pch = 19)
  invisible(ci)
}
