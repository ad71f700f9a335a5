#!/bin/sh
# Installs every build and test dependency from Debian's packages.
# Safe to run again: apt-get skips what is already installed.
set -eu

PACKAGES="build-essential cmake pkg-config
  qtbase5-dev libsqlite3-dev sqlite3 libjsoncpp-dev zlib1g-dev libminizip-dev
  libssl-dev openssl libmbedtls-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  genisoimage fuseiso fuse3 zip unzip libarchive-tools gnupg python3 procps valgrind nginx-light clang libclang-rt-14-dev
  redfishtool python3-sushy python3-jsonschema gzip"

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done

if [ -z "$missing" ]; then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "install-deps: installing$missing"
$SUDO apt-get update -q
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends $missing
