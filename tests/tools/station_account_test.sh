#!/usr/bin/env bash
# The equalizer run as root publishes for the station group; programs of an account in that group
# answer every family of queries (reading and writing the shared state), and an account outside
# it is refused with a message that names the group. The ways a publication is kept alive are
# tried: a server that reloads (it keeps its semaphores, event and manager table), a publication
# without one, and a server run as an account of its own in the station group, as the service
# runs, of a directory that root built. The station's group is only named after the first
# publication in the first two, so a reload that left the kept objects with their old access is
# caught.
#
#   station_account_test.sh BIN_DIR      (needs root: it makes two accounts and a group)
set -uo pipefail
bin=$(cd "${1:?directory of ZQHVarp and kelt}" && pwd)
if [ "$(id -u)" -ne 0 ]; then
  echo "station_account_test: skipped: making the test accounts needs root"
  exit 77
fi
for tool in groupadd useradd userdel groupdel setpriv; do
  if ! command -v "$tool" >/dev/null; then
    echo "station_account_test: skipped: $tool is missing"
    exit 77
  fi
done

id=$$
group="kstn$id"
member="kstm$id"
outsider="ksto$id"
service="kstv$id"
top=$(mktemp -d /tmp/kelt-station.XXXXXX)
export ZQ_TOP="$top" ZQ_IPC_PREFIX="kstn${id}_"
unset ZQ_CONFIG
server_pid=
failures=0
password=oper1-demo  # the sample plant's, until the station account changes it
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null; fi
  "$bin/ZQHVarp" remove "$top" >/dev/null 2>&1
  userdel "$member" 2>/dev/null
  userdel "$outsider" 2>/dev/null
  userdel "$service" 2>/dev/null
  groupdel "$group" 2>/dev/null
  rm -rf "$top"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

groupadd -r "$group" || exit 1
useradd -r -M -N -g "$group" -d /nonexistent -s /usr/sbin/nologin "$member" || exit 1
useradd -r -M -N -g nogroup -d /nonexistent -s /usr/sbin/nologin "$outsider" || exit 1
useradd -r -M -U -G "$group" -d /nonexistent -s /usr/sbin/nologin "$service" || exit 1

# Runs a command as `user` with only that user's groups, in the station's environment.
as() {
  local user=$1
  shift
  as_group "$user" "$(id -g "$user")" "$@"
}
# The same with the group `gid` (as the service's Group=).
as_group() {
  local user=$1 gid=$2
  shift 2
  setpriv --reuid="$user" --regid="$gid" --init-groups --reset-env \
    env ZQ_TOP="$ZQ_TOP" ZQ_IPC_PREFIX="$ZQ_IPC_PREFIX" "$@"
}

# Starts `ZQHVarp serve` (through the command given) and waits until it serves.
start_server() {
  "$@" >"$top.serve.out" 2>&1 &
  server_pid=$!
  for _ in $(seq 1 600); do
    grep -q '^serving' "$top.serve.out" 2>/dev/null && return 0
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  cat "$top.serve.out"
  rm -f "$top.serve.out"
  exit 1
}
stop_server() {
  "$bin/ZQHVarp" remove "$top" >/dev/null || fail "$1: the server does not stop"
  wait "$server_pid"
  server_pid=
  rm -f "$top.serve.out"
}

set_group() {
  # [COMMON] IpcGroup of the station's configuration, added to the section the build wrote.
  local ini="$top/config/zq.ini"
  sed -i '/^[[:space:]]*IpcGroup[[:space:]]*=/Id' "$ini"
  if grep -qi '^\[COMMON\]' "$ini"; then
    sed -i "/^\[COMMON\]/I a IpcGroup = $1" "$ini"
  else
    printf '\n[COMMON]\nIpcGroup = %s\n' "$1" >>"$ini"
  fi
}

