#!/usr/bin/env bash
# Prints the environment setting under which R CMD build and check run:
# nothing when the caller's locale is already UTF-8, else LC_ALL set to a
# UTF-8 locale that exists here (C.UTF-8 first). The package's files are
# UTF-8, and in a POSIX locale (a plain `su -` login) R CMD check asks for
# en_US.UTF-8, which need not exist, and reports that as a WARNING.
# Fails, saying what to do, when the machine has no UTF-8 locale at all.
set -euo pipefail

if [ "$(locale charmap 2>/dev/null)" = "UTF-8" ]; then
    exit 0
fi
available=$(locale -a 2>/dev/null || true)
for want in C.UTF-8 C.utf8 en_US.UTF-8 en_US.utf8; do
    if grep -qx "$want" <<<"$available"; then
        echo "LC_ALL=$want"
        exit 0
    fi
done
other=$(grep -i -m 1 'utf-\?8$' <<<"$available" || true)
if [ -n "$other" ]; then
    echo "LC_ALL=$other"
    exit 0
fi
echo "utf8-locale: this machine has no UTF-8 locale, which R CMD check needs for the" \
     "package's UTF-8 files; as root, install one (apt-get install -y locales, then" \
     "localedef -i en_US -f UTF-8 en_US.UTF-8) or run with LC_ALL set to one" >&2
exit 1
