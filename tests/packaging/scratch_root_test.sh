#!/usr/bin/env bash
# The packages installed with dpkg into a scratch root: a copy-on-write view of this machine
# (overlayfs over /, in the mount and process namespaces deb_package_test.sh runs this in), so
# that nothing of the machine itself changes and every file the packages leave shows up in the
# overlay's upper folder. systemd is not running there; systemctl_stand_in.sh takes its place
# and starts the registry as its units say. Checked: install makes the group, enables the
# socket and starts the registry; a service registers through it and is called; remove stops
# the registry; purge leaves nothing behind but dpkg's own records.
# Usage (as root, in fresh namespaces): scratch_root_test.sh SOURCE_DIR DEB...
source_dir=$1
shift
. "$source_dir/tests/packaging/installed_tree.sh"

mount --make-rprivate /
upper="$scratch/upper" root="$scratch/root"
mkdir -p "$upper" "$scratch/work" "$root"
mount -t overlay overlay -o "lowerdir=/,upperdir=$upper,workdir=$scratch/work" "$root" ||
  fail "cannot mount a scratch root"
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
mount -t tmpfs tmpfs "$root/run"
mount -t tmpfs tmpfs "$root/tmp"
mkdir -p "$root/run/systemd/system" "$root/tmp/debs"
cp "$@" "$root/tmp/debs/"
install -m 0755 "$source_dir/tests/packaging/systemctl_stand_in.sh" "$root/usr/local/sbin/systemctl"
# A machine's policy-rc.d (a container's often forbids every start) is not the packages' business.
rm -f "$root/usr/sbin/policy-rc.d"
cleanup_root() {
  local pid
  pid=$(cat "$root/run/stand-in/daemon.pid" 2>/dev/null) && kill "$pid" 2>/dev/null
  umount -R "$root" 2>/dev/null || umount -R -l "$root"
  cleanup
}
trap cleanup_root EXIT

in_root() {
  chroot "$root" env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    LANG=C.UTF-8 "$@"
}
# Alive and not a zombie (this script is the namespace's first process, which reaps orphans).
daemon_alive() {
  local pid
  pid=$(cat "$root/run/stand-in/daemon.pid" 2>/dev/null) &&
    case "$(sed 's/.*) //; s/ .*//' "$root/proc/$pid/stat" 2>/dev/null)" in "" | Z) false ;; esac
}
wants_link=/etc/systemd/system/sockets.target.wants/quenda-registryd.socket

debs=()
for deb in "$@"; do debs+=("/tmp/debs/$(basename "$deb")"); done
in_root dpkg -i "${debs[@]}" >"$scratch/install.log" 2>&1 ||
  { cat "$scratch/install.log" >&2; fail "dpkg -i failed"; }
in_root getent group quenda >/dev/null || fail "install made no group quenda"
[ -L "$root$wants_link" ] || fail "install did not enable quenda-registryd.socket"
grep -qx 'start quenda-registryd.socket.*' "$root/run/stand-in/calls" ||
  fail "install did not start quenda-registryd.socket: $(cat "$root/run/stand-in/calls")"
echo "ok: install made the group quenda, enabled and started the registry's socket"

# The first client starts the daemon, which serves the registry with the packaged policy.
eventually in_root mardle list || fail "no registry answers at /run/quenda/registry"
daemon_alive || fail "the registry daemon is not running"
in_root quenda-example-service >"$scratch/service.log" 2>&1 &
started_pids+=($!)
answer=""
for _ in $(seq 200); do
  answer=$(in_root mardle call example 1 s16 hello 2>&1 || true)
  case "$answer" in *hello*) break ;; esac
  sleep 0.05
done
[ "$answer" = 'Result: Parcel(s16 "hello", i32 0)' ] ||
  fail "the example service answered '$answer' ($(cat "$scratch/service.log"))"
kill "${started_pids[-1]}"
wait "${started_pids[-1]}" 2>/dev/null || true
echo "ok: a service registered through the packaged registry and was called"

packages=$(for deb in "$@"; do dpkg-deb -f "$deb" Package; done)
# shellcheck disable=SC2086  # one word per package
in_root dpkg -r $packages >"$scratch/remove.log" 2>&1 ||
  { cat "$scratch/remove.log" >&2; fail "dpkg -r failed"; }
grep -q '^stop .*quenda-registryd\.socket' "$root/run/stand-in/calls" ||
  fail "remove did not stop the registry: $(cat "$root/run/stand-in/calls")"
if daemon_alive; then fail "the registry daemon still runs after remove"; fi
echo "ok: remove stopped the registry"

# shellcheck disable=SC2086
in_root dpkg -P $packages >"$scratch/purge.log" 2>&1 ||
  { cat "$scratch/purge.log" >&2; fail "dpkg -P failed"; }
if in_root getent group quenda >/dev/null; then fail "purge left the group quenda"; fi
if in_root getent passwd quenda-registry >/dev/null; then fail "purge left the user quenda-registry"; fi
[ ! -e "$root/run/quenda" ] || fail "purge left /run/quenda"
[ ! -L "$root$wants_link" ] || fail "purge left $wants_link"

# What is left: every file, link and folder the scratch root holds that the machine does not,
# or holds with other contents, except dpkg's records, the caches its triggers refresh, and the
# backups the account tools keep of the files they edit (etc/passwd- and the like).
rm "$root/usr/local/sbin/systemctl"
left=$(cd "$upper" && find . -mindepth 1 \( -type d -o -type f -o -type l \) -printf '%P\n' |
  grep -Ev '^(var/lib/dpkg|var/log|var/cache/(man|debconf|ldconfig)|etc/ld\.so\.cache$|etc/(passwd|shadow|group|gshadow)-$|usr/local/sbin$|var/lib/systemd/deb-systemd-helper-(enabled|masked)$)' |
  while IFS= read -r path; do
    if [ -d "$upper/$path" ] && [ -d "/$path" ] && [ ! -L "/$path" ]; then continue; fi
    if [ -f "$upper/$path" ] && cmp -s "$upper/$path" "/$path"; then continue; fi
    echo "/$path"
  done)
[ -z "$left" ] || fail "purge left: $left"
echo "ok: purge left nothing behind (user, group, /run/quenda and $wants_link gone)"
