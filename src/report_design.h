// The texts the construction of the design shows, declared apart from the
// model object's (report.h) so that the design can include them: the
// warnings on close and on tied x values, and the allocation failures.
// Defined in report.cpp with the other texts.
#ifndef TULM_REPORT_DESIGN_H
#define TULM_REPORT_DESIGN_H

namespace report {

// ---- construction ----
// the place of an allocation failure (with the allocator's text when given)
void alloc_message(int place, const char* what);
void alloc_message(int place);
// the allocation message, then the error "memory allocation failed"
[[noreturn]] void alloc_failed(int place, const char* what);
[[noreturn]] void alloc_failed(int place);

// ---- design ----
// neighbouring x values closer than 0.1% of the range: the closest pair
// (observations i - 1 and i, the caller's values)
void close_x_suggestion(int i, double xa, double xb);
void warn_x_close(double xa, double xb, int npairs);
// neighbours closer than `tie` of the range, taken as tied
void warn_x_tied(double xa, double xb, double tie, int npairs);

}  // namespace report

#endif
