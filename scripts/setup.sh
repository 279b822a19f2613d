#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the fuzzers need. As root it installs
# what is missing; otherwise it prints the one apt-get line to run and fails.
# Usage: scripts/setup.sh [extra-package...]
set -euo pipefail

missing_of() {
  local package
  for package in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
      echo "$package"
    fi
  done
}

install_missing() {
  local missing
  mapfile -t missing < <(missing_of "$@")
  [ ${#missing[@]} -eq 0 ] && return 0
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
}

# clang builds the fuzzers (the "fuzz" preset); g++ builds everything else. dpkg-dev, debhelper,
# lintian, pkgconf and binutils serve the package and SDK tests; systemd its unit checker and
# systemd-socket-activate (only the tools are used: nothing starts it as the init system);
# scdoc and mandoc build and lint the manual pages; zsh and python3 test the completion scripts
# and the JSON output; zlib1g-dev gives the checksum demo its CRC-32; lld links mardle with
# its call path laid out together (cli/CMakeLists.txt); nlohmann-json3-dev reads mardle's
# JSON values (commands/json_value.cc).
install_missing cmake ninja-build g++ clang libgtest-dev libgmock-dev libbenchmark-dev util-linux \
  dpkg-dev debhelper lintian pkgconf binutils systemd scdoc mandoc zsh python3 zlib1g-dev lld \
  nlohmann-json3-dev "$@"

# The benchmarks compare mardle's listing with a private dbus-daemon's (busctl comes with
# systemd, above; dbus-send with dbus-bin); only bench/dbus_list_comparison.py uses them.
# The event benchmark's D-Bus side (bench/event_comparison.py) is a private dbus-broker and
# small sd-bus programs built from libsystemd-dev; mardle itself links neither.
install_missing dbus-daemon dbus-bin dbus-broker libsystemd-dev

# libFuzzer's runtime comes with clang's runtime libraries, which clang only recommends; they
# carry clang's major version in their package name.
clang_major=$(clang --version | sed -n 's/.*clang version \([0-9]*\).*/\1/p' | head -n 1)
if [ -n "$clang_major" ]; then
  install_missing "libclang-rt-${clang_major}-dev"
fi
