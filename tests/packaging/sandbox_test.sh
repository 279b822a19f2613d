# The system registry under the isolation its unit asks for. The build is installed into a
# scratch prefix; the installed unit's settings are read and reproduced with namespaces
# (unshare) and credentials (setpriv): its own user and groups, no capabilities, no new
# privileges, the file system read-only but for its runtime folder, private IPC and host
# name, and a private network, /tmp or /home only when the unit asks for them. The daemon
# runs with the unit's ExecStart (and so its policy); then services of other users register
# an abstract and a path endpoint, a user outside the policy is refused, and mardle finds and
# calls through it.
#
# Not reproduced: PrivateDevices= and the system call filter (neither touches sockets), and
# socket activation (the daemon binds a socket in its runtime folder instead). The unit asks
# for no process namespace, so none is made.
#
# usage: sandbox_test.sh BUILD_DIR SOURCE_DIR REGISTRANT; needs root (exits 77, skipped,
# without it or where namespaces cannot be made).
build=$1 registrant=$3
# The scratch install lives in the build folder, not under /tmp, which the unit might hide.
TMPDIR=$build source "$(dirname "$0")/installed_tree.sh"

skip() {
  echo "SKIP: $*"
  exit 77
}
[ "$(id -u)" = 0 ] || skip "needs root, to make namespaces and take other users' ids"
command -v setpriv >/dev/null || skip "needs setpriv (util-linux)"
unshare --mount --ipc --uts true 2>/dev/null || skip "cannot make mount namespaces here"

# Stand-in ids for the daemon's user and two users of services, when they have no accounts.
readonly daemon_stand_in=64990 member_uid=64991 outsider_uid=64992
created_group=no
run="" endpoints=()
cleanup_sandbox() {
  cleanup
  [ -z "$run" ] || rm -rf "$run"
  [ "${#endpoints[@]}" = 0 ] || rm -rf "${endpoints[@]}"
  [ "$created_group" = no ] || groupdel quenda 2>/dev/null || true
}
trap cleanup_sandbox EXIT

chmod 0755 "$scratch"
cmake --install "$build" --prefix "$scratch/usr" >/dev/null || fail "cmake --install failed"
unit="$scratch/usr/lib/systemd/system/quenda-registryd.service"
[ -f "$unit" ] || fail "no unit installed at $unit"

# setting KEY: the unit's last value for KEY (empty when not set).
setting() { sed -n "s/^$1=//p" "$unit" | tail -n 1; }

if ! getent group quenda >/dev/null; then
  groupadd --system quenda || fail "cannot create the group quenda"
  created_group=yes
fi
quenda_gid=$(getent group quenda | cut -d: -f3)

user=$(setting User)
[ -n "$user" ] || fail "the unit names no User="
daemon_uid=$(id -u "$user" 2>/dev/null || echo "$daemon_stand_in")
daemon_gid=$(id -g "$user" 2>/dev/null || echo "$daemon_stand_in")
groups=()
for group in $(setting SupplementaryGroups); do groups+=("$(getent group "$group" | cut -d: -f3)"); done
credentials=(--reuid "$daemon_uid" --regid "$daemon_gid" --clear-groups)
[ "${#groups[@]}" = 0 ] || credentials=(--reuid "$daemon_uid" --regid "$daemon_gid"
  --groups "$(IFS=,; echo "${groups[*]}")")
[ "$(setting NoNewPrivileges)" = yes ] && credentials+=(--no-new-privs)
[ "$(setting CapabilityBoundingSet)" = "" ] && credentials+=(--bounding-set=-all --inh-caps=-all)

namespaces=(--mount --propagation private)
[ "$(setting PrivateNetwork)" = yes ] && namespaces+=(--net)
[ "$(setting PrivateIPC)" = yes ] && namespaces+=(--ipc)
[ "$(setting ProtectHostname)" = yes ] && namespaces+=(--uts)

# The mounts, made inside the namespace before the daemon starts. The runtime folder is under
# /run, as the unit's is, so that a private /tmp would hide only the services' endpoints.
run=$(mktemp -d /run/quenda-sandbox.XXXXXX)
chmod 0755 "$run"
chown "$daemon_uid:$daemon_gid" "$run"
mounts="set -e"
case "$(setting PrivateTmp)" in yes | true)
  mounts+="; mount -t tmpfs tmpfs /tmp; mount -t tmpfs tmpfs /var/tmp" ;;
esac
case "$(setting ProtectHome)" in yes | true | tmpfs)
  mounts+="; for d in /home /root /run/user; do [ ! -d \$d ] || mount -t tmpfs tmpfs \$d; done" ;;
