## The model class "Ctulm" from the compiled module of the same name, and the
## internal probe class used by the package's tests.
Rcpp::loadModule("Ctulm", TRUE)
Rcpp::loadModule("CtulmInternal", TRUE)
