#!/usr/bin/env bash
# What a newcomer meets after ./run.sh, on working directories made as
# run.sh makes them (tools/make_default_config.sh, "--default default.xml",
# "--prompts" with the build's audio folder), nothing added:
#   1. the default domain is a domain like a created one: extension 40
#      dials *97 (its voicemail) and hears the mailbox ask for its PIN
#      (the prompt played, and speech in the RTP it receives); the domain's
#      row holds the factory codes and the mailbox time-out;
#   2. what run.sh prints after the passwords (tools/first_steps.sh): the
#      web address and the account, the phone's server, port, user and
#      password, the voicemail's star code;
#   3. a start as an ordinary user (nobody): with only the web ports moved
#      the start ends with code 1, its reason naming the port's service
#      (LDAP 389, not "HTTP/HTTPS"); with tools/user_ports.sh (run.sh
#      --user-ports) every port is above 1024 and the exchange, running as
#      that user, listens on web 8080, HTTPS 8443, LDAP 10389, SIP 5060/5061,
#      TFTP 10069 and SNMP 10161, answers the web and registers 40.
# Usage: tests/integration/newcomer_test.sh BUILD_DIR
# (needs the build's audio folder, sip-tester, tshark, sox, curl, setpriv,
# python3, iproute2; a missing tool, file or answer fails the test). Every
# wait is bounded; the namespace and the scratch directory are removed at
# the end.
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
set +e
trap "" PIPE

tv_require sipp tshark sox curl setpriv python3 ip timeout
AUDIO="$TV_BUILD/audio"
[ -s "$AUDIO/audio_en/ex_enter_access_code.wav" ] || { tv_log "FAIL: $AUDIO is not built (the prompts target)"; exit 1; }
id nobody >/dev/null 2>&1 || { tv_log "FAIL: there is no user nobody"; exit 1; }
SIP_PORT=5060
CALLER=5070
tv_netns_setup
tv_default_dir 40 4 || exit 1
LOG() { cat "$TV_DIR"/log-*.txt 2>/dev/null; }
logged() {   # grep-options-and-pattern...
    tv_wait_for 5 sh -c 'cat "$0"/log-*.txt 2>/dev/null | grep -q "$@"' "$TV_DIR" "$@"
}

# --- 1. *97 on the default domain ------------------------------------------------
CAP="$TV_DIR/calls.pcap"
tv_ns timeout 300 tshark -q -i lo -f udp -w "$CAP" >"$TV_DIR/tshark.out" 2>&1 &
TSHARK=$!
tv_wait_capture "$TV_DIR/tshark.out" || { tv_fail "tshark did not start capturing"; exit 1; }
(cd "$TV_DIR" && exec ip netns exec "$TV_NS" "$TV_BUILD/tolvard" --no-daemon --dir "$TV_DIR" --pidfile tolvard.pid \
    --prompts "$AUDIO" --default default.xml --log 9 >>"$TV_DIR/stdout.txt" 2>&1) &
TV_PID=$!
tv_wait_port udp "$SIP_PORT" || { tv_fail "tolvard did not start"; exit 1; }

sed "s/@LISTEN@/5000/" "$HERE/acd_entry/uac_call.xml" >"$TV_DIR/uac.xml"
(cd "$TV_DIR" && timeout 60 ip netns exec "$TV_NS" sipp -sf "$TV_DIR/uac.xml" "127.0.0.1:$SIP_PORT" \
    -i 127.0.0.1 -p "$CALLER" -mp 6000 -s '*97' -set from 40 -set host localhost -au 40 -ap "$P40" -m 1 \
    -nostdin -timeout 45s -timeout_error -trace_msg -message_file "$TV_DIR/call.msg" \
    >"$TV_DIR/call.out" 2>&1 </dev/null)
rc=$?
tv_stop_capture "$TSHARK" "$CAP" 9 || tv_fail "1: the capture of the call is incomplete"
if [ "$rc" = 0 ] && grep -aq "SIP/2.0 200" "$TV_DIR/call.msg"; then
    tv_log "ok: 1: *97 from 40 was answered"
else
    tv_fail "1: *97 from 40 was not answered (sipp $rc): $(grep -ao 'SIP/2.0 [0-9]* [^\r]*' "$TV_DIR/call.msg" | sort -u | tr '\n' ';')"
