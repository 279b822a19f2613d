#!/usr/bin/env bash
# The packages installed with dpkg into a scratch root: a copy-on-write view of this machine
# (overlayfs over /, in the mount and process namespaces deb_package_test.sh runs this in), so
# that nothing of the machine itself changes and every file the packages leave shows up in the
# overlay's upper folder. systemd is not running there. In the mode "systemd",
# systemctl_stand_in.sh takes its place and starts the registry as its units say: install
# makes the group, enables the socket and starts the registry; a service registers through it
# and is called; remove stops the registry. In the mode "sysv" the init script runs the
# registry, as on a machine without systemd: install in a container (no runlevel) starts
# nothing and says how to start it, mardle says the same; `service ... start` and install
# where a runlevel is known start it; a user of the group quenda registers a service; stop,
# reload, status; remove stops it. Both: purge leaves nothing behind but dpkg's own records.
# Usage (as root, in fresh namespaces): scratch_root_test.sh SOURCE_DIR systemd|sysv DEB...
source_dir=$1
mode=$2
shift 2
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
mkdir -p "$root/tmp/debs"
cp "$@" "$root/tmp/debs/"
if [ "$mode" = systemd ]; then
  mkdir -p "$root/run/systemd/system"
  install -m 0755 "$source_dir/tests/packaging/systemctl_stand_in.sh" "$root/usr/local/sbin/systemctl"
fi
# A machine's policy-rc.d (a container's often forbids every start) is not the packages' business.
rm -f "$root/usr/sbin/policy-rc.d"
cleanup_root() {
  local pid
  pid=$(cat "$root/run/stand-in/daemon.pid" 2>/dev/null) && kill "$pid" 2>/dev/null
  pid=$(cat "$root/run/quenda-registryd.pid" 2>/dev/null) && kill "$pid" 2>/dev/null
  umount -R "$root" 2>/dev/null || umount -R -l "$root"
  cleanup
}
trap cleanup_root EXIT

in_root() {
  chroot "$root" env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    LANG=C.UTF-8 "$@"
}
# Alive and not a zombie (this script is the namespace's first process, which reaps orphans).
daemon_pid_file=$root/run/stand-in/daemon.pid
[ "$mode" = systemd ] || daemon_pid_file=$root/run/quenda-registryd.pid
daemon_alive() {
  local pid
  pid=$(cat "$daemon_pid_file" 2>/dev/null) &&
    case "$(sed 's/.*) //; s/ .*//' "$root/proc/$pid/stat" 2>/dev/null)" in "" | Z) false ;; esac
}
wants_link=/etc/systemd/system/sockets.target.wants/quenda-registryd.socket

debs=()
for deb in "$@"; do debs+=("/tmp/debs/$(basename "$deb")"); done
in_root dpkg -i "${debs[@]}" >"$scratch/install.log" 2>&1 ||
  { cat "$scratch/install.log" >&2; fail "dpkg -i failed"; }
