# Records the safety net of tests/testthat/test-safety-net.R from the
# installed build: for every case of tests/testthat/fixtures/values-cases.R
# the console transcript (tests/testthat/fixtures/transcripts/<case>.txt) and
# the returned values (one list per case in tests/testthat/fixtures/values.rds).
#
# How to re-record (from the project root):
#   make install
#   R_LIBS=.lib Rscript tools/record-safety-net.R            # every case
#   R_LIBS=.lib Rscript tools/record-safety-net.R m1_iid_n16  # only these cases
#   git diff --stat tests/testthat/fixtures                   # review, then commit
# Each case is run twice in this process and the two runs must agree bit for
# bit (transcript and values), else nothing is written for it; the Monte-Carlo
# SLs are run after set.seed(1), and only the elapsed-time line of a
# Monte-Carlo run is masked.
#
# When re-recording is allowed:
#   - before the restructure of the core starts, after a change of behaviour
#     that was made and reviewed on purpose: e.g. the merge of the faster
#     interval search, whose interval ends may move at the 1e-7 relative level
#     (they show in the values, and in the 6 printed digits only rarely),
#     or after adding a case. Record, read the diff of the transcripts, commit
#     the fixtures in a commit of their own that says why they changed.
#   - never during or after the restructure to make it pass: the restructure
#     must reproduce these files as they are. A difference it causes is a
#     fault of the restructure, not of the fixtures.
#   - a change that is meant to alter behaviour after the restructure (a fix)
#     re-records only the cases it changes, in its own commit, saying so.

args <- commandArgs(trailingOnly = TRUE)
root <- "."
if (!file.exists(file.path(root, "tests", "testthat", "fixtures", "values-cases.R")))
  stop("run from the project root")
suppressPackageStartupMessages(library(tulm))
source(file.path(root, "tests", "testthat", "fixtures", "values-cases.R"))
dir <- file.path(root, "tests", "testthat", "fixtures")
dir.create(file.path(dir, "transcripts"), showWarnings = FALSE)

cases <- sn_cases()
unknown <- setdiff(args, names(cases))
if (length(unknown)) stop("unknown cases: ", paste(unknown, collapse = ", "))
chosen <- if (length(args)) cases[args] else cases

vf <- sn_values_file(dir)
values <- if (length(args) && file.exists(vf)) readRDS(vf) else list()
failed <- character()
for (cs in chosen) {
  t0 <- proc.time()[["elapsed"]]
  a <- sn_run(cs)
  b <- sn_run(cs)
  secs <- proc.time()[["elapsed"]] - t0
  if (!identical(a, b)) {
    failed <- c(failed, cs$name)
    cat(sprintf("%-18s NOT REPRODUCIBLE run to run: not recorded\n", cs$name))
    next
  }
  writeLines(a$transcript, sn_transcript_file(dir, cs$name))
  values[[cs$name]] <- a$values
  cat(sprintf("%-18s %5d lines %3d values  (%.1f s for two runs)\n", cs$name, length(a$transcript),
              length(a$values), secs))
}
# the cases in table order; transcripts of cases no longer in the table go
values <- values[intersect(names(cases), names(values))]
saveRDS(values, vf, version = 2)
if (!length(args)) {
  old <- setdiff(sub("\\.txt$", "", list.files(file.path(dir, "transcripts"), "\\.txt$")), names(cases))
  for (o in old) file.remove(sn_transcript_file(dir, o))
}
cat(sprintf("recorded %d case(s) from tulm %s in %s\n", length(chosen) - length(failed),
            format(utils::packageVersion("tulm")), normalizePath(find.package("tulm"))))
if (length(failed)) quit(status = 1)
