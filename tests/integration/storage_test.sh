#!/usr/bin/env bash
# Stored data survives damage, from outside, in a network namespace with
# loopback only:
#   1. a table of damaged row files and settings files (empty, truncated,
#      garbage, missing target) on a seeded working directory, each with the
#      rows that must survive the next start;
#   2. kill -9 at several moments of the first configuration: the next start
#      applies it whole;
#   3. a full disk (a small tmpfs in a private mount namespace): each failed
#      file is logged once per reason, the first configuration reaches the
#      disk when space returns, and the log file goes on on a new line;
#   4. two processes on one working directory, in the foreground and as a
#      daemon, stopped by the pid file;
#   5. "--dir" naming a missing directory or a file;
#   6. a wiper naming a file behind a symbolic link that leads outside.
# Usage: tests/integration/storage_test.sh BUILD_DIR   (needs iproute2,
# util-linux and python3; runs as root). Bounded in time; every process it
# starts is ended by its pid.
HERE="$(cd "$(dirname "$0")" && pwd)"
. "$HERE/lib.sh"
set +e

for tool in ip ss unshare mount timeout; do
    command -v "$tool" >/dev/null || { tv_log "$tool is not installed"; exit 1; }
done
[ -x "$TV_BUILD/tolvard" ] || { tv_log "tolvard is not built ($TV_BUILD/tolvard)"; exit 1; }
[ "$(id -u)" = 0 ] || { tv_log "needs root (network and mount namespaces)"; exit 1; }
ROOT="$(cd "$HERE/../.." && pwd)"
TOLVARD="$TV_BUILD/tolvard"
EXTRA_DIRS=()
EXTRA_PIDS=()

storage_cleanup() {
    for p in "${EXTRA_PIDS[@]}"; do kill -9 "$p" 2>/dev/null; done
    for d in "${EXTRA_DIRS[@]}"; do rm -rf "$d"; done
    tv_cleanup
}
trap storage_cleanup EXIT

new_dir() { local d; d="$(mktemp -d "${TMPDIR:-/tmp}"/tolvard-storage.XXXXXX)"; EXTRA_DIRS+=("$d"); echo "$d"; }

# Starts tolvard in the foreground on a directory; its pid in $PID.
start_on() {   # dir port [options...]
    local d="$1" port="$2"
    shift 2
    ip netns exec "$TV_NS" "$TOLVARD" --no-daemon --dir "$d" --http-port "$port" --no-check-ports "$@" \
        >>"${OUT:-$d.out}" 2>&1 &
    PID=$!
    EXTRA_PIDS+=("$PID")
}

# Waits until a pid has ended (the common bound); its exit code in $CODE.
wait_exit() {
    local pid="$1"
    for _ in $(seq $((TV_WAIT * 10))); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$pid" 2>/dev/null; then kill -9 "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; CODE=timeout; return 1; fi
    wait "$pid"
    CODE=$?
}

stop_pid() { kill "$1" 2>/dev/null; wait_exit "$1"; }

# One whole start: up to the web port, then stopped.
run_once() {   # dir port [options...]
    local d="$1" port="$2"
    start_on "$@"
    tv_wait_port tcp "$port" || { tv_fail "$d: no web port $port"; tail -20 "${OUT:-$d.out}"; }
    stop_pid "$PID"
}