esac
case "$(setting ProtectSystem)" in strict)
  # Every mount but the kernel's own file systems read-only (ProtectHome=read-only included).
  mounts+="; findmnt -rno TARGET | grep -Ev '^/(proc|sys|dev)(/|$)' | sort |
    while read -r m; do mount -o remount,bind,ro \"\$m\" 2>/dev/null || true; done
    ! touch '$scratch/written' 2>/dev/null" ;;
esac
# The runtime folder stays writable, as RuntimeDirectory= makes it.
mounts+="; mount --bind '$run' '$run'; mount -o remount,bind,rw '$run'"

read -r -a exec_start <<<"$(setting ExecStart)"
[ "${exec_start[0]}" = "$scratch/usr/bin/quenda-registryd" ] || fail "ExecStart= is ${exec_start[*]}"
registry="$run/registry"
unshare "${namespaces[@]}" -- sh -c "$mounts; exec setpriv ${credentials[*]} -- \"\$@\"" sandbox \
  "${exec_start[@]}" --socket "$registry" --log-level warning 2>"$scratch/daemon.err" &
daemon_pid=$!
started_pids+=("$daemon_pid")
eventually env QUENDA_REGISTRY="$registry" "$scratch/usr/bin/mardle" list ||
  fail "no registry under the unit's isolation: $(cat "$scratch/daemon.err")"
mardle() { QUENDA_REGISTRY="$registry" "$scratch/usr/bin/mardle" "$@"; }

# A member of the group quenda registers an abstract endpoint (the example service) ...
QUENDA_REGISTRY="$registry" setpriv --reuid "$member_uid" --regid "$quenda_gid" --clear-groups \
  "$scratch/usr/bin/quenda-example-service" &
started_pids+=("$!")
eventually sh -c "QUENDA_REGISTRY='$registry' '$scratch/usr/bin/mardle' check example |
  grep -q ': found'" || fail "the example service of uid $member_uid did not register"
answer=$(mardle call example 1 s16 hello)
[ "$answer" = "Result: Parcel(s16 \"hello\", i32 $(id -u))" ] || fail "call answered '$answer'"

# ... and path endpoints under /tmp and /home, each in a folder of its own: one every user
# may reach (mode 0666 in a folder of mode 0755), which the registry connects to itself, and
# one of mode 0700 in a folder of mode 0700, which keeps the registry's user out: the
# registrant hears so ("endpoint unreachable") and registers again with its own connection
# to the endpoint as proof.
endpoints=()
for parent in /tmp /home; do
  [ -d "$parent" ] || continue
  for mode in 0666 0700; do
    folder=$(mktemp -d "$parent/quenda-sandbox.XXXXXX")
    endpoints+=("$folder")
    chown "$member_uid" "$folder"
    name="sandbox${parent//\//.}.$mode"
    expected=registered arguments=()
    if [ "$mode" = 0700 ]; then
      chmod 0700 "$folder"
      expected="proven: registered" arguments=("$mode")
    else
      chmod 0755 "$folder"
    fi
    QUENDA_REGISTRY="$registry" setpriv --reuid "$member_uid" --regid "$quenda_gid" \
      --clear-groups "$registrant" "$folder/member.sock" "$name" "${arguments[@]}" \
      >"$scratch/$name.out" &
    started_pids+=("$!")
    eventually grep -qx "$expected" "$scratch/$name.out" ||
      fail "the endpoint of mode $mode under $parent was not registered: $(cat "$scratch/$name.out")"
    [ "$(mardle check "$name")" = "Service $name: found" ] || fail "$name not found"
  done
done

# A user outside the policy registers nothing: the installed policy is in force.
refusal=$(QUENDA_REGISTRY="$registry" setpriv --reuid "$outsider_uid" --regid "$outsider_uid" \
  --clear-groups "$registrant" "@quenda-sandbox-outsider-$$" sandbox.outsider || true)
[ "$refusal" = "permission denied" ] || fail "a user outside the policy got '$refusal'"
[ "$(mardle check sandbox.outsider)" = "Service sandbox.outsider: not found" ] ||
  fail "the outsider's name was registered"

kill "$daemon_pid"
wait "$daemon_pid" || fail "the daemon did not stop cleanly: $(cat "$scratch/daemon.err")"
echo "ok: under the unit's isolation, uid $member_uid registers abstract and path endpoints" \
  "(under /tmp and /home, of mode 0666 and 0700), uid $outsider_uid is refused, and mardle" \
  "calls through it"
