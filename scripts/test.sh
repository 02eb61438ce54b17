#!/usr/bin/env bash
# Installs the dependencies, then configures, builds and runs the whole test
# suite in every build variant: x86_64, i686 (-m32), AddressSanitizer+UBSan,
# ThreadSanitizer, x86_64 Windows (under wine64) and i686 Windows (under
# 32-bit Wine where this kernel can execute 32-bit programs; elsewhere only
# its DLLs' files are checked), with compiler warnings treated as errors.
# Checks the layout of the C and C++ files first (scripts/check-format.sh).
# Exits non-zero on the first failure.
#
# TALVOR_PRESETS="default asan" limits the run to some variants.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

# The layout first: it takes a second, the variants take many minutes.
bash scripts/check-format.sh

presets=${TALVOR_PRESETS:-"default m32 asan tsan win64 win32"}
jobs=${TALVOR_JOBS:-$(nproc)}

for p in $presets; do
  echo "=== variant $p ==="
  cmake --preset "$p" -DTALVOR_WARNINGS_AS_ERRORS=ON >/dev/null
  cmake --build --preset "$p" -j "$jobs"
  if [ "$p" = win32 ] && [ ! -e build/win32/wine-run.sh ]; then
    echo "win32: 32-bit Wine cannot run here; only the DLLs' files are checked"
  fi
  ctest --preset "$p" -j "$jobs"
done
echo "=== all variants passed: $presets ==="

# The libFuzzer targets, a few seconds each from their seed corpora
# (scripts/fuzz.sh runs them longer). TALVOR_FUZZ=0 skips them.
if [ "${TALVOR_FUZZ:-1}" != 0 ]; then
  echo "=== fuzz targets ==="
  bash scripts/fuzz-smoke.sh
fi
