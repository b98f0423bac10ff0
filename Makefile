# Velmora: set-up, build, check and the other developer tasks.
#   make test      install what is missing, build the tarball, R CMD check it,
#                  then test the set-up as a user without root (as root only)
#   make install   install the package into R's first library, or into your
#                  personal library (R_LIBS_USER, created) when that is not
#                  writable
#   make demo      install into check/lib and run the Fiji earthquakes demo
#   make sanitize  the tests and a long fuzzer under ASan and UBSan
#   make valgrind  every entry point, success and failure, under valgrind
#   make bench     the benchmark; writes bench/RESULTS.md, SELECTORS.md, MIXTURE.md, MEANSHIFT.md
#                  and SCALE.md
#   make bench-risk  the selectors' risk table alone, at the end of bench/SELECTORS.md
#   make check-cran  R CMD check --as-cran with the manual
#   make readme    the README's example output and figure
#   make lint      lintr on the package, with the settings of .lintr
R       ?= R
RSCRIPT ?= Rscript
VERSION := $(shell sed -n 's/^Version: *//p' DESCRIPTION)
TARBALL := Velmora_$(VERSION).tar.gz
CHECKDIR := check
# Extra arguments of R CMD build (the set-up test passes --no-build-vignettes).
BUILDFLAGS ?=
# R CMD build and check run in a UTF-8 locale: the caller's when it is one,
# else one that exists here (tools/utf8-locale.sh), so that they also work
# from a POSIX login.
UTF8 = utf8=$$(bash $(CURDIR)/tools/utf8-locale.sh) && env $$utf8

.PHONY: setup build test test-setup check-cran install demo sanitize valgrind bench bench-scale bench-risk readme lint clean

setup:
	@RSCRIPT=$(RSCRIPT) bash tools/setup.sh

build: setup
	@mkdir -p $(CHECKDIR)
	cd $(CHECKDIR) && rm -f Velmora_*.tar.gz && $(UTF8) $(R) CMD build --no-manual $(BUILDFLAGS) ..

test: build
	cd $(CHECKDIR) && rm -rf Velmora.Rcheck && \
	  $(UTF8) NOT_CRAN=true _R_CHECK_FORCE_SUGGESTS_=true $(R) CMD check --no-manual $(TARBALL); \
	  status=$$?; bash ../tools/check-log.sh Velmora.Rcheck/00check.log && exit $$status
	@bash tools/test-setup.sh

# The set-up and `make install` as a user without root, in a login shell of
# a user made for the test (as root; skipped otherwise).
test-setup:
	bash tools/test-setup.sh

# The CRAN check with the PDF manual and the HTML manual's check (tidy).
# NOTEs that need the network (the clock, CRAN's incoming checks, URLs) are
# let through by check-log.sh.
check-cran: build
	@echo "check-cran: the PDF manual needs LaTeX; as root, the set-up installs what is missing of" \
	  "texlive-latex-base, texlive-latex-recommended, texlive-fonts-recommended," \
	  "texlive-fonts-extra (about 1.4 GB installed by itself), qpdf, devscripts and tidy from Debian's" \
	  "archive with apt-get; as a user it names them and stops"
	@RSCRIPT=$(RSCRIPT) bash tools/setup.sh texlive-latex-base texlive-latex-recommended \
	  texlive-fonts-recommended texlive-fonts-extra qpdf devscripts tidy
	cd $(CHECKDIR) && rm -rf Velmora.Rcheck && \
	  $(UTF8) _R_CHECK_FORCE_SUGGESTS_=true $(R) CMD check --as-cran $(TARBALL); \
	  status=$$?; bash ../tools/check-log.sh --cran Velmora.Rcheck/00check.log && exit $$status

# Into R's first library when it is writable (as root, the site library),
# else into the personal library R_LIBS_USER, created when missing; R puts
# that library on its search path whenever it exists.
install: build
	@lib=$$($(RSCRIPT) -e 'cat(.libPaths()[1])'); \
	if [ ! -w "$$lib" ]; then \
	  lib=$$($(RSCRIPT) -e 'cat(path.expand(strsplit(Sys.getenv("R_LIBS_USER"), .Platform$$path.sep)[[1]][1]))'); \
	  echo "install: R's library is not writable; installing into your personal library $$lib"; \
	  mkdir -p "$$lib" || exit 1; \
	fi; \
	$(R) CMD INSTALL --library="$$lib" $(CHECKDIR)/$(TARBALL)