count() { ls "$1"/*.xml 2>/dev/null | wc -l; }

tv_netns_setup

# --- 1. damaged row files and settings files -----------------------------------------
SEED=$(new_dir)
"$ROOT/tools/make_default_config.sh" "$SEED/default.xml" 40 5 >/dev/null
run_once "$SEED" 18200 --default default.xml
if [ "$(count "$SEED/users")" = 5 ] && [ "$(count "$SEED/extensions")" = 5 ] && [ "$(count "$SEED/user_alias")" = 5 ]; then
    tv_log "ok: seeded with 5 accounts"
else
    tv_fail "seed: $(count "$SEED/users") users, $(count "$SEED/extensions") extensions"
fi
pass3=$(grep -o '<password>[^<]*</password>' "$SEED/extensions/3.xml")
[ -n "$pass3" ] || tv_fail "seed: extension 3 has no password"

# damage: empty | cut (first half of the file) | garbage | missing
# columns: name, file, damage, users, aliases, extensions that must remain
while read -r name file damage users aliases exts; do
    [ -n "$name" ] || continue
    D=$(new_dir)
    cp -a "$SEED/." "$D/"
    rm -f "$D"/log-*.txt "$D/.lock"
    case "$damage" in
    empty) : >"$D/$file" ;;
    cut) size=$(stat -c %s "$D/$file"); head -c $((size / 2)) "$SEED/$file" >"$D/$file" ;;
    garbage) printf '\001\002 this is no row' >"$D/$file" ;;
    missing) rm -f "$D/$file" ;;
    esac
    # With the first configuration named, as run.sh starts it.
    run_once "$D" 18201 --default default.xml
    got="$(count "$D/users") $(count "$D/user_alias") $(count "$D/extensions")"
    if [ "$got" = "$users $aliases $exts" ]; then
        tv_log "ok: $name: $got rows remain"
    else
        tv_fail "$name: users, aliases, extensions = $got, expected $users $aliases $exts"
        grep -E "Table:|sanity|alias" "$D.out" | head -20
    fi
    if [ "$damage" != missing ]; then
        [ -e "$D/$file.bad" ] && [ ! -e "$D/$file" ] || tv_fail "$name: $file was not moved aside"
        grep -Eq "^\[0\] [0-9]{14}: Table: row file $file " "$D"/log-*.txt \
            || tv_fail "$name: no level-0 log line naming $file"
        grep -q "Removing alias" "$D.out" && tv_fail "$name: aliases were removed"
        grep -q "Deleting user" "$D.out" && tv_fail "$name: accounts were deleted"
        grep -q "Restoring default configuration" "$D.out" && tv_fail "$name: the first configuration was applied again"
        # The id stays reserved: a second start changes nothing more.
        run_once "$D" 18201 --default default.xml
        got2="$(count "$D/users") $(count "$D/user_alias") $(count "$D/extensions")"
        [ "$got2" = "$got" ] || tv_fail "$name: the second start left $got2"
    else
        grep -q "points to non-existing\|Deleting user" "$D.out" || tv_fail "$name: the dangling rows were not removed"
        # Without a domain the start applies the first configuration again.
    fi
    if [ "$file" != extensions/3.xml ] && [ "$file" != users/3.xml ]; then
        grep -q "$pass3" "$D/extensions/3.xml" 2>/dev/null || [ "$damage" = missing ] \
            || tv_fail "$name: the password of extension 3 is gone"
    fi
done <<'EOF'
empty-domain       domains/1.xml     empty   5 5 5
truncated-domain   domains/1.xml     cut     5 5 5
garbage-domain     domains/1.xml     garbage 5 5 5
empty-extension    extensions/3.xml  empty   5 5 4
truncated-extension extensions/3.xml cut     5 5 4
garbage-account    users/2.xml       garbage 4 5 5
truncated-alias    user_alias/4.xml  cut     5 4 5
missing-extension  extensions/3.xml  missing 4 4 4
missing-domain     domains/1.xml     missing 5 5 5
EOF

# An empty settings file: kept aside, no upgrade of an "old installation".
for damage in empty cut; do
    D=$(new_dir)
    cp -a "$SEED/." "$D/"
    rm -f "$D"/log-*.txt "$D/.lock"
    if [ "$damage" = empty ]; then : >"$D/pbx.xml"; else head -c 300 "$SEED/pbx.xml" >"$D/pbx.xml"; fi
    run_once "$D" 18202
    [ -e "$D/pbx.xml.bad" ] || tv_fail "settings $damage: no pbx.xml.bad"
    grep -Eq '^\[0\] [0-9]{14}: Settings: pbx.xml is damaged' "$D"/log-*.txt || tv_fail "settings $damage: no level-0 line"
    grep -q "Upgrading from 1.x" "$D.out" && tv_fail "settings $damage: taken for an old installation"
    grep -q "<display_name>Extension 41</display_name>" "$D/extensions/2.xml" \
        && tv_log "ok: settings file $damage: kept aside, extensions untouched" \
        || tv_fail "settings $damage: display names rewritten"
done

tv_log "($SECONDS s)"
# --- 2. kill -9 during the first configuration ------------------------------------------
# The moments: at once, and when 20, 100, 200 and 290 of its 300 account
# rows are on the disk.
rows_on_disk() { echo $(( $(count "$1/users") + $(count "$1/user_alias") + $(count "$1/extensions") )); }
BIG=$(new_dir)
"$ROOT/tools/make_default_config.sh" "$BIG/default.xml" 100 100 >/dev/null
for at in 0 20 100 200 290; do
    D=$(new_dir)
    cp -p "$BIG/default.xml" "$D/"
    start_on "$D" 18210 --default default.xml
    if [ "$at" = 0 ]; then
        sleep 0.05   # the kill "at once" after the start: the moment is the test's subject
    else
        for _ in $(seq 4000); do [ "$(rows_on_disk "$D")" -ge "$at" ] && break; sleep 0.005; done
    fi
    kill -9 "$PID" 2>/dev/null
    wait "$PID" 2>/dev/null
    partial="$(rows_on_disk "$D")"
    run_once "$D" 18210 --default default.xml
    got="$(count "$D/users") $(count "$D/user_alias") $(count "$D/extensions")"
    if [ "$got" = "100 100 100" ] && [ ! -e "$D/first-configuration.pending" ]; then
        tv_log "ok: killed with $partial of 300 rows on disk, the next start completed the first configuration"
    else
        tv_fail "killed with $partial of 300 rows on disk: the next start left $got"
        grep -E "first configuration|Deleting|Removing" "$D.out" | head
    fi
done

tv_log "($SECONDS s)"
# --- 3. a full disk -------------------------------------------------------------------------
D=$(new_dir)
"$ROOT/tools/make_default_config.sh" "$D/default.xml" 40 20 >/dev/null
NS="$TV_NS" BIN="$TOLVARD" SRC="$D" W="$TV_WAIT" timeout 120 unshare -m --propagation private bash -s >"$D.full" 2>&1 <<'EOF'
set +e
M=$(mktemp -d "${TMPDIR:-/tmp}"/tolvard-full.XXXXXX)
mount -t tmpfs -o size=4m,mode=0700 tmpfs "$M" || { echo "FAIL: cannot mount a tmpfs"; exit 1; }
cp "$SRC/default.xml" "$M/"
dd if=/dev/zero of="$M/filler" bs=16k 2>/dev/null
ip netns exec "$NS" "$BIN" --no-daemon --dir "$M" --http-port 18220 --no-check-ports --default default.xml \
    >"$M.out" 2>&1 &
pid=$!
# (This shell has none of the harness's functions.)
for _ in $(seq $(( ${W:-45} * 10 ))); do ip netns exec "$NS" ss -ltn | grep -q ':18220 ' && break; sleep 0.1; done
# The writes are retried while the disk is full, and a failure must not be
# logged again: a fixed time in which the retries run.
sleep 2
lines=$(grep -c "No space left on device" "$M.out")
repeats=$(grep "No space left on device" "$M.out" | sed 's/^[^:]*: //' | sort | uniq -d | wc -l)
echo "full: $lines lines, $repeats repeated"
[ "$lines" -ge 1 ] || echo "FAIL: no write failure was logged on the full disk"
[ "$repeats" = 0 ] || { echo "FAIL: a failure was logged more than once"; grep "No space" "$M.out" | sort | uniq -d | head -5; }
rm -f "$M/filler"
ok=0
for _ in $(seq $(( ${W:-45} * 10 ))); do
    if [ "$(ls "$M"/extensions/*.xml 2>/dev/null | wc -l)" = 20 ] && [ "$(ls "$M"/users/*.xml 2>/dev/null | wc -l)" = 20 ] \
        && [ ! -e "$M/first-configuration.pending" ] && [ -s "$M/pbx.xml" ]; then ok=1; break; fi
    sleep 0.1
done
[ "$ok" = 1 ] && echo "ok: the first configuration reached the disk when space returned" \
    || echo "FAIL: after freeing: $(ls "$M"/extensions 2>/dev/null | wc -l) extension files, marker $(ls "$M"/first-configuration.pending 2>/dev/null)"
for _ in $(seq $(( ${W:-45} * 10 ))); do grep -q "Wrote .* again" "$M.out" && break; sleep 0.1; done
grep -q "Wrote .* again" "$M.out" || echo "FAIL: no 'Wrote ... again' line"
log=$(ls "$M"/log-*.txt 2>/dev/null | head -1)
if [ -n "$log" ]; then
    joined=$(grep -Ec '.\[[0-9]\] [0-9]{14}: ' "$log")
    [ "$joined" = 0 ] && echo "ok: the log file goes on on new lines" || echo "FAIL: $joined log lines continue a cut line"
else
    echo "FAIL: no log file after space returned"
fi
kill "$pid"; wait "$pid"
umount "$M"; rmdir "$M"; rm -f "$M.out"
EOF
sed 's/^/    /' "$D.full"
grep -q "^FAIL" "$D.full" && tv_fail "full disk" || tv_log "ok: full disk"
grep -q "^ok: the first configuration reached" "$D.full" || tv_fail "full disk: the scenario did not finish"

tv_log "($SECONDS s)"
# --- 4. two processes on one working directory ----------------------------------------------
D=$(new_dir)
start_on "$D" 18230 --pidfile tolvard.pid
first=$PID
tv_wait_port tcp 18230 || tv_fail "two processes: the first did not start"
[ "$(cat "$D/tolvard.pid" 2>/dev/null)" = "$first" ] && tv_log "ok: --no-daemon writes the pid file" \
    || tv_fail "foreground pid file '$(cat "$D/tolvard.pid" 2>/dev/null)', expected $first"
logs_before=$(cat "$D"/log-*.txt | wc -l)
out=$(timeout 10 ip netns exec "$TV_NS" "$TOLVARD" --no-daemon --dir "$D" --http-port 18231 --no-check-ports \
    --pidfile tolvard.pid 2>&1); code=$?
if [ "$code" = 1 ] && [[ "$out" == *"another tolvard (pid $first) is running in it"* ]]; then
    tv_log "ok: the second process stopped: $out"
else
    tv_fail "second process: code $code, '$out'"
fi
[[ "$out" == *"Starting up"* ]] && tv_fail "the second process started up"
[ "$(cat "$D/tolvard.pid")" = "$first" ] || tv_fail "the second process overwrote the pid file"
kill -0 "$first" 2>/dev/null || tv_fail "the first process died"
kill "$(cat "$D/tolvard.pid")"
wait_exit "$first"
# The kernel releases the lock with its holder: the next start runs.
run_once "$D" 18230

# As a daemon: the lock passes into the child.
D=$(new_dir)
timeout 20 ip netns exec "$TV_NS" "$TOLVARD" --dir "$D" --pidfile tolvard.pid --http-port 18232 --no-check-ports \
    >/dev/null 2>&1
tv_wait_port tcp 18232 || tv_fail "daemon did not start"
dpid=$(cat "$D/tolvard.pid" 2>/dev/null)
EXTRA_PIDS+=("$dpid")
out=$(timeout 10 ip netns exec "$TV_NS" "$TOLVARD" --dir "$D" --http-port 18233 --no-check-ports 2>&1); code=$?
[ "$code" = 1 ] && [[ "$out" == *"pid $dpid"* ]] && tv_log "ok: a second daemon stopped at once" \
    || tv_fail "second daemon: code $code, '$out'"
kill "$(cat "$D/tolvard.pid")"
for _ in $(seq $((TV_WAIT * 10))); do kill -0 "$dpid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$dpid" 2>/dev/null && tv_fail "the daemon did not end by its pid file" || tv_log "ok: stopped by its pid file"
# A stop by signal first writes what was logged: the log ends with the stop.
tail -1 "$D"/log-*.txt 2>/dev/null | sip_has "Stopping on signal 15" \
    && tv_log "ok: the log was written to its end before the stop" \
    || tv_fail "the log does not end with the stop: $(tail -1 "$D"/log-*.txt 2>/dev/null)"

# --- 5. --dir -----------------------------------------------------------------------------------
C=$(new_dir)
: >"$C/plain-file"
out=$(cd "$C" && timeout 10 "$TOLVARD" --no-daemon --dir "$C/plain-file" 2>&1); code=$?
[ "$code" = 1 ] && [[ "$out" == *"Cannot use $C/plain-file as working directory: Not a directory"* ]] \
    && tv_log "ok: a --dir that cannot be entered ends the start" || tv_fail "--dir to a file: code $code, '$out'"
[ "$(ls -A "$C")" = plain-file ] || tv_fail "files written where tolvard was started: $(ls -A "$C")"
OUT="$C.out" run_once "$C/new/deeper" 18240
[ "$(stat -c %a "$C/new/deeper" 2>/dev/null)" = 700 ] && [ -e "$C/new/deeper/mohs/1.xml" ] \
    && tv_log "ok: a missing --dir is made for its owner only" || tv_fail "missing --dir: $(ls -la "$C/new" 2>&1)"

# --- 6. wipers behind a symbolic link -------------------------------------------------------
D=$(new_dir)
O=$(new_dir)
cp -a "$SEED/." "$D/"
rm -f "$D/.lock"
echo keep >"$O/victim"
ln -s "$O" "$D/lnk"
echo x >"$D/plain.wav"
mkdir -p "$D/wipers"
printf '<?xml version="1.0" encoding="utf-8"?>\r\n<row><name>lnk/victim</name></row>' >"$D/wipers/1.xml"
printf '<?xml version="1.0" encoding="utf-8"?>\r\n<row><name>plain.wav</name></row>' >"$D/wipers/2.xml"
run_once "$D" 18250
[ -e "$O/victim" ] && tv_log "ok: a wiper cannot delete through a link out of the directory" \
    || tv_fail "a wiper deleted $O/victim through a symbolic link"
[ -e "$D/plain.wav" ] && tv_fail "the plain wiper did not run"

tv_finish
