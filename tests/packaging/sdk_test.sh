#!/usr/bin/env bash
# The SDK as a user meets it: `cmake --install` of the build into a scratch prefix, then the
# example service configured and built as a project of its own against that prefix, once with
# find_package (shared library), once with pkg-config (shared, then the static archive), each
# run against the installed registry and called with the installed mardle. Also checks what
# the install holds (the SDK's own headers and libraries, none of the build's insides) and that
# the shared library exports the API and hides the transport and the object directory.
# Usage: sdk_test.sh BUILD_DIR SOURCE_DIR
build=$1
source_dir=$2
. "$source_dir/tests/packaging/installed_tree.sh"

prefix="$scratch/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(find "$prefix" -name libquenda.so -printf '%h\n' | head -n1)
[ -n "$libdir" ] || fail "no libquenda.so installed"

for file in bin/mardle bin/quenda-registryd bin/quenda-session bin/quenda-demo \
  bin/quenda-example-service include/quenda/serve.h include/quenda/version.h \
  include/quenda/README.md lib/systemd/system/quenda-registryd.socket \
  lib/systemd/system/quenda-registryd.service \
  share/doc/quenda/example-service/example_service.cc \
  share/doc/quenda/example-service/CMakeLists.txt share/doc/quenda/registration_policy.md \
  etc/quenda/registration.policy; do
  [ -e "$prefix/$file" ] || fail "$file is not installed"
done
if (cd "$prefix" && find . \( -name '*.h' ! -path './include/quenda/*' \) -o \
  -name 'libquenda_*' -o -name object_directory.h | grep .); then
  fail "the install holds the build's insides (above)"
fi
for file in libquenda.a pkgconfig/quenda.pc cmake/quenda/quendaConfig.cmake \
  cmake/quenda/quendaConfigVersion.cmake cmake/quenda/quendaTargets.cmake; do
  [ -e "$libdir/$file" ] || fail "$libdir/$file is not installed"
done
grep -q 'C++20' "$prefix/include/quenda/README.md" || fail "the header README names no standard"
grep -q "^ExecStart=$prefix/bin/quenda-registryd\$" \
  "$prefix/lib/systemd/system/quenda-registryd.service" || fail "ExecStart is not the installed daemon"
grep -q "^Documentation=.* file:$prefix/share/doc/quenda/registration_policy.md\$" \
  "$prefix/lib/systemd/system/quenda-registryd.service" || fail "Documentation= is not the installed page"

soname=$(objdump -p "$libdir/libquenda.so" | awk '$1 == "SONAME" { print $2 }')
[[ "$soname" =~ ^libquenda\.so\.[0-9]+(\.[0-9]+)?$ ]] || fail "soname is '$soname'"
[ -e "$libdir/$soname" ] || fail "no $soname link"
exports=$(nm -DC --defined-only "$libdir/libquenda.so")
for wanted in 'quenda::defaultServiceManager()' 'quenda::makeServiceObject(' \
  'quenda::serveUntilSignalled(' 'quenda::Parcel::writeString16(' 'quenda::callingIdentity()'; do
  grep -qF "$wanted" <<<"$exports" || fail "libquenda.so does not export $wanted"
done
if grep -E 'quenda::(Server|Connection|ConnectionPool|RemoteObject|SocketTransport|Transport|ObjectDirectory|wire::)|listenOnEndpoint' \
  <<<"$exports"; then
  fail "libquenda.so exports the transport's internals (above)"
fi
echo "ok: $soname exports $(grep -c 'quenda::' <<<"$exports") quenda symbols, no internals"

# A user's folder: the example's two files, nothing else of this tree.
project="$scratch/my-service"
mkdir -p "$project"
cp "$prefix/share/doc/quenda/example-service/"* "$project/"
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
cmake -S "$project" -B "$project/build" "${generator[@]}" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$project/build" >/dev/null
objdump -p "$project/build/example-service" | grep -q "NEEDED.*$soname" ||
  fail "the find_package build does not use $soname"
check_call "$prefix/bin" "$project/build/example-service"

export PKG_CONFIG_PATH="$libdir/pkgconfig"
[ "$(pkg-config --modversion quenda)" = "$(sed -n 's/^#define QUENDA_VERSION_STRING "\(.*\)"/\1/p' \
  "$prefix/include/quenda/version.h")" ] || fail "quenda.pc and quenda/version.h disagree"
# shellcheck disable=SC2046  # pkg-config's output is meant to be split into words
c++ $(pkg-config --cflags quenda) "$project/example_service.cc" -o "$scratch/pc-shared" \
  $(pkg-config --libs quenda) -Wl,-rpath,"$(pkg-config --variable=libdir quenda)"
check_call "$prefix/bin" "$scratch/pc-shared"
# shellcheck disable=SC2046
c++ $(pkg-config --cflags quenda) "$project/example_service.cc" -o "$scratch/pc-static" \
  -L"$(pkg-config --variable=libdir quenda)" -Wl,-Bstatic -lquenda -Wl,-Bdynamic \
  $(pkg-config --static --libs-only-other quenda)
if objdump -p "$scratch/pc-static" | grep -q 'NEEDED.*libquenda'; then
  fail "the static build still needs libquenda.so"
fi
check_call "$prefix/bin" "$scratch/pc-static"
