# The R interface: registered overloads, dispatch, argument checks and the
# temporary settings.

xm <- c(1, 2, 3, 4, 5, 6, 7, 8, 9, 10)
ym <- c(1.1, 0.8, 1.3, 0.9, 1.2, 2.3, 3.1, 4.2, 4.8, 6.1)

test_that("the class registers seventeen overloads with their docstrings, in order", {
  out <- capture.output(show(Ctulm))
  docs <- sub("^ *docstring : ", "", grep("docstring :", out, value = TRUE))
  # show() lists the names alphabetically, each name's overloads in registration order
  expect_equal(docs, c(
    "printout confidence interval for theta",
    "confidence interval for theta by specified method",
    "confidence interval for theta at default confidence level and method",
    "confidence region for (theta,alpha)",
    "confidence region for (theta,alpha) by specified method",
    "confidence region for (theta,alpha) by specified method and increment",
    "confidence region for (theta,alpha) at default confidence level",
    "maximum likelihood estimates of parameters",
    "set new values for inverse-root of Sigma matrix times y-vector",
    "significance level for theta0 by default method CLR-GEO",
    "SL for (theta0, alpha0) by default method",
    "SL for th0 by specified method",
    "SL for (th0,a0) by specified method",
    "SL for th0 by specified method and accuracy",
    "SL for (th0,a0) by specified method and accuracy",
    "SL for th0 by specified method, accuracy and output flag",
    "SL for (th0,a0) by specified method, accuracy and output flag"))
  expect_true(any(grepl("Fields: No public fields exposed", out)))
})

test_that("method names, levels and pair checks", {
  o <- mk(ym, xm, 1, FALSE)
  msg3 <- "'method' must be \"clr\", \"mc\" or \"af\",  example:  sl( 5.8, \"af\" )"
  msg2 <- "'method' must be \"clr\" or \"af\",  example:  ci( 0.99, \"af\" )"
  for (bad in c("Clr", "Af", "mC", "geo", "")) expect_error(o$sl(5.8, bad), msg3, fixed = TRUE)
  expect_error(o$sl(5.8, 1.2, "Af"), msg3, fixed = TRUE)
  expect_error(o$ci(0.95, "mc"), msg2, fixed = TRUE)
  expect_error(o$cr(0.95, "mc"), msg2, fixed = TRUE)
  for (lev in c(0, 1, -0.5, 2)) {
    expect_error(o$ci(lev), "confidence level must be between 0 and 1")
    expect_error(o$cr(lev), "confidence level must be between 0 and 1")
  }
  expect_error(o$ci(NaN), "confidence level must be between 0 and 1")
  expect_error(o$sl(5.8, 2L), "string")              # integer second argument: method-name overload
  expect_error(o$sl(5.8, 1, 2, 3, 4, 5), "could not find valid method")
  for (mod in c(3L, -3L)) {
    o3 <- mk(ym, xm, mod, FALSE)
    expect_error(o3$cr(0.95), "not applicable for this model")
    expect_error(o3$cr(2), "not applicable for this model")   # before the level is looked at
    expect_error(o3$cr(), "not applicable for this model")
    expect_error(o3$sl(5.8, 1.2), "not applicable for this model")
    expect_error(o3$sl(5.8, 1.2, "af", 0.001, TRUE), "not applicable for this model")
  }
  expect_error(o$sl(NaN, "af"), "invalid 'theta0' value")
  expect_error(o$sl(5.8, NaN, "af"), "invalid 'alpha0' value")
})

test_that("approximate-F report lines and the orientation of theta0", {
  o <- mk(ym, xm, 1, FALSE)
  s <- o$sl(5.8, "af", 0.001, FALSE)
  out <- out_of(o$sl(5.8, "af"))
  expect_equal(out, c(paste0("  for theta0= 5.8  SL= ", format(s, digits = 6), "  by method AF"), ""))
  expect_equal(out_of(o$sl(5.8, "af", 0.001, TRUE))[1], out[1])
  expect_length(out_of(v <- o$sl(5.8, "af", 0.001, FALSE)), 0)
  s2 <- o$sl(5.8, 1.2, "af", 0.001, FALSE)
  out <- out_of(o$sl(5.8, 1.2, "af"))
  expect_equal(out, c(paste0(" for (th0,a0)= ( 5.8, 1.2 )   SL= ", format(s2, digits = 6), "  by method AF"), ""))
  # mirrored model: the hypothesis is evaluated at -theta0 inside, reported as given
  om <- mk(rev(ym), -rev(xm), -2, FALSE)
  o2 <- mk(ym, xm, 2, FALSE)
  expect_equal(om$sl(-5.8, "af", 0.001, FALSE), o2$sl(5.8, "af", 0.001, FALSE), tolerance = 1e-12)
  expect_match(out_of(om$sl(-5.8, "af"))[1], "^  for theta0= -5.8  SL= ")
  # at the estimate every method gives 1
  p <- mkp(ym, xm, 1, FALSE)
  th <- p$run("mle", numeric())[1]
  expect_equal(o$sl(th, "af", 0.001, FALSE), 1)
})

test_that("temporary settings come back after the call, also when it fails", {
  p <- mkp(ym, xm, 1, FALSE)
  for (acc in c(0.01, NaN, 5)) {
    r <- p$run("slR_out", c(5.8, 1, acc, 0))
    expect_equal(r[1:3], c(0.001, 0.01, 0.05))
  }
  r <- p$run("slR_out", c(5.8, 3, 0.01, 0))     # failing method name
  expect_equal(r[1:3], c(0.001, 0.01, 0.05))
  r <- p$run("slR2_out", c(NaN, 1.2, 1, 0.2, 0)) # failing theta0
  expect_equal(r[1:3], c(0.001, 0.01, 0.05))
  r <- p$run("ciR_settings", c(0.9, 4))          # failing method name
  expect_equal(r[3], 0.05)
})
