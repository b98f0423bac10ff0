#!/usr/bin/env bash
# Reads an R CMD check log and fails on any ERROR or WARNING, and on any
# NOTE other than those that need the network (the clock check).
set -euo pipefail
log="$1"
status=0
while IFS= read -r line; do
    case "$line" in
        *"checking for future file timestamps ... NOTE"*) ;;
        *"... NOTE"*|*"... WARNING"*|*"... ERROR"*)
            echo "check: $line" >&2
            status=1 ;;
    esac
done < "$log"
if grep -q '^Status: .*ERROR' "$log"; then status=1; fi
if [ $status -ne 0 ]; then
    echo "check: R CMD check reported problems; see $log" >&2
fi
exit $status
