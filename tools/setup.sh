#!/usr/bin/env bash
# Installs what building and checking Velmora needs, from Debian's archive.
# Usage: tools/setup.sh [extra Debian packages...]
#
# R asks what it lacks: an R package (r-cran-*) counts as present when R can
# load it, from whichever library holds it (R's own, the site library, a
# personal one), and the toolchain (r-base-dev) when R's headers and the
# compiler R names exist. pandoc counts when the command exists; any other
# package when dpkg has it installed. As root the script installs what is
# missing with apt-get, and only that; otherwise it names what is missing,
# says how to install it, and stops.
set -euo pipefail

RSCRIPT="${RSCRIPT:-Rscript}"

# The R packages by CRAN's names; Debian's are r-cran- and the name in
# lower case.
declare -A cran_name
r_packages=()
for name in Rcpp testthat callr cli circular data.table parallelly future future.batchtools knitr rmarkdown; do
    deb="r-cran-${name,,}"
    cran_name[$deb]=$name
    r_packages+=("$deb")
done
others=(r-base-dev pandoc)
for pkg in "$@"; do
    case "$pkg" in
        r-cran-*) r_packages+=("$pkg") ;;
        *) others+=("$pkg") ;;
    esac
done

# Prints the Debian names of what R lacks, one a line: the R packages it
# cannot load (their names matched to the Debian ones without regard to
# case, as Debian lowercases them) and r-base-dev when it cannot compile.
r_missing() {
    "$RSCRIPT" --vanilla - "$@" <<'EOF'
wanted <- commandArgs(trailingOnly = TRUE)
have <- unique(unlist(lapply(.libPaths(), list.files)))
for (deb in wanted) {
  name <- have[tolower(have) == sub("^r-cran-", "", deb)]
  if (!length(name) || !suppressWarnings(requireNamespace(name[1], quietly = TRUE))) cat(deb, "\n")
}
compiler <- strsplit(trimws(system2(file.path(R.home("bin"), "R"), c("CMD", "config", "CXX"),
                                    stdout = TRUE, stderr = FALSE)), " ")[[1]][1]
if (!file.exists(file.path(R.home("include"), "R.h")) || is.na(compiler) ||
    !nzchar(Sys.which(compiler))) {
  cat("r-base-dev\n")
}
EOF
}

missing=()
if command -v "$RSCRIPT" >/dev/null 2>&1; then
    while read -r pkg; do
        [ -n "$pkg" ] && missing+=("$pkg")
    done < <(r_missing "${r_packages[@]}")
else
    missing+=("${r_packages[@]}" r-base-dev)
fi
for pkg in "${others[@]}"; do
    case "$pkg" in
        r-base-dev) ;;   # asked of R above
        pandoc) command -v pandoc >/dev/null 2>&1 || missing+=("$pkg") ;;
        *)
            if command -v dpkg-query >/dev/null 2>&1; then
                dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
                    missing+=("$pkg")
            else
                command -v "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
            fi ;;
    esac
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "setup: missing: ${missing[*]}" >&2
r_names=()
for pkg in "${missing[@]}"; do
    case "$pkg" in r-cran-*) r_names+=("\"${cran_name[$pkg]:-${pkg#r-cran-}}\"") ;; esac
done

if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null 2>&1; then
    if command -v apt-get >/dev/null 2>&1; then
        echo "setup: as root, install them with: apt-get install -y ${missing[*]}" >&2
    else
        echo "setup: not a Debian system: install R's headers, a C++17 compiler and pandoc" \
             "with the system's own tools" >&2
    fi
    if [ ${#r_names[@]} -gt 0 ]; then
        echo "setup: or the R packages, into your personal library, from R:" \
             "install.packages(c($(IFS=,; echo "${r_names[*]}" | sed 's/,/, /g')))" >&2
    fi
    exit 1
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
