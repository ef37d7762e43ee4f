// Native routine registration: the module boots, the value routines of the
// R front end and the switches of the tests.
#include "tulm.h"

// When R loads the library it calls R_init_tulm, which hands R a table pairing each entry point
// declared here with its name and argument count. The declarations only supply addresses for that
// table; the bodies are defined elsewhere.
extern "C" SEXP tulm_value_valid(SEXP xp);
extern "C" SEXP tulm_value_mle(SEXP xp);
extern "C" SEXP tulm_value_sl(SEXP xp, SEXP theta0, SEXP alpha0, SEXP method, SEXP acc);
extern "C" SEXP tulm_value_sl_report(SEXP xp, SEXP theta0, SEXP alpha0, SEXP method, SEXP acc, SEXP mc_table);
extern "C" SEXP tulm_value_ci(SEXP xp, SEXP level, SEXP method);
extern "C" SEXP tulm_value_cr(SEXP xp, SEXP level, SEXP method, SEXP inc, SEXP progress, SEXP hook);
extern "C" SEXP tulm_value_set_y(SEXP xp, SEXP y);
extern "C" SEXP _rcpp_module_boot_Ctulm();
extern "C" SEXP _rcpp_module_boot_CtulmInternal();
extern "C" SEXP tulm_probe_dense(SEXP on);
extern "C" SEXP tulm_probe_eigen(SEXP on);
extern "C" SEXP tulm_value_quiet_setup(SEXP on);

// The cast to DL_FUNC drops the signature, so the compiler cannot check the counts: tulm_value_cr
// takes six SEXPs and must say 6, or .Call rejects correct calls. The NULL row ends the table, as
// R reads up to it.
static const R_CallMethodDef call_methods[] = {
    {"_rcpp_module_boot_Ctulm", (DL_FUNC)&_rcpp_module_boot_Ctulm, 0},
    {"_rcpp_module_boot_CtulmInternal", (DL_FUNC)&_rcpp_module_boot_CtulmInternal, 0},
    {"tulm_value_valid", (DL_FUNC)&tulm_value_valid, 1},
    {"tulm_value_mle", (DL_FUNC)&tulm_value_mle, 1},
    {"tulm_value_sl", (DL_FUNC)&tulm_value_sl, 5},
    {"tulm_value_sl_report", (DL_FUNC)&tulm_value_sl_report, 6},
    {"tulm_value_ci", (DL_FUNC)&tulm_value_ci, 3},
    {"tulm_value_cr", (DL_FUNC)&tulm_value_cr, 6},
    {"tulm_value_set_y", (DL_FUNC)&tulm_value_set_y, 2},
    {"tulm_probe_dense", (DL_FUNC)&tulm_probe_dense, 1},
    {"tulm_probe_eigen", (DL_FUNC)&tulm_probe_eigen, 1},
    {"tulm_value_quiet_setup", (DL_FUNC)&tulm_value_quiet_setup, 1},
    {NULL, NULL, 0}};

extern "C" void R_init_tulm(DllInfo* dll) {
  R_registerRoutines(dll, NULL, call_methods, NULL, NULL);
  // With FALSE, lookups by name find registered routines only, so a new entry point needs its row
  // in call_methods.
  R_useDynamicSymbols(dll, FALSE);
}
