#!/usr/bin/env bash
# The Debian packages as an administrator meets them: built with dpkg-buildpackage from a copy
# of this tree, checked by lintian (no error, no warning that debian/*.lintian-overrides does
# not explain) and for what each package holds, their units verified; then installed, used,
# removed and purged in a scratch root (scratch_root_test.sh), once with a stand-in for
# systemd and once without it, where the init script runs the registry. dh_missing fails the build when
# `cmake --install` installs a file no package holds, so the packages hold exactly that set.
# Run by CI as root (it needs a mount namespace); not part of ctest, as a package build takes
# minutes. The copy and its build folder stay in SOURCE_DIR/build/deb, so that a second run
# compiles only what changed; the packages land there too.
# Usage: deb_package_test.sh SOURCE_DIR
source_dir=$(cd "$1" && pwd)
. "$source_dir/tests/packaging/installed_tree.sh"

[ "$(id -u)" -eq 0 ] || fail "run as root: the packages are installed in a mount namespace"
out="$source_dir/build/deb"
copy="$out/src"

# The copy: the tracked and new files of the tree, with their times, so that ninja in the kept
# build folder (obj-*) rebuilds only what changed; files gone from the tree go from the copy.
mkdir -p "$copy"
find "$copy" -mindepth 1 -maxdepth 1 ! -name 'obj-*' -exec rm -rf {} +
rm -f "$out"/*.deb "$out"/*.ddeb "$out"/*.changes "$out"/*.buildinfo
(cd "$source_dir" && git ls-files -co --exclude-standard -z | tar --null -T - -c) | tar -x -C "$copy"
launcher=()
command -v ccache >/dev/null && launcher=(CMAKE_CXX_COMPILER_LAUNCHER=ccache CCACHE_BASEDIR="$copy")
started=$SECONDS
(cd "$copy" && env "${launcher[@]}" DEB_BUILD_OPTIONS="parallel=$(nproc)" \
  dpkg-buildpackage -b -uc -us --no-pre-clean >"$out/build.log" 2>&1) ||
  { tail -n 40 "$out/build.log" >&2; fail "dpkg-buildpackage failed (log: $out/build.log)"; }
echo "ok: packages built in $((SECONDS - started)) s"

changes=$(find "$out" -maxdepth 1 -name 'quenda_*.changes')
lintian_out=$(lintian --fail-on error,warning --display-info "$changes" 2>&1) ||
  { echo "$lintian_out" >&2; fail "lintian reports errors or unexplained warnings"; }
lintian_out=$(grep -v 'running with root privileges' <<<"$lintian_out" || true)
echo "ok: lintian reports no error and no warning${lintian_out:+; its notes:}"
[ -z "$lintian_out" ] || sed 's/^/    /' <<<"$lintian_out"

ma=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
deb_of() { find "$out" -maxdepth 1 -name "${1}_*.deb" | head -n 1; }
contents_of() { dpkg-deb -c "$1" | awk '{ print $6 }' | sed 's|^\./|/|; s|/$||'; }

# What each package must hold.
declare -A wanted=(
  [quenda-registryd]="/usr/bin/quenda-registryd /usr/bin/quenda-session
    /lib/systemd/system/quenda-registryd.service /lib/systemd/system/quenda-registryd.socket
    /etc/quenda/registry.policy /usr/share/doc/quenda/registration_policy.md
    /usr/share/man/man8/quenda-registryd.8.gz /etc/init.d/quenda-registryd"
  [libquenda0.2]="/usr/lib/$ma/libquenda.so.0.2 /usr/lib/$ma/libquenda.so.0.2.0"
  [libquenda-dev]="/usr/include/quenda/serve.h /usr/include/quenda/version.h
    /usr/lib/$ma/libquenda.so /usr/lib/$ma/libquenda.a /usr/lib/$ma/pkgconfig/quenda.pc
    /usr/lib/$ma/cmake/quenda/quendaConfig.cmake
    /usr/share/doc/quenda/example-service/example_service.cc
    /usr/share/doc/quenda/example-service/example.qi /usr/bin/quenda-idl
    /usr/share/man/man1/quenda-idl.1.gz /usr/include/quenda/interface_support.h
    /usr/share/man/man5/quenda-idl.5.gz /usr/share/man/man7/quenda.7.gz
    /usr/share/bash-completion/completions/quenda-idl /usr/share/zsh/vendor-completions/_quenda-idl"
  [mardle]="/usr/bin/mardle /usr/share/man/man1/mardle.1.gz
    /usr/share/bash-completion/completions/mardle /usr/share/zsh/vendor-completions/_mardle"
  [quenda-demo]="/usr/bin/quenda-demo /usr/bin/quenda-example-service
    /usr/share/man/man1/quenda-demo.1.gz"
)
for package in "${!wanted[@]}"; do
  deb=$(deb_of "$package")
  [ -n "$deb" ] || fail "no package $package"
  contents=$(contents_of "$deb")
  for path in ${wanted[$package]} "/usr/share/doc/$package/copyright" \
    "/usr/share/doc/$package/changelog.gz"; do
    grep -qx "$path" <<<"$contents" || fail "$package lacks $path"
  done
  # Nothing of the build's insides, and no manual page left uncompressed.
  if grep -E '^/usr/include/base|/object_directory\.h$|libquenda_|/usr/share/man/.*\.[0-9]$' \
    <<<"$contents"; then
    fail "$package holds the paths above"
  fi
  unpacked="$scratch/unpacked/$package"
  mkdir -p "$unpacked"
  dpkg-deb -x "$deb" "$unpacked"
  # Every program and library stripped, its debug symbols in the package's -dbgsym.
  while IFS= read -r elf; do
    if readelf -S "$elf" | grep -Eq '\.(symtab|debug_info)\b'; then
      fail "$package: ${elf#"$unpacked"} is not stripped"
    fi
    id=$(readelf -n "$elf" | awk '/Build ID/ { print $3 }')
    dbgsym=$(find "$out" -maxdepth 1 -name "${package}-dbgsym_*.*deb" | head -n 1)
    if [ -z "$dbgsym" ] || ! contents_of "$dbgsym" | grep -q "/${id:0:2}/${id:2}\.debug$"; then
      fail "$package: no debug symbols for ${elf#"$unpacked"} (build id $id)"
    fi
  done < <(find "$unpacked" -type f -exec sh -c 'head -c 4 "$1" | grep -q ELF' _ {} \; -print)
  echo "ok: $package holds $(grep -c . <<<"$contents") entries"
done
unpacked="$scratch/unpacked/quenda-registryd"
conffiles=$(dpkg-deb -I "$(deb_of quenda-registryd)" conffiles)
grep -qx /etc/quenda/registry.policy <<<"$conffiles" ||
  fail "the registration policy is not a configuration file"
grep -qx /etc/init.d/quenda-registryd <<<"$conffiles" || fail "the init script is not a configuration file"
grep -q '^Documentation=.*file:/usr/share/doc/quenda/registration_policy.md' \
  "$unpacked/lib/systemd/system/quenda-registryd.service" || fail "the unit names no policy page"

# The units, verified as they would run from the unpacked tree, whose daemon exists.
units="$scratch/units"
mkdir -p "$units"
for unit in quenda-registryd.socket quenda-registryd.service; do
  sed "s|^ExecStart=/usr/bin/|ExecStart=$unpacked/usr/bin/|" "$unpacked/lib/systemd/system/$unit" \
    >"$units/$unit"
done
# verify opens the pages Documentation= names, which are the package's.
MANPATH="$unpacked/usr/share/man" \
  systemd-analyze verify "$units/quenda-registryd.socket" "$units/quenda-registryd.service" ||
  fail "systemd-analyze verify rejects the units"
exposure=$(systemd-analyze security --offline=yes "$units/quenda-registryd.service" 2>&1 |
  sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
echo "ok: units verified, exposure level ${exposure:-unknown}"

debs=()
for package in "${!wanted[@]}"; do debs+=("$(deb_of "$package")"); done
for mode in systemd sysv; do
  unshare --mount --pid --fork --kill-child \
    bash "$source_dir/tests/packaging/scratch_root_test.sh" "$source_dir" "$mode" "${debs[@]}" ||
    fail "the packages failed in a scratch root ($mode)"
done