LOCALLIB := $(CHECKDIR)/lib

$(LOCALLIB)/Velmora/DESCRIPTION: build
	@mkdir -p $(LOCALLIB)
	$(R) CMD INSTALL --library=$(LOCALLIB) $(CHECKDIR)/$(TARBALL)

DEMODIR ?= $(abspath $(CHECKDIR)/demo)

demo: $(LOCALLIB)/Velmora/DESCRIPTION
	VELMORA_DEMO_DIR="$${VELMORA_DEMO_DIR:-$(DEMODIR)}" R_LIBS="$(abspath $(LOCALLIB)):$$R_LIBS" Rscript -e 'demo("quakes", package = "Velmora", ask = FALSE, echo = FALSE)'

sanitize: build
	bash tools/sanitize.sh $(CHECKDIR)/$(TARBALL)

valgrind: $(LOCALLIB)/Velmora/DESCRIPTION
	@bash tools/setup.sh valgrind
	bash tools/valgrind.sh $(abspath $(LOCALLIB))

# The build the speed tables compare with: the last revision before the
# vector work.
BASELINE ?= bb3295c
BASELINELIB := $(CHECKDIR)/baseline-lib
$(BASELINELIB)/Velmora/DESCRIPTION:
	rm -rf $(CHECKDIR)/baseline-src && mkdir -p $(CHECKDIR)/baseline-src $(BASELINELIB)
	git archive $(BASELINE) | tar -x -C $(CHECKDIR)/baseline-src
	$(R) CMD INSTALL --library=$(BASELINELIB) $(CHECKDIR)/baseline-src

# The build the search tables compare with: the last revision before the
# search of a handful of passes (a grid of ten, then optimize()).
SEARCH_BASELINE ?= b794891
SEARCH_BASELINELIB := $(CHECKDIR)/search-baseline-lib
$(SEARCH_BASELINELIB)/Velmora/DESCRIPTION:
	rm -rf $(CHECKDIR)/search-baseline-src && mkdir -p $(CHECKDIR)/search-baseline-src $(SEARCH_BASELINELIB)
	git archive $(SEARCH_BASELINE) | tar -x -C $(CHECKDIR)/search-baseline-src
	$(R) CMD INSTALL --library=$(SEARCH_BASELINELIB) $(CHECKDIR)/search-baseline-src

# The build the pair tables compare with: the last revision before the
# circle's and S^2's pairs in registers (its sources build its vector exp's
# bound beside this one's).
PAIRS_BASELINE ?= 5596dc6
PAIRS_BASELINELIB := $(CHECKDIR)/pairs-baseline-lib
$(PAIRS_BASELINELIB)/Velmora/DESCRIPTION:
	rm -rf $(CHECKDIR)/pairs-baseline-src && mkdir -p $(CHECKDIR)/pairs-baseline-src $(PAIRS_BASELINELIB)
	git archive $(PAIRS_BASELINE) | tar -x -C $(CHECKDIR)/pairs-baseline-src
	$(R) CMD INSTALL --library=$(PAIRS_BASELINELIB) $(CHECKDIR)/pairs-baseline-src

