## The package's anova() (which lets anova(lm, fit) reach the fit) makes the
## NAMESPACE registration of anova.tulm land in this namespace; it is also
## registered for stats' generic, so that stats::anova(fit) finds it.
.onLoad <- function(libname, pkgname) {
  registerS3method("anova", "tulm", anova.tulm, envir = asNamespace("stats"))
}
