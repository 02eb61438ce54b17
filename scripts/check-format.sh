#!/usr/bin/env bash
# Checks that every C and C++ file of the tree is laid out as .clang-format
# says; exits non-zero and names the files that are not. With --fix, lays
# them out instead.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h')
if [ "${1:-}" = --fix ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
clang-format --dry-run --Werror "${files[@]}"
echo "format: ${#files[@]} files as .clang-format says"
