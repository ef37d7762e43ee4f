# tulm: two commands.
#   make demo   installs what is missing, builds and installs the package, runs a short analysis
#   make test   installs what is missing, builds and installs the package, builds the vignette,
#               runs the test suite
R      ?= R
RSCRIPT ?= Rscript
LIB    := $(CURDIR)/.lib
DEBS   := r-base-dev r-cran-rcpp r-cran-testthat libtnt-dev libjama-dev \
          r-cran-future r-cran-future.apply r-cran-progressr r-cran-broom \
          r-cran-knitr r-cran-markdown r-cran-segmented
# the benchmarks compare with segmented (also in DEBS: the vignette compares with it)
BENCH_DEBS := r-cran-segmented
# R CMD check --as-cran checks the configure and cleanup scripts with checkbashisms,
# and a package with documents in inst/doc (the built vignette) with qpdf
CHECK_DEBS := devscripts qpdf

.PHONY: demo test deps install check bench clean pot

deps:
	@sh tools/deps.sh $(DEBS)

install: deps
	@mkdir -p $(LIB)
	@MAKEFLAGS=-j2 $(R) CMD INSTALL --preclean --no-test-load -l $(LIB) . > $(LIB)/install.log 2>&1 || \
	  { cat $(LIB)/install.log; echo "package installation failed"; exit 1; }
	@sh ./cleanup
	@echo "tulm installed into $(LIB)"

demo: install
	@R_LIBS=$(LIB) $(RSCRIPT) tools/demo.R

# the vignette is built first (its code must run), then the suite, whose
# "N passed, N failed" line ends the output
test: install
	@R_LIBS=$(LIB) $(RSCRIPT) tools/build-vignette.R
	@R_LIBS=$(LIB) $(RSCRIPT) tools/run-tests.R $(LIB)

bench: install
	@sh tools/deps.sh $(BENCH_DEBS)
	@R_LIBS=$(LIB) $(RSCRIPT) bench/bench.R

check: deps
	@sh tools/deps.sh $(CHECK_DEBS)
	$(R) CMD build . && _R_CHECK_FORCE_SUGGESTS_=false $(R) CMD check --as-cran --no-manual tulm_*.tar.gz

clean:
	rm -rf $(LIB) tulm_*.tar.gz tulm.Rcheck
	sh ./cleanup

# message templates: po/tulm.pot (C++ messages) and po/R-tulm.pot (R messages),
# by R's own tool (it runs GNU gettext's xgettext); the en@quot catalogues it
# compiles on the way are not kept
pot:
	$(RSCRIPT) -e 'tools::update_pkg_po(".")'
	rm -rf inst/po
	-rmdir inst 2>/dev/null
