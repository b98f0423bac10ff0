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

# -UNDEBUG as in a debug build: the package must not rely on NDEBUG. R
# compiles a package with the flags of its C++ standard (src/Makevars sets
# CXX_STD = CXX17, so CXX17FLAGS); CXXFLAGS alone would instrument nothing
# and leave only the link line with -fsanitize. Every standard's flags are
# set, so that a change of CXX_STD keeps the build instrumented.
flags="-g -O1 -UNDEBUG -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
{
    for std in "" 11 14 17 20; do echo "CXX${std}FLAGS = $flags"; done
    echo "LDFLAGS = -fsanitize=address,undefined"
} > "$out/Makevars"

# The library cannot be test-loaded by an R without the runtimes preloaded.
# VELMORA_KEEP_DEBUG: the reports name files and lines.
if ! VELMORA_KEEP_DEBUG=1 R_MAKEVARS_USER="$out/Makevars" R CMD INSTALL --preclean --no-test-load \
        --library="$out/lib" "$tarball" > "$out/install.log" 2>&1; then
    cat "$out/install.log" >&2
    echo "sanitize: the instrumented build failed" >&2
    exit 1
fi

# The proof is in the built object, not in a log line: instrumented code
# calls AddressSanitizer's report functions on its loads and stores, and
# UndefinedBehaviorSanitizer's handlers on its checks, so the shared object
# must import both.
so="$out/lib/Velmora/libs/Velmora.so"
[ -f "$so" ] || { echo "sanitize: no shared object at $so" >&2; exit 1; }
asan_refs=$(nm -D --undefined-only "$so" | grep -c "__asan_report_")
ubsan_refs=$(nm -D --undefined-only "$so" | grep -c "__ubsan_handle_")
echo "sanitize: $so imports $asan_refs AddressSanitizer report and $ubsan_refs UndefinedBehaviorSanitizer handler symbols"
if [ "$asan_refs" -eq 0 ] || [ "$ubsan_refs" -eq 0 ]; then
    echo "sanitize: the shared object is not instrumented (no __asan_report_* or __ubsan_handle_* symbols)" >&2
    exit 1
fi

cxx="$(R CMD config CXX | awk '{print $1}')"
asan="$($cxx -print-file-name=libasan.so)"
ubsan="$($cxx -print-file-name=libubsan.so)"

# R leaks by design at exit, so leak detection is valgrind's job instead.
# A request larger than AddressSanitizer's allocator serves (the tests ask
# for an 8 TB result to see the package's allocation message) returns NULL,
# as the C library's malloc does, so that R reports it as it would unhindered.
export ASAN_OPTIONS="detect_leaks=0:halt_on_error=1:detect_odr_violation=0:allocator_may_return_null=1"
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
VELMORA_SANITIZE_SO="$so" PATH="$out/bin:$PATH" LD_PRELOAD="$asan $ubsan" R_LIBS="$out/lib" Rscript -e '
  # the run must test the instrumented build made above, not another one
  loadNamespace("Velmora")
  loaded <- normalizePath(getLoadedDLLs()[["Velmora"]][["path"]])
  if (loaded != normalizePath(Sys.getenv("VELMORA_SANITIZE_SO"))) {
    cat("sanitize: the tests loaded", loaded, "in place of the instrumented build\n")
    quit(status = 1)
  }
  cat("sanitize: the tests run", loaded, "\n")
  res <- testthat::test_dir("testthat", package = "Velmora", load_package = "installed",
                            reporter = "summary", stop_on_failure = FALSE)
  df <- as.data.frame(res)
  cat(sprintf("sanitize: %d passed, %d failed, %d skipped\n",
              sum(df$nb) - sum(df$failed) - sum(df$skipped), sum(df$failed), sum(df$skipped)))
  if (sum(df$failed) > 0 || any(df$error)) quit(status = 1)
' > "$out/tests.log" 2>&1
status=$?
grep "^sanitize: the tests" "$out/tests.log"
tail -n 5 "$out/tests.log"

# A request the allocator refused (see ASAN_OPTIONS above) is noted as a
# warning and is no report: R turned it into the package's own error.
refused="WARNING: AddressSanitizer failed to allocate"
if grep -E "AddressSanitizer|LeakSanitizer|runtime error:|UndefinedBehaviorSanitizer" "$out/tests.log" |
    grep -v -q "$refused"; then
    grep -E -B2 -A20 "AddressSanitizer|runtime error:|UndefinedBehaviorSanitizer" "$out/tests.log" | head -n 60 >&2
    echo "sanitize: the sanitizers reported a problem; see $out/tests.log" >&2
    exit 1
fi
if [ $status -ne 0 ]; then
    echo "sanitize: the test suite failed under the sanitizers; see $out/tests.log" >&2
    exit 1
fi
echo "sanitize: no sanitizer reports"
