#!/usr/bin/env bash
# The Debian package: built with `cpack -G DEB` from the build folder, checked for what it must
# hold, unpacked into a scratch root, and its daemon and example service run from there and
# called with its mardle. Its units pass `systemd-analyze verify` and their sandbox keeps
# `systemd-analyze security` low; its postinst makes the quenda group (run with stand-ins for
# getent, groupadd and systemctl, so this machine's groups are not touched).
# Usage: package_test.sh BUILD_DIR SOURCE_DIR
build=$1
source_dir=$2
. "$source_dir/tests/packaging/installed_tree.sh"

(cd "$build" && cpack --config CPackConfig.cmake -G DEB -B "$scratch/out" >/dev/null)
deb=$(find "$scratch/out" -maxdepth 1 -name 'quenda_*.deb')
[ -n "$deb" ] || fail "cpack made no quenda_*.deb"
dpkg-deb -f "$deb" Package | grep -qx quenda || fail "the package is not named quenda"
dpkg-deb -f "$deb" Depends | grep -q libc6 || fail "the package states no dependencies"

contents=$(dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|')
for path in /usr/bin/mardle /usr/bin/quenda-registryd /usr/bin/quenda-session \
  /usr/bin/quenda-demo /usr/bin/quenda-example-service /usr/include/quenda/serve.h \
  /usr/include/quenda/version.h /usr/lib/systemd/system/quenda-registryd.socket \
  /usr/lib/systemd/system/quenda-registryd.service; do
  grep -qx "$path" <<<"$contents" || fail "the package lacks $path"
done
for pattern in '/libquenda\.so\.[0-9.]+$' '/libquenda\.a$' '/pkgconfig/quenda\.pc$' \
  '/cmake/quenda/quendaConfig\.cmake$'; do
  grep -Eq "$pattern" <<<"$contents" || fail "the package lacks a file matching $pattern"
done
# What other parts of the tree install (manual pages, completions, the example policy) must
# reach the package too: every file `cmake --install` puts under share/ is in it.
cmake --install "$build" --prefix "$scratch/usr" >/dev/null
while IFS= read -r file; do
  grep -qx "/usr/${file#"$scratch/usr/"}" <<<"$contents" || fail "the package lacks /usr/${file#"$scratch/usr/"}"
done < <(find "$scratch/usr/share" -type f 2>/dev/null)
# Configuration of a /usr install is in /etc: the policy the system unit starts with.
while IFS= read -r file; do
  grep -qx "/etc/${file#"$scratch/usr/etc/"}" <<<"$contents" || fail "the package lacks /etc/${file#"$scratch/usr/etc/"}"
done < <(find "$scratch/usr/etc" -type f 2>/dev/null)
grep -qx /etc/quenda/registry.policy <<<"$contents" || fail "the package lacks its policy"
echo "ok: $(basename "$deb") holds $(grep -c . <<<"$contents") entries"

root="$scratch/root"
dpkg-deb -x "$deb" "$root"
check_call "$root/usr/bin" "$root/usr/bin/quenda-example-service"

units="$scratch/units"
mkdir -p "$units"
for unit in quenda-registryd.socket quenda-registryd.service; do
  grep -q '^ExecStart=/usr/bin/quenda-registryd --policy /etc/quenda/registry.policy$' \
    "$root/usr/lib/systemd/system/$unit" ||
    [ "$unit" = quenda-registryd.socket ] || fail "$unit does not start /usr/bin/quenda-registryd"
  # Verified as they would run from the scratch root, whose daemon exists.
  sed "s|^ExecStart=/usr/bin/|ExecStart=$root/usr/bin/|" "$root/usr/lib/systemd/system/$unit" \
    >"$units/$unit"
done
if command -v systemd-analyze >/dev/null; then
  systemd-analyze verify "$units/quenda-registryd.socket" "$units/quenda-registryd.service" ||
    fail "systemd-analyze verify rejects the units"
  exposure=$(systemd-analyze security --offline=yes "$units/quenda-registryd.service" 2>&1 |
    sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
  [ -n "$exposure" ] || fail "systemd-analyze security gave no exposure level"
  awk -v e="$exposure" 'BEGIN { exit !(e <= 1.5) }' || fail "exposure level $exposure is over 1.5"
  echo "ok: units verified, exposure level $exposure"
else
  echo "skipped: systemd-analyze is not installed (Debian package systemd)"
fi

# postinst, with stand-ins that record what it runs.
control="$scratch/control"
dpkg-deb -e "$deb" "$control"
stubs="$scratch/stubs"
mkdir -p "$stubs"
for tool in getent groupadd useradd systemctl; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\n[ "%s" != getent ] || [ -n "$GROUP_EXISTS" ]\n' \
    "$tool" "$scratch" "$tool" >"$stubs/$tool"
  chmod +x "$stubs/$tool"
done
PATH="$stubs:$PATH" GROUP_EXISTS= sh "$control/postinst" configure
grep -qx 'groupadd --system quenda' "$scratch/calls" || fail "postinst made no quenda group"
grep -q '^useradd --system .* quenda-registry$' "$scratch/calls" ||
  fail "postinst made no quenda-registry user"
: >"$scratch/calls"
PATH="$stubs:$PATH" GROUP_EXISTS=1 sh "$control/postinst" configure
if grep -Eq 'groupadd|useradd' "$scratch/calls"; then
  fail "postinst adds a group or user that exists"
fi
echo "ok: postinst makes the quenda group once"
