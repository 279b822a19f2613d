#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. As root it installs what is
# missing; otherwise it prints the one apt-get line to run and fails.
# Usage: scripts/setup.sh [extra-package...]
set -euo pipefail

# dpkg-dev, pkgconf and binutils for the package and SDK tests; systemd for its unit checker and
# systemd-socket-activate (only the tools are used: nothing starts it as the init system);
# scdoc and mandoc build and lint the manual pages; zsh and python3 test the completion scripts
# and the JSON output.
packages=(cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev util-linux dpkg-dev
          pkgconf binutils systemd scdoc mandoc zsh python3 "$@")
missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
else
  echo "setup: missing packages; run as root:" >&2
  echo "  apt-get install -y ${missing[*]}" >&2
  exit 1
fi