# One command per family of queries, as the station's programs use them; the last ones write
# shared state (the console record, the tag window index, the password file).
queries=(
  "status" "files" "projects" "path TF"
  "stations" "station FCS0101" "area FCS0101 1" "elements FCS0101" "gentime"
  "find FIC101 TIC102" "cache" "tag FIC101" "list FCS0101 RC"
  "items FIC101" "inst HS216" "label 1" "uaid" "faceplate FIC101" "tuning FIC101"
  "class" "panel FIC101" "colors" "units" "window CRUDETRD" "trend %GR0007" "keys" "wndindex"
  "users" "user OPER1" "groups" "console 1" "access tag FIC101" "access console 1" "pwfile check"
  "wndindex-set FIC101 1 2"
)

check_member_answers() {
  local how=$1 q out
  for q in "${queries[@]}"; do
    # shellcheck disable=SC2086
    if ! out=$(as "$member" "$bin/kelt" $q 2>&1); then
      fail "$how: the station account's 'kelt $q' failed: $out"
    fi
  done
  if ! out=$(echo "$password" | as "$member" "$bin/kelt" login 1 OPER1 2>&1); then
    fail "$how: the station account cannot log in: $out"
  fi
  if ! out=$(printf 'oper1-%s\noper1-%s\n' "$how" "$how" | as "$member" "$bin/kelt" passwd OPER1 2>&1); then
    fail "$how: the station account cannot change a password: $out"
  fi
  password=oper1-$how
  if ! out=$(as "$member" "$bin/kelt" pwfile check 2>&1); then
    fail "$how: the password file changed by the station account does not check: $out"
  fi
  if ! out=$(as "$member" "$bin/kelt" logout 1 2>&1); then
    fail "$how: the station account cannot log out: $out"
  fi
}

check_outsider_refused() {
  local how=$1 out
  if out=$(as "$outsider" "$bin/kelt" status 2>&1); then
    fail "$how: an account outside the station group reads the database: $out"
  elif ! grep -q "$group" <<<"$out"; then
    fail "$how: the refusal does not name the group $group: $out"
  fi
  if as "$outsider" cat "$(find "$top" -name 'TF*' -type f | head -n1)" >/dev/null 2>&1; then
    fail "$how: an account outside the station group reads the tag files"
  fi
}

"$bin/ZQHVarp" build --sample "$top" >/dev/null || exit 1

# A server: published before the group is set, then reloaded.
start_server "$bin/ZQHVarp" serve "$top"
set_group "$group"
"$bin/ZQHVarp" reload "$top" >/dev/null || fail "reload through the server"
check_member_answers serve
check_outsider_refused serve
stop_server serve

# Without a server: published, the group named, reloaded.
sed -i '/^[[:space:]]*IpcGroup[[:space:]]*=/Id' "$top/config/zq.ini"
"$bin/ZQHVarp" publish "$top" >/dev/null || exit 1
set_group "$group"
"$bin/ZQHVarp" reload "$top" >/dev/null || fail "reload without a server"
check_member_answers publish
check_outsider_refused publish
"$bin/ZQHVarp" remove "$top" >/dev/null

# As the service: root builds the directory (the group named), the server runs as its own
# account with the station group, reads what root built and writes the logs.
# (The sample plant names no group: the build is given a configuration that does, and the new
# directory's own configuration is given it too, for the server.)
set_group "$group"
cp "$top/config/zq.ini" "$top.ini"
ZQ_CONFIG="$top.ini" "$bin/ZQHVarp" build --sample "$top" >/dev/null || exit 1
rm -f "$top.ini"
set_group "$group"
# The rebuild kept the password the station account set above: operators' changes are theirs.
start_server as_group "$service" "$group" "$bin/ZQHVarp" serve "$top"
check_member_answers service
check_outsider_refused service
stop_server service
if ! grep -q . "$top/log/event.log"; then fail "service: the server wrote no event log entry"; fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "station account: every query answered; the outsider was refused by name of the group"