bench: $(LOCALLIB)/Velmora/DESCRIPTION $(BASELINELIB)/Velmora/DESCRIPTION \
       $(SEARCH_BASELINELIB)/Velmora/DESCRIPTION $(PAIRS_BASELINELIB)/Velmora/DESCRIPTION
	@bash tools/setup.sh r-cran-bench r-cran-circular
	R_LIBS="$(abspath $(LOCALLIB)):$$R_LIBS" Rscript bench/run.R > bench/RESULTS.md.new
	VELMORA_BASELINE=$(BASELINE) R_LIBS="$(abspath $(LOCALLIB)):$$R_LIBS" Rscript bench/speed.R \
	  --before=$(abspath $(BASELINELIB)) >> bench/RESULTS.md.new
	VELMORA_BASELINE=$(BASELINE) R_LIBS="$(abspath $(LOCALLIB)):$$R_LIBS" Rscript bench/subnormal.R \
	  --before=$(abspath $(BASELINELIB)) >> bench/RESULTS.md.new
	R_LIBS="$(abspath $(LOCALLIB)):$$R_LIBS" Rscript bench/search.R \
	  --before=$(abspath $(SEARCH_BASELINELIB)) >> bench/RESULTS.md.new
	VELMORA_BASELINE=$(PAIRS_BASELINE) VELMORA_BASELINE_SRC=$(abspath $(CHECKDIR)/pairs-baseline-src) \
	  R_LIBS="$(abspath $(LOCALLIB)):$$R_LIBS" Rscript bench/pairs.R \
	  --before=$(abspath $(PAIRS_BASELINELIB)) >> bench/RESULTS.md.new
	mv bench/RESULTS.md.new bench/RESULTS.md
	@cat bench/RESULTS.md
	R_LIBS="$(abspath $(LOCALLIB)):$$R_LIBS" Rscript bench/selectors.R > bench/SELECTORS.md.new
	R_LIBS="$(abspath $(LOCALLIB)):$$R_LIBS" Rscript bench/plugin_risk.R >> bench/SELECTORS.md.new
	mv bench/SELECTORS.md.new bench/SELECTORS.md
	@cat bench/SELECTORS.md
	R_LIBS="$(abspath $(LOCALLIB)):$$R_LIBS" Rscript bench/mixture.R > bench/MIXTURE.md.new
	mv bench/MIXTURE.md.new bench/MIXTURE.md
	@cat bench/MIXTURE.md
	R_LIBS="$(abspath $(LOCALLIB)):$$R_LIBS" Rscript bench/meanshift.R > bench/MEANSHIFT.md.new
	mv bench/MEANSHIFT.md.new bench/MEANSHIFT.md
	@cat bench/MEANSHIFT.md
	R_LIBS="$(abspath $(LOCALLIB)):$$R_LIBS" Rscript bench/scale.R > bench/SCALE.md.new
	R_LIBS="$(abspath $(LOCALLIB)):$$R_LIBS" Rscript bench/search.R --scale >> bench/SCALE.md.new
	mv bench/SCALE.md.new bench/SCALE.md
	@cat bench/SCALE.md

# The risk table alone (about forty minutes), in place of the one at the end
# of bench/SELECTORS.md.
bench-risk: $(LOCALLIB)/Velmora/DESCRIPTION
	@bash tools/setup.sh r-cran-circular
	R_LIBS="$(abspath $(LOCALLIB)):$$R_LIBS" Rscript bench/plugin_risk.R --into=bench/SELECTORS.md
	@cat bench/SELECTORS.md

# The scale tables alone (about forty minutes).
bench-scale: $(LOCALLIB)/Velmora/DESCRIPTION
	@bash tools/setup.sh r-cran-bench
	R_LIBS="$(abspath $(LOCALLIB)):$$R_LIBS" Rscript bench/scale.R > bench/SCALE.md.new
	R_LIBS="$(abspath $(LOCALLIB)):$$R_LIBS" Rscript bench/search.R --scale >> bench/SCALE.md.new
	mv bench/SCALE.md.new bench/SCALE.md
	@cat bench/SCALE.md

readme: $(LOCALLIB)/Velmora/DESCRIPTION
	R_LIBS="$(abspath $(LOCALLIB)):$$R_LIBS" Rscript tools/readme.R

# lintr finds the package's own functions in the installed build.
lint: $(LOCALLIB)/Velmora/DESCRIPTION
	@RSCRIPT=$(RSCRIPT) bash tools/setup.sh r-cran-lintr
	R_LIBS="$(abspath $(LOCALLIB)):$$R_LIBS" Rscript -e 'lints <- lintr::lint_package(); print(lints)'

clean:
	rm -rf $(CHECKDIR) src/*.o src/*.so
