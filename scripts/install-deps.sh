#!/usr/bin/env bash
# Installs every Debian package the project needs to build and test.
# Idempotent: packages already present are skipped; apt-get update runs only
# when something is missing. Works as root, uses sudo otherwise.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  g++-multilib qemu-user iproute2
  libsqlite3-dev sqlite3 libsodium-dev
  python3 python3-dev swig php-dev php-cli libperl-dev perl
  default-jdk-headless mono-devel
  clang libclang-rt-14-dev
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
  binutils-mingw-w64-i686 binutils-mingw-w64-x86-64 wine64
)

# 32-bit Wine runs the i686 Windows tests (it uses wine64's wineserver).
# About 100 i386 packages (and the amd64 copies of shared libraries brought
# to the same version), so only when the win32 variant is wanted
# (TALVOR_PRESETS as scripts/test.sh reads it; every variant by default).
# TALVOR_WINE32=0 leaves it out; the win32 variant then checks its DLLs'
# files without running them.
want_wine32=0
case " ${TALVOR_PRESETS:-win32} " in *" win32 "*) want_wine32=1 ;; esac
[ "${TALVOR_WINE32:-1}" = 0 ] && want_wine32=0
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
