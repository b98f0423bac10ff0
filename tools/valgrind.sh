#!/usr/bin/env bash
# Runs tools/valgrind.R, which calls every entry point on its success and
# failure paths, under valgrind. Fails on any invalid read or write, any use
# of uninitialised memory, and on memory definitely lost.
# Usage: tools/valgrind.sh path/to/library
set -uo pipefail
lib="$1"
here="$(cd "$(dirname "$0")/.." && pwd)"
log="$here/check/valgrind.log"
command -v valgrind >/dev/null || { echo "valgrind: not installed" >&2; exit 1; }
VELMORA_VALGRIND_LIB="$lib" R_LIBS="$lib" R -d "valgrind --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite --show-leak-kinds=definite --track-origins=yes" \
    --vanilla --slave -f "$here/tools/valgrind.R" > "$log" 2>&1
status=$?
grep -E "ERROR SUMMARY|definitely lost|valgrind: the run loaded" "$log"
# valgrind's banner and the loaded library's path, which the script itself
# checks against the library given, show what ran under it
if ! grep -q "Memcheck, a memory error detector" "$log" ||
   ! grep -qF "valgrind: the run loaded $(cd "$lib" && pwd -P)/Velmora/libs/" "$log"; then
    tail -n 20 "$log" >&2
    echo "valgrind: the run did not check the package in $lib under valgrind; see $log" >&2
    exit 1
fi
if [ $status -ne 0 ] || ! grep -q "valgrind script done" "$log"; then
    grep -E -A15 "Invalid (read|write)|uninitialised|definitely lost in" "$log" | head -n 60 >&2
    echo "valgrind: problems found; see $log" >&2
    exit 1
fi
echo "valgrind: clean"
