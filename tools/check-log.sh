#!/usr/bin/env bash
# Reads an R CMD check log and fails on any ERROR or WARNING, and on any
# NOTE other than those that need the network: the clock check and, with
# --cran, CRAN's incoming checks when all they say is that the package is
# new or that a URL or DOI could not be reached.
# Usage: tools/check-log.sh [--cran] path/to/00check.log
set -euo pipefail
cran=false
if [ "$1" = "--cran" ]; then cran=true; shift; fi
log="$1"
status=0
section=""
report() { echo "check: $1" >&2; status=1; }
while IFS= read -r line; do
    case "$line" in
        "* checking"*)
            section="$line"
            case "$line" in
                *"checking for future file timestamps ... NOTE"*) ;;
                *"checking CRAN incoming feasibility ... NOTE"*) $cran || report "$line" ;;
                *"... NOTE"*|*"... WARNING"*|*"... ERROR"*) report "$line" ;;
            esac ;;
        *)
            # inside the incoming checks' NOTE: only what the network explains
            case "$section" in
                *"checking CRAN incoming feasibility ... NOTE"*)
                    case "$line" in
                        ""|"Maintainer:"*|"New submission"*|*"[OK]"*|*"URL"*|*"DOI"*|*"resolve"*|*"Could not"*|*"Message:"*|*"Status:"*|*"From:"*|"  "*) ;;
                        *) report "incoming checks: $line" ;;
                    esac ;;
            esac ;;
    esac
done < "$log"
if grep -q '^Status: .*ERROR' "$log"; then status=1; fi
if [ $status -ne 0 ]; then
    echo "check: R CMD check reported problems; see $log" >&2
fi
exit $status