fi
if logged -E "Play .*audio_en/ex_enter_access_code\.wav"; then
    tv_log "ok: 1: the mailbox asked 40 for its PIN"
else
    tv_fail "1: the mailbox's PIN prompt was not played"; LOG | grep -E "Play |No dial plan|Mailbox" | tail -5
fi
# The RTP 40 received is speech: RMS above -40 dBFS, most of it in 300-3400 Hz.
tshark -r "$CAP" -d "udp.port==6000,rtp" -Y "rtp && udp.dstport == 6000" -T fields -e rtp.p_type -e rtp.payload \
    2>/dev/null | python3 -c '
import sys
out = open(sys.argv[1], "wb")
for line in sys.stdin:
    parts = line.split()
    if len(parts) == 2 and parts[0] == "0":
        out.write(bytes.fromhex(parts[1].replace(":", "")))
' "$TV_DIR/heard.ul"
rms() { sox -t ul -r 8000 -c 1 "$TV_DIR/heard.ul" -n "$@" stat 2>&1 | awk '/RMS +amplitude/ { print $3 }'; }
all=$(rms); band=$(rms sinc 300-3400)
if [ -s "$TV_DIR/heard.ul" ] && python3 -c "import sys; a, b = float(sys.argv[1]), float(sys.argv[2]); sys.exit(0 if a > 0.01 and b * b >= 0.6 * a * a else 1)" \
    "${all:-0}" "${band:-0}"; then
    tv_log "ok: 1: 40 heard speech (RMS $all, in band $band)"
else
    tv_fail "1: 40 heard no speech ($(stat -c %s "$TV_DIR/heard.ul" 2>/dev/null) samples, RMS $all, in band $band)"
fi
row="$TV_DIR/domains/1.xml"
if grep -q "<code_govm>\*97</code_govm>" "$row" && grep -q "<code_dnde>\*78</code_dnde>" "$row" &&
    grep -q "<mb_timeout>20</mb_timeout>" "$row" && grep -q "<cfn_timeout>10</cfn_timeout>" "$row"; then
    tv_log "ok: 1: the default domain holds the factory codes and the mailbox time-out"
else
    tv_fail "1: the default domain's row lacks the defaults: $(head -c 600 "$row" 2>/dev/null)"
fi
tv_stop_tolvard

# --- 2. What run.sh prints after the passwords ------------------------------------
steps=$("$ROOT/tools/first_steps.sh" "$TV_DIR" 2>&1)
host=$(hostname -I 2>/dev/null | awk '{print $1}'); host="${host:-localhost}"
missing=""
for want in "open http://$host/ " '"admin"' "administrator password" "server $host, port 5060" "user 40" \
    "domain localhost" "SIP password" "dial \*97" "voicemail PIN"; do
    grep -q -- "$want" <<<"$steps" || missing="$missing [$want]"
done
[ -z "$missing" ] && tv_log "ok: 2: the first steps name the web, the login, the phone's settings and *97" ||
    tv_fail "2: the first steps lack$missing: $steps"

