# Velmora: set-up, build, check and the other developer tasks.
#   make test      install what is missing, build the tarball, R CMD check it
#   make install   install the package into R's default library
R       ?= R
VERSION := $(shell sed -n 's/^Version: *//p' DESCRIPTION)
TARBALL := Velmora_$(VERSION).tar.gz
CHECKDIR := check

.PHONY: setup build test install clean

setup:
	@bash tools/setup.sh

build: setup
	@mkdir -p $(CHECKDIR)
	cd $(CHECKDIR) && rm -f Velmora_*.tar.gz && $(R) CMD build --no-manual ..

test: build
	cd $(CHECKDIR) && rm -rf Velmora.Rcheck && \
	  NOT_CRAN=true _R_CHECK_FORCE_SUGGESTS_=true $(R) CMD check --no-manual $(TARBALL); \
	  status=$$?; bash ../tools/check-log.sh Velmora.Rcheck/00check.log && exit $$status

install: build
	$(R) CMD INSTALL $(CHECKDIR)/$(TARBALL)

clean:
	rm -rf $(CHECKDIR) src/*.o src/*.so
