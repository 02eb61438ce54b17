#!/usr/bin/env bash
# Installs the dependencies, then configures, builds and runs the whole test
# suite in every build variant: x86_64, i686 (-m32), AddressSanitizer+UBSan,
# ThreadSanitizer and x86_64 Windows (under wine64), and builds the i686
# Windows variant and checks its DLLs without running them, with compiler
# warnings treated as errors. Exits non-zero on the first failure.
#
# TALVOR_PRESETS="default asan" limits the run to some variants.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

presets=${TALVOR_PRESETS:-"default m32 asan tsan win64 win32"}
jobs=${TALVOR_JOBS:-$(nproc)}

for p in $presets; do
  echo "=== variant $p ==="
  cmake --preset "$p" -DTALVOR_WARNINGS_AS_ERRORS=ON >/dev/null
  cmake --build --preset "$p" -j "$jobs"
  # 32-bit Windows programs cannot run on these machines: the win32 tests
  # are the checks of its DLLs' files.
  ctest --preset "$p" -j "$jobs"
done
echo "=== all variants passed: $presets ==="

# The libFuzzer targets, a few seconds each from their seed corpora
# (scripts/fuzz.sh runs them longer). TALVOR_FUZZ=0 skips them.
if [ "${TALVOR_FUZZ:-1}" != 0 ]; then
  echo "=== fuzz targets ==="
  bash scripts/fuzz-smoke.sh
fi
