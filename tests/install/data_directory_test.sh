#!/usr/bin/env bash
# Where dirmon-log keeps setting.ini and list.edb, tried with real users:
# - installed under a root-owned prefix and run by an ordinary user: in that
#   user's $XDG_CONFIG_HOME/dirmon, nothing beside the program;
# - the same installation run by root, who could write there: the same;
# - a copy in a folder the user owns: beside itself;
# - the build folder's own program: beside itself.
# Needs root to create the user (removed again at the end).
#   data_directory_test.sh BUILD_DIR DIRMON_LOG
set -euo pipefail
build=$1 built_program=$2
if [ "$(id -u)" -ne 0 ]; then
  echo "needs root to create a user; skipped"
  exit 77
fi

failures=0
problem() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

work=$(mktemp -d /tmp/dirmon-datadir-XXXXXX)
chmod 755 "$work"
user=dirmon-t$$
cleanup() {
  userdel "$user" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user"
uid=$(id -u "$user")
gid=$(id -g "$user")

# Runs dirmon-log ($2) as $1 (a user name, or root) on a fresh watched folder
# with $XDG_CONFIG_HOME set to $3, until it has started up and watches.
run_log() {
  local who=$1 program=$2 config=$3
  local watched err
  watched=$(mktemp -d "$work/watched-XXXX")
  err=$(mktemp "$work/err-XXXX")
  chmod 755 "$watched"
  mkdir -p "$config"
  local as=()
  if [ "$who" != root ]; then
    chown "$who:" "$config" "$watched"
    as=(setpriv "--reuid=$uid" "--regid=$gid" --clear-groups)
  fi
  "${as[@]}" env -i PATH=/usr/bin:/bin HOME=/nonexistent "XDG_CONFIG_HOME=$config" \
    "$program" "$watched" >/dev/null 2>"$err" &
  local pid=$! tries=0
  until grep -q '^ready$' "$err"; do
    tries=$((tries + 1))
    if [ "$tries" -gt 200 ] || ! kill -0 "$pid" 2>/dev/null; then
      problem "$program as $who did not start watching: $(cat "$err")"
      break
    fi
    sleep 0.1
  done
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" || problem "$program as $who exited with status $?: $(cat "$err")"
}

has_data_files() {
  [ -f "$1/setting.ini" ] && [ -f "$1/list.edb" ]
}
has_no_data_files() {
  [ ! -e "$1/setting.ini" ] && [ ! -e "$1/list.edb" ]
}

# An installation under a prefix that root owns.
prefix=$work/prefix
"${CMAKE:-cmake}" --install "$build" --prefix "$prefix" >/dev/null
chmod -R go+rX "$prefix"

run_log "$user" "$prefix/bin/dirmon-log" "$work/user-config"
has_data_files "$work/user-config/dirmon" || problem "the user's run kept no data in \$XDG_CONFIG_HOME/dirmon"
has_no_data_files "$prefix/bin" || problem "the user's run wrote beside the installed program"
[ "$(stat -c %U "$work/user-config/dirmon/setting.ini")" = "$user" ] ||
  problem "setting.ini does not belong to the user who ran the program"

run_log root "$prefix/bin/dirmon-log" "$work/root-config"
has_data_files "$work/root-config/dirmon" || problem "root's run kept no data in \$XDG_CONFIG_HOME/dirmon"
has_no_data_files "$prefix/bin" || problem "root's run wrote beside the installed program"

# A copy in a folder of the user's own, as unpacked or built there.
own=$work/own
mkdir "$own"
cp "$built_program" "$own/dirmon-log"
chown -R "$user:" "$own"
run_log "$user" "$own/dirmon-log" "$work/own-config"
has_data_files "$own" || problem "a copy in the user's own folder did not keep its data beside itself"
has_no_data_files "$work/own-config/dirmon" || problem "a copy in the user's own folder wrote to \$XDG_CONFIG_HOME"

# The build folder's own program, run by whoever built it (here root; a
# build folder of another user's is not root's own).
if [ "$(stat -c %u "$(dirname "$built_program")")" = 0 ]; then
  run_log root "$built_program" "$work/build-config"
  has_data_files "$(dirname "$built_program")" || problem "the build folder's program kept no data beside itself"
  has_no_data_files "$work/build-config/dirmon" || problem "the build folder's program wrote to \$XDG_CONFIG_HOME"
else
  echo "the build folder is not root's: its own program was not tried"
fi

[ "$failures" -eq 0 ] || exit 1
echo "data directory: all checks passed"
