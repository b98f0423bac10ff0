#!/usr/bin/env bash
# Installs what building and checking Velmora needs, from Debian's archive.
# Usage: tools/setup.sh [extra Debian packages...]
# As root it installs what is missing; otherwise it names the packages and
# stops.
set -euo pipefail

wanted=(r-base-dev r-cran-rcpp r-cran-testthat r-cran-callr r-cran-cli r-cran-circular r-cran-data.table
        r-cran-parallelly r-cran-future r-cran-future.batchtools r-cran-knitr r-cran-rmarkdown pandoc "$@")

missing=()
for pkg in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$pkg")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

if ! command -v apt-get >/dev/null 2>&1; then
    if command -v R >/dev/null 2>&1; then
        # Not Debian: R's own package installer is the way.
        echo "setup: not a Debian system; make sure R has Rcpp, testthat, callr and cli:" >&2
        echo '  install.packages(c("Rcpp", "testthat", "callr", "cli"))' >&2
        exit 0
    fi
    echo "setup: install R and the packages Rcpp, testthat, callr and cli first" >&2
    exit 1
fi

if [ "$(id -u)" -ne 0 ]; then
    echo "setup: missing Debian packages: ${missing[*]}" >&2
    echo "setup: install them with: sudo apt-get install -y ${missing[*]}" >&2
    exit 1
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
