#!/usr/bin/env bash
# Installs the Debian packages the project needs: `all` (the default) to
# build and test everything, `demo` only what the demo builds.
# Idempotent: packages already present are skipped; apt-get update runs only
# when something is missing. Works as root, uses sudo otherwise.
set -euo pipefail

# What scripts/demo.sh needs to build talvor-server and talvor.
demo_packages=(
  build-essential cmake ninja-build pkg-config
  libsqlite3-dev libsodium-dev libedit-dev
)
# Everything scripts/test.sh builds and runs: every variant, the language
# modules, the Windows cross builds and Wine, the fuzzers, the manual pages.
all_packages=(
  "${demo_packages[@]}"
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  g++-multilib qemu-user iproute2
  sqlite3 scdoc man-db
  python3 python3-dev swig php-dev php-cli libperl-dev perl
  default-jdk-headless mono-devel
  clang libclang-rt-14-dev clang-format
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
  binutils-mingw-w64-i686 binutils-mingw-w64-x86-64 wine64
)

case "${1:-all}" in
  demo) packages=("${demo_packages[@]}") ;;
  all) packages=("${all_packages[@]}") ;;
  *)
    echo "usage: install-deps.sh [demo|all]" >&2
    exit 2
    ;;
esac

# 32-bit Wine runs the i686 Windows tests (it uses wine64's wineserver).
# About 100 i386 packages (and the amd64 copies of shared libraries brought
# to the same version), so only with `all` and when the win32 variant is
# wanted (TALVOR_PRESETS as scripts/test.sh reads it; every variant by
# default). TALVOR_WINE32=0 leaves it out; the win32 variant then checks its
# DLLs' files without running them.
want_wine32=0
if [ "${1:-all}" = all ]; then
  case " ${TALVOR_PRESETS:-win32} " in *" win32 "*) want_wine32=1 ;; esac
  [ "${TALVOR_WINE32:-1}" = 0 ] && want_wine32=0
fi
if [ "$want_wine32" = 1 ]; then
  packages+=(wine32:i386)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
if [ "$want_wine32" = 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo[@]}" dpkg --add-architecture i386
fi
echo "install-deps: installing ${missing[*]}"
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
