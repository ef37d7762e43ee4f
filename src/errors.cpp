// Errors and warnings raised from the C++ core, and the console flush.
#include <Rcpp.h>

#include "errors.h"

void throw_error(const char* message) { throw Rcpp::exception(message, false); }
void throw_error(const std::string& message) { throw Rcpp::exception(message.c_str(), false); }

void tulm_warning(const char* message) {
  // Evaluated through R so that a warning turned into an error unwinds the
  // C++ frames instead of jumping over them.
  Rcpp::Shield<SEXP> msg(Rf_mkString(message));
  Rcpp::Shield<SEXP> call(Rf_lang3(Rf_install("warning"), msg, Rf_ScalarLogical(FALSE)));
  SET_TAG(CDDR(call), Rf_install("call."));
  Rcpp::Rcpp_fast_eval(call, R_BaseEnv);
}

void tulm_flush_console() {
  Rcpp::Shield<SEXP> call(Rf_lang1(Rf_install("flush.console")));
  Rcpp::Rcpp_fast_eval(call, R_GlobalEnv);
}