if [ "$mode" = systemd ]; then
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
else
  in_root getent group quenda >/dev/null || fail "install made no group quenda"
  # A container: no runlevel, so invoke-rc.d starts nothing; the package says how to start it.
  if daemon_alive; then fail "install started the registry where no runlevel is known"; fi
  grep -qF 'start it with "service quenda-registryd start"' "$scratch/install.log" ||
    fail "install did not say how to start the registry: $(cat "$scratch/install.log")"
  hint=$'mardle: Unable to get default service manager!\n'
  hint+='mardle: /run/quenda/registry: No such file or directory (is quenda-registryd running? start it with "service quenda-registryd start")'
  status=0
  answer=$(in_root mardle list 2>&1) || status=$?
  [ "$status" -eq 20 ] && [ "$answer" = "$hint" ] ||
    fail "without a registry mardle list said (status $status): $answer"
  echo "ok: install in a container starts nothing and says how; so does mardle"

  in_root service quenda-registryd start >"$scratch/start.log" 2>&1 ||
    fail "service quenda-registryd start failed: $(cat "$scratch/start.log")"
  # start returns once the registry serves: no waiting here.
  in_root mardle list >/dev/null 2>&1 || fail "start returned before the registry served"
  in_root service quenda-registryd status >/dev/null || fail "status does not see the registry run"
  # Names as the scratch root's account files say.
  [ "$(in_root stat -c %U:%G:%a /run/quenda)" = quenda-registry:quenda:755 ] ||
    fail "/run/quenda is $(in_root stat -c %U:%G:%a /run/quenda)"
  [ "$(in_root stat -c %U "/proc/$(cat "$daemon_pid_file")")" = quenda-registry ] ||
    fail "the registry does not run as quenda-registry"
  grep -q -- '--policy /etc/quenda/registry.policy' <(tr '\0' ' ' <"$root/proc/$(cat "$daemon_pid_file")/cmdline") ||
    fail "the registry runs without the packaged policy"
  in_root service quenda-registryd start >/dev/null 2>&1 || fail "a second start failed"
  echo "ok: service quenda-registryd start serves the registry as quenda-registry with the policy"

  # A user of the group quenda registers; one outside it is refused by the policy. The policy
  # reads the group's members when it is read, so the new member counts from the reload on.
  in_root useradd --system --no-create-home --groups quenda quenda-test-member
  in_root useradd --system --no-create-home quenda-test-outsider
  pid=$(cat "$daemon_pid_file")
  in_root service quenda-registryd reload >/dev/null 2>&1 || fail "reload failed"
  eventually grep -q 'policy reloaded' "$root/var/log/quenda-registryd.log" ||
    fail "reload did not reread the policy: $(cat "$root/var/log/quenda-registryd.log")"
  [ "$(cat "$daemon_pid_file")" = "$pid" ] && daemon_alive || fail "reload restarted the registry"
  in_root setpriv --reuid quenda-test-outsider --regid quenda-test-outsider --init-groups \
    quenda-example-service >"$scratch/outsider.log" 2>&1 && fail "an outsider registered a name"
  # exec: the pid kept is the service's own, to stop it by.
  (exec chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
    setpriv --reuid quenda-test-member --regid quenda-test-member --init-groups \
    quenda-example-service >"$scratch/service.log" 2>&1) &
  started_pids+=($!)
  answer=""
  for _ in $(seq 200); do
    answer=$(in_root mardle call example 1 s16 hello 2>&1 || true)
    case "$answer" in *hello*) break ;; esac
    sleep 0.05
  done
  # The service answers with its caller's uid: mardle's, root's.
  [ "$answer" = 'Result: Parcel(s16 "hello", i32 0)' ] ||
    fail "the example service answered '$answer' ($(cat "$scratch/service.log"))"
  kill "${started_pids[-1]}"
  wait "${started_pids[-1]}" 2>/dev/null || true
  in_root userdel quenda-test-member
  in_root userdel quenda-test-outsider
  echo "ok: after reload a member of quenda registered through the init script's registry and was called; an outsider was refused"

  in_root service quenda-registryd stop >/dev/null 2>&1 || fail "stop failed"
  if daemon_alive || [ -e "$daemon_pid_file" ]; then fail "stop left the registry or its pid file"; fi
  status=0
  in_root service quenda-registryd status >/dev/null 2>&1 || status=$?
  [ "$status" -eq 3 ] || fail "status of a stopped registry is $status, not 3"
  answer=$(in_root mardle list 2>&1) && fail "mardle list answered with the registry stopped"
  [ "$answer" = "$hint" ] || fail "with the registry stopped mardle list said: $answer"
  echo "ok: stop stops the registry, status tells"

  # Where a runlevel is known (a sysvinit machine), configuring the package starts the registry.
  rm "$root/usr/sbin/runlevel"
  printf '#!/bin/sh\necho N 2\n' >"$root/usr/sbin/runlevel"
  chmod 0755 "$root/usr/sbin/runlevel"
  in_root dpkg-reconfigure quenda-registryd >"$scratch/reconfigure.log" 2>&1 ||
    fail "dpkg-reconfigure failed: $(cat "$scratch/reconfigure.log")"
  daemon_alive || fail "configuring at runlevel 2 did not start the registry: $(cat "$scratch/reconfigure.log")"
  in_root mardle list >/dev/null 2>&1 || fail "no registry answers after configuring"
  packages=$(for deb in "$@"; do dpkg-deb -f "$deb" Package; done)
  # shellcheck disable=SC2086  # one word per package
  in_root dpkg -r $packages >"$scratch/remove.log" 2>&1 ||
    { cat "$scratch/remove.log" >&2; fail "dpkg -r failed"; }
  if daemon_alive; then fail "the registry daemon still runs after remove"; fi
  rm "$root/usr/sbin/runlevel"
  ln -s "$(readlink /usr/sbin/runlevel)" "$root/usr/sbin/runlevel"
  echo "ok: configuring where a runlevel is known starts the registry; remove stops it"
fi

# shellcheck disable=SC2086
in_root dpkg -P $packages >"$scratch/purge.log" 2>&1 ||
  { cat "$scratch/purge.log" >&2; fail "dpkg -P failed"; }
if in_root getent group quenda >/dev/null; then fail "purge left the group quenda"; fi
if in_root getent passwd quenda-registry >/dev/null; then fail "purge left the user quenda-registry"; fi
[ ! -e "$root/run/quenda" ] || fail "purge left /run/quenda"
[ ! -e "$root/var/log/quenda-registryd.log" ] || fail "purge left the init script's log"
[ ! -L "$root$wants_link" ] || fail "purge left $wants_link"

# What is left: every file, link and folder the scratch root holds that the machine does not,
# or holds with other contents, except dpkg's records, the caches its triggers refresh, and the
# backups the account tools keep of the files they edit (etc/passwd- and the like).
rm -f "$root/usr/local/sbin/systemctl"
left=$(cd "$upper" && find . -mindepth 1 \( -type d -o -type f -o -type l \) -printf '%P\n' |
  grep -Ev '^(var/lib/dpkg|var/log|var/cache/(man|debconf|ldconfig)|etc/ld\.so\.cache$|etc/(passwd|shadow|group|gshadow)-$|usr/local/sbin$|var/lib/systemd/deb-systemd-helper-(enabled|masked)$)' |
  while IFS= read -r path; do
    if [ -d "$upper/$path" ] && [ -d "/$path" ] && [ ! -L "/$path" ]; then continue; fi
    if [ -f "$upper/$path" ] && cmp -s "$upper/$path" "/$path"; then continue; fi
    if [ -L "$upper/$path" ] && [ "$(readlink "$upper/$path")" = "$(readlink "/$path")" ]; then continue; fi
    echo "/$path"
  done)
[ -z "$left" ] || fail "purge left: $left"
echo "ok: purge left nothing behind in the $mode mode (user, group, /run/quenda, $wants_link and the rc links gone)"
