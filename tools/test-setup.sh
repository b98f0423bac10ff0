#!/usr/bin/env bash
# The set-up as a user without root. In a login shell (`su -`: the user's
# own HOME and PATH, and the POSIX locale of a plain login) of a user made
# for the test, from a copy of this tree:
# - tools/setup.sh finds what building needs in R's libraries and stops
#   quietly; for a package that is missing it names it and says how to
#   install it, without trying to;
# - tools/utf8-locale.sh finds a UTF-8 locale for R CMD build and check;
# - `make install` installs into the user's personal library (R_LIBS_USER),
#   which it creates, and R then loads the package from there; setup.sh
#   counts a package there as installed, though dpkg knows nothing of it.
# Making and removing a user needs root: as anyone else the test skips.
# - the README's install route for a user installs the package with its
#   vignette.
# `make install` builds no vignette here (BUILDFLAGS=--no-build-vignettes),
# to keep it quick; the README's route builds it.
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
    echo "test-setup: skipped: making a user for the test needs root"
    exit 0
fi
for tool in useradd userdel su tar; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "test-setup: skipped: $tool is not installed"
        exit 0
    fi
done

src=$(cd "$(dirname "$0")/.." && pwd)
user="velmora-setup-$$"
failures=0
cleanup() { userdel -r "$user" >/dev/null 2>&1 || true; }
trap cleanup EXIT
useradd --create-home --shell /bin/bash "$user"
home=$(getent passwd "$user" | cut -d: -f6)

as_user() { su - "$user" -c "$1"; }
fail() { echo "test-setup: FAILED: $1" >&2; failures=$((failures + 1)); }

tar -C "$src" --exclude=./check --exclude=./.git --exclude='*.o' --exclude='*.so' -cf - . |
    as_user "mkdir Velmora && tar -C Velmora -xf -"

out=$(as_user "cd Velmora && bash tools/setup.sh" 2>&1) || fail "setup.sh as a user with everything installed: $out"

out=$(as_user "cd Velmora && bash tools/setup.sh r-cran-velmoranonesuch" 2>&1) &&
    fail "setup.sh as a user accepted a missing package"
for want in "missing: r-cran-velmoranonesuch" "as root, install them with: apt-get install -y r-cran-velmoranonesuch" \
            'install.packages(c("velmoranonesuch"))'; do
    grep -qF "$want" <<<"$out" || fail "setup.sh as a user did not say \"$want\": $out"
done
grep -q "installing" <<<"$out" && fail "setup.sh as a user tried to install: $out"

charmap=$(as_user "locale charmap" 2>/dev/null || true)
setting=$(as_user "cd Velmora && bash tools/utf8-locale.sh") || fail "utf8-locale.sh in a login shell"
if [ "$charmap" != "UTF-8" ] && [ -z "$setting" ]; then
    fail "utf8-locale.sh gave no UTF-8 locale in a $charmap login"
fi

personal=$(as_user "Rscript -e 'cat(path.expand(Sys.getenv(\"R_LIBS_USER\")))'")
[ -e "$personal" ] && fail "the new user already has a personal library $personal"
out=$(as_user "cd Velmora && make install BUILDFLAGS=--no-build-vignettes" 2>&1) ||
    fail "make install as a user: $(tail -n 20 <<<"$out")"
grep -qF "installing into your personal library $personal" <<<"$out" ||
    fail "make install did not say where it installed: $(tail -n 20 <<<"$out")"
found=$(as_user "Rscript -e 'library(Velmora); cat(find.package(\"Velmora\"), vmf_loo(diag(3)[1:2, ], 1, threads = 1) > 0)'" 2>&1) ||
    fail "R could not load the package installed as a user: $found"
[ "$found" = "$personal/Velmora TRUE TRUE" ] ||
    fail "the package loaded from somewhere else than $personal: $found"
# the README's route for a user, as written there, installs the vignette it
# points to
route=$(sed -n '/<!-- install-as-user -->/,/<!-- install-as-user-end -->/p' "$src/README.md" |
        sed '/^<!--/d; /^```/d')
[ -n "$route" ] || fail "the README has no install route for a user between its markers"
out=$(as_user "cd Velmora && $route" 2>&1) ||
    fail "the README's install route as a user: $(tail -n 20 <<<"$out")"
found=$(as_user "Rscript -e 'cat(\"velmora\" %in% vignette(package = \"Velmora\")\$results[, \"Item\"])'" 2>&1)
[ "$found" = "TRUE" ] || fail "vignette(\"velmora\") is not found after the README's route: $found"
# a package that only R's libraries know of, not dpkg, counts as installed
out=$(as_user "cd Velmora && bash tools/setup.sh r-cran-velmora" 2>&1) ||
    fail "setup.sh did not find a package in the personal library: $out"

if [ $failures -gt 0 ]; then
    exit 1
fi
echo "test-setup: set-up and make install as a user without root: OK"
