#!/usr/bin/env bash
# Builds Velmora with AddressSanitizer and UndefinedBehaviorSanitizer and runs
# the whole test suite, with the long fuzzer, in an R that has the sanitizer
# runtimes preloaded (R itself is not instrumented). Any report fails.
# Usage: tools/sanitize.sh path/to/Velmora_x.y.z.tar.gz
set -uo pipefail
tarball="$1"
here="$(cd "$(dirname "$0")/.." && pwd)"
out="$here/check/sanitize"
rm -rf "$out"
mkdir -p "$out/lib"

# -UNDEBUG as in a debug build: the package must not rely on NDEBUG.
cat > "$out/Makevars" <<'MK'
CXXFLAGS = -g -O1 -UNDEBUG -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined
LDFLAGS = -fsanitize=address,undefined
MK

# The library cannot be test-loaded by an R without the runtimes preloaded.
if ! R_MAKEVARS_USER="$out/Makevars" R CMD INSTALL --preclean --no-test-load \
        --library="$out/lib" "$tarball" > "$out/install.log" 2>&1; then
    cat "$out/install.log" >&2
    echo "sanitize: the instrumented build failed" >&2
    exit 1
fi
grep -q -- "-fsanitize=address,undefined" "$out/install.log" || {
    echo "sanitize: the build did not use the sanitizer flags" >&2; exit 1; }

cxx="$(R CMD config CXX | awk '{print $1}')"
asan="$($cxx -print-file-name=libasan.so)"
ubsan="$($cxx -print-file-name=libubsan.so)"

# R leaks by design at exit, so leak detection is valgrind's job instead.
export ASAN_OPTIONS="detect_leaks=0:halt_on_error=1:detect_odr_violation=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export VELMORA_FUZZ_CALLS="${VELMORA_FUZZ_CALLS:-5000}"
export VELMORA_FUZZ_R_CALLS="${VELMORA_FUZZ_R_CALLS:-1500}"
# the exp replicas' long random check is the plain test run's; here a short one
export VELMORA_EXP_CHECK_COUNT="${VELMORA_EXP_CHECK_COUNT:-1e6}"
export NOT_CRAN=true

# The ps command hangs with the sanitizer runtimes preloaded into it, and
# the tests (and future.batchtools, to watch its jobs) run it: ps is run
# without them.
mkdir -p "$out/bin"
if command -v ps >/dev/null 2>&1; then
    cat > "$out/bin/ps" <<PS
#!/bin/sh
unset LD_PRELOAD
exec $(command -v ps) "\$@"
PS
    chmod +x "$out/bin/ps"
fi

cd "$here/tests"
PATH="$out/bin:$PATH" LD_PRELOAD="$asan $ubsan" R_LIBS="$out/lib" Rscript -e '
  res <- testthat::test_dir("testthat", package = "Velmora", load_package = "installed",
                            reporter = "summary", stop_on_failure = FALSE)
  df <- as.data.frame(res)
  cat(sprintf("sanitize: %d passed, %d failed, %d skipped\n",
              sum(df$nb) - sum(df$failed) - sum(df$skipped), sum(df$failed), sum(df$skipped)))
  if (sum(df$failed) > 0 || any(df$error)) quit(status = 1)
' > "$out/tests.log" 2>&1
status=$?
tail -n 5 "$out/tests.log"

if grep -E -q "AddressSanitizer|LeakSanitizer|runtime error:|UndefinedBehaviorSanitizer" "$out/tests.log"; then
    grep -E -B2 -A20 "AddressSanitizer|runtime error:|UndefinedBehaviorSanitizer" "$out/tests.log" | head -n 60 >&2
    echo "sanitize: the sanitizers reported a problem; see $out/tests.log" >&2
    exit 1
fi
if [ $status -ne 0 ]; then
    echo "sanitize: the test suite failed under the sanitizers; see $out/tests.log" >&2
    exit 1
fi
echo "sanitize: no sanitizer reports"
