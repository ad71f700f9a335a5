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

# The program runs "python" by name; where only python3 exists, Debian's
# python-is-python3 provides the name (installed when the release has it).
want_python_name=""
if ! command -v python >/dev/null 2>&1; then want_python_name="yes"; fi

if [ -z "$missing" ] && [ -z "$want_python_name" ]; then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
$SUDO apt-get update -q
if [ -n "$missing" ]; then
  echo "install-deps: installing$missing"
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends $missing
fi
if [ -n "$want_python_name" ] && ! command -v python >/dev/null 2>&1; then
  if apt-cache show python-is-python3 >/dev/null 2>&1; then
    echo "install-deps: installing python-is-python3"
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends python-is-python3
  else
    echo "install-deps: python-is-python3 is not available; \"python\" must be provided otherwise"
  fi
fi