# --- 3. A start as an ordinary user --------------------------------------------------
chmod 711 "$TV_DIR"
U="$TV_DIR/user"
mkdir -p "$U/a" "$U/b"
for d in a b; do "$ROOT/tools/make_default_config.sh" "$U/$d/default.xml" >"$U/$d.passwords" || tv_fail "3: make_default_config.sh"; done
GROUP=$(id -gn nobody)
chown -R "nobody:$GROUP" "$U"
# The program, its prompts and user_ports.sh where nobody can reach them: a
# checkout below a folder only its owner may enter (a clone into mktemp -d)
# is out of nobody's reach. The prompts are linked where the file system
# allows, else copied.
BIN="$TV_DIR/bin"
mkdir -p "$BIN" && chmod 755 "$BIN"
cp "$TV_BUILD/tolvard" "$ROOT/tools/user_ports.sh" "$BIN"/ || tv_fail "3: copying tolvard and user_ports.sh"
cp -al "$AUDIO" "$BIN/audio" 2>/dev/null || cp -a "$AUDIO" "$BIN/audio" || tv_fail "3: copying the prompts"
chmod -R a+rX "$BIN"
# Runs tolvard as nobody in the namespace on DIR (call it in a subshell:
# the subshell becomes tolvard).
as_user() {   # dir tolvard-options...
    local dir="$1"; shift
    cd "$dir" && exec ip netns exec "$TV_NS" setpriv --reuid=nobody --regid="$GROUP" --clear-groups \
        "$BIN/tolvard" --no-daemon --dir "$dir" --pidfile tolvard.pid --prompts "$BIN/audio" --default default.xml \
        "$@" >>"$dir/stdout.txt" 2>&1
}
# The web ports alone moved: the start ends, naming the LDAP port.
(as_user "$U/a" --http-port 8080 --https-port 8443) &
p=$!
tv_wait_for "$TV_WAIT" tv_gone "$p" || { tv_fail "3: the start as nobody with only the web ports moved did not end"; kill "$p"; }
wait "$p"
rc=$?
reason=$(cat "$U/a/pbx_startup_err.txt" 2>/dev/null)
if [ "$rc" = 1 ] && [ "$reason" = "FATAL: Could not open TCP port 389 for LDAP" ]; then
    tv_log "ok: 3: without root, moving only the web ports ends the start: $reason"
else
    tv_fail "3: the start as nobody with the web ports moved: exit $rc, '$reason'"; tail -3 "$U/a/stdout.txt"
fi
# Every port above 1024, as run.sh --user-ports does.
options=$(setpriv --reuid=nobody --regid="$GROUP" --clear-groups "$BIN/user_ports.sh" "$U/b")
[ "$options" = "--http-port 8080 --https-port 8443" ] || tv_fail "3: user_ports.sh printed '$options'"
(as_user "$U/b" $options --log 9) &
TV_PID=$!
ok=1
for p in tcp:8080 tcp:8443 tcp:10389 udp:5060 tcp:5060 tcp:5061 udp:10069 udp:10161; do
    tv_wait_port "${p%%:*}" "${p#*:}" || { ok=0; tv_fail "3: port $p did not open as nobody"; }
done
pid=$(cat "$U/b/tolvard.pid" 2>/dev/null)
uid=$(awk '/^Uid:/ { print $2 }' "/proc/${pid:-0}/status" 2>/dev/null)
if [ "$ok" = 1 ] && [ -n "$uid" ] && [ "$uid" = "$(id -u nobody)" ]; then
    tv_log "ok: 3: tolvard runs as nobody (uid $uid) and listens on 8080, 8443, 10389, 5060, 5061, 10069, 10161"
else
    tv_fail "3: tolvard as nobody: pid '$pid', uid '$uid'"; tail -5 "$U/b/stdout.txt"
fi
# A new browser is sent to the login page, which is served.
code=$(tv_ns timeout 30 curl -s -L -c "$TV_DIR/jar" -b "$TV_DIR/jar" -o "$TV_DIR/login.html" -w '%{http_code} %{url_effective}' \
    "http://127.0.0.1:8080/")
if [ "$code" = "200 http://127.0.0.1:8080/login.htm" ] && grep -q 'name="login_password"' "$TV_DIR/login.html"; then
    tv_log "ok: 3: the web on 8080 serves the login page"
else
    tv_fail "3: the web on 8080 answered '$code'"
fi
P40b=$(sed -n 's/^Extension 40@localhost: SIP password \([^,]*\),.*/\1/p' "$U/b.passwords")
sip_register_port 40 "$P40b" 5080 && tv_log "ok: 3: 40 registers with the exchange run as nobody"
tv_stop_tolvard
[ -s "$U/b/pbx_startup_err.txt" ] && tv_fail "3: start-up error as nobody: $(cat "$U/b/pbx_startup_err.txt")"
# The common check reads the first working directory's output only.
if grep -sqE 'ERROR: (Address|Thread|Leak)Sanitizer|runtime error:|Sanitizer: CHECK failed' "$U"/*/stdout.txt; then
    tv_fail "3: sanitizer report in the output of tolvard as nobody"
    grep -hE -A20 'ERROR: (Address|Leak)Sanitizer|runtime error:' "$U"/*/stdout.txt | head -40
fi

tv_finish
