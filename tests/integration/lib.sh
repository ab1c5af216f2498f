# Harness for black-box tests: a private network namespace with only
# loopback, a scratch working directory, tolvard started and stopped by pid.
# Source it from a test script:  . "$(dirname "$0")/lib.sh"
# A test never passes by not running: a missing binary, tool or answer
# fails it (tv_require). A sanitizer report in tolvard's output fails it
# too. The only skip is a machine fact (no IPv6): tv_skip prints it and
# ends the script with status 77, which test.sh counts as skipped.
set -euo pipefail
# The peers and tools are the Debian packages' (test.sh installs them), not
# a program of the same name earlier on the caller's PATH: a Python version
# manager's "python3" is a shell script that starts a dozen processes for
# each call and lacks the packages' modules.
export PATH="/usr/sbin:/usr/bin:/sbin:/bin${PATH:+:$PATH}"

# One bound for every wait on an event (a port listening, a log line, a
# capture ready, a packet or file seen), in seconds: TV_WAIT, scaled by
# TV_SLOW. The default fits an ASan exchange on a busy two-core machine
# (scripts side by side, other work beside them); TV_SLOW=2 doubles it. A
# wait ends as soon as its event is seen, so the bound costs time only when
# the event never comes. Waits given a longer bound of their own (a timer
# due in two minutes) keep it.
TV_SLOW="${TV_SLOW:-1}"
TV_WAIT=$(( 45 * TV_SLOW ))
# The browser drivers (web_login/*.py) take their bound from it too.
export TV_WAIT
# Without "--prompts" tolvard copies the build's prompts (build/audio) into
# its working directory at each start. The scripts run with the prompts
# they made themselves (or name "--prompts"), so this test-only variable
# turns that off; prompt_default_test.sh runs without it.
export TOLVARD_TEST_NO_PROMPTS=1
. "$(dirname "${BASH_SOURCE[0]}")/sip_helpers.sh"
# This folder as an absolute path (sip_helpers.sh sets it), for helpers that
# run after a change of directory.
TV_LIB_DIR="$SIP_HELPERS_DIR"

TV_BUILD="${1:-build}"
TV_BUILD="$(cd "$TV_BUILD" && pwd)"
TV_NS=""
TV_PID=""
TV_DIR=""
TV_FAILED=0

# Each line of a message carries the script's name, so that the lines of a
# message of several (a program's traceback) reach test.sh's summary too.
tv_log() {
    case $* in
        *$'\n'*) local line; while IFS= read -r line; do echo "[${0##*/}] $line"; done <<<"$*" ;;
        *) echo "[${0##*/}] $*" ;;
    esac
}

# Ends the script as failed unless tolvard is built and every named tool is
# installed.
tv_require() {   # tool...
    [ -x "$TV_BUILD/tolvard" ] || { tv_log "FAIL: $TV_BUILD/tolvard is not built"; exit 1; }
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || { tv_log "FAIL: $tool is not installed"; exit 1; }
    done
}

# Ends the script as skipped for a fact of this machine the test cannot
# change (such as no IPv6).
tv_skip() {
    tv_log "SKIP: $*"
    exit 77
}

# Creates the namespace; everything run with tv_ns stays on its loopback.
# Its name holds the script's name and pid, so scripts run side by side.
tv_netns_setup() {
    TV_NS="tv-$(basename "$0" .sh | tr -c 'a-z0-9\n' '-' | cut -c1-20)-$$"
    ip netns add "$TV_NS"
    ip netns exec "$TV_NS" ip link set lo up
    # A second loopback address for "untrusted" sources.
    ip netns exec "$TV_NS" ip addr add 127.0.0.2/8 dev lo 2>/dev/null || true
}

tv_ns() { ip netns exec "$TV_NS" "$@"; }

# Starts tolvard in the foreground inside the namespace on a scratch dir.
tv_start_tolvard() {
    TV_DIR="$(mktemp -d "${TMPDIR:-/tmp}"/tolvard-test.XXXXXX)"
    ip netns exec "$TV_NS" "$TV_BUILD/tolvard" --no-daemon --dir "$TV_DIR" "$@" \
        >"$TV_DIR/stdout.txt" 2>&1 &
    TV_PID=$!
}

# Waits until a TCP (tcp) or UDP (udp) port listens in the namespace (the
# common bound). When tolvard was started and is gone, it stops waiting at
# once; either way it says what it saw. A look reads the namespace's socket
# tables through a process known to be in it (tolvard's, or the one the
# script started last, which is mostly the one waited for) with the shell's
# own "read" (tv_port_listed): starting "ip netns exec ss" and grep for it
# cost 0.1 to 0.25 s of processor time a look on a busy machine, the read
# 0.3 ms. With no such process (not started yet, or still on its way into
# the namespace) ss looks as before.
tv_wait_port() {   # proto port
    local flag=-ltn deadline=$(( EPOCHSECONDS + TV_WAIT )) pid inside
    [ "$1" = udp ] && flag=-lun
    while [ "$EPOCHSECONDS" -le "$deadline" ]; do
        inside=""
        for pid in "$TV_PID" "${!:-}"; do
            tv_in_ns "$pid" && { inside=$pid; break; }
        done
        if [ -n "$inside" ]; then
            # The process may end during the read and its number go to
            # another: a port counts only while the number is still in the
            # namespace.
            tv_port_listed "$inside" "$1" "$2" && tv_in_ns "$inside" && return 0
        else
            tv_ns ss -H $flag "sport = :$2" 2>/dev/null | sip_has . && return 0
        fi
        if [ -n "$TV_PID" ] && ! kill -0 "$TV_PID" 2>/dev/null; then
            local rc=0
            wait "$TV_PID" 2>/dev/null || rc=$?
            tv_log "port $1/$2 never opened: tolvard exited with status $rc$(tv_last_output)"
            return 1
        fi
        sip_nap 0.1
    done
    local state="nothing started by tv_start_*"
    [ -n "$TV_PID" ] && state="tolvard (pid $TV_PID) still running"
    tv_log "port $1/$2 never opened within ${TV_WAIT} s: $state$(tv_last_output)"
    return 1
}

# Status 0 when process PID is in the script's network namespace.
tv_in_ns() {   # pid
    [ -n "$1" ] && [ -n "$TV_NS" ] && [ "/proc/$1/ns/net" -ef "/run/netns/$TV_NS" ]
}

# Status 0 when the network namespace of process PID has a TCP socket
# listening on PORT (state 0A in /proc/net/tcp and tcp6) or an unconnected
# UDP socket bound to it (state 07 in udp and udp6), as "ss -l" lists them;
# read with the shell's own "read", without starting a program.
tv_port_listed() {   # pid proto port
    local want=0A hex f sl local remote state rest
    [ "$2" = udp ] && want=07
    printf -v hex '%04X' "$3"
    for f in "/proc/$1/net/$2" "/proc/$1/net/${2}6"; do
        [ -r "$f" ] || continue
        while read -r sl local remote state rest; do
            [ "$state" = "$want" ] && [ "${local##*:}" = "$hex" ] && return 0
        done <"$f"
    done
    return 1
}

# "; its last output: ..." with the last line of tolvard's own output (a
# sanitizer's or libfaketime's complaint lands there), or nothing.
tv_last_output() {
    local last=""
    [ -n "$TV_DIR" ] && last=$(grep -av '^[[:space:]]*$' "$TV_DIR/stdout.txt" 2>/dev/null | tail -1 | cut -c1-200)
    [ -n "$last" ] && echo "; its last output: $last"
    return 0
}

# Waits until the capture tool whose output (stdout and stderr) goes to
# FILE reports that it listens: tshark says "Capture started." once its
# capture child has opened the interface (its "Capturing on" line comes
# before that, so traffic sent right after it may be missed); tcpdump
# says "listening on". Traffic the capture must see starts only after this.
tv_wait_capture() {   # file
    tv_wait_for "$TV_WAIT" grep -sqaE "Capture started|listening on" "$1" && return 0
    tv_log "the capture never reported that it listens: $(tail -3 "$1" 2>/dev/null | tr '\n' ' ')"
    return 1
}

# Stops tolvard with SIGTERM and waits for its end (the common bound);
# SIGKILL only when it does not end, and that is said.
tv_stop_tolvard() {
    if [ -n "$TV_PID" ] && kill -0 "$TV_PID" 2>/dev/null; then
        kill "$TV_PID" 2>/dev/null || true
        if ! tv_wait_for "$TV_WAIT" tv_gone "$TV_PID"; then
            tv_log "tolvard (pid $TV_PID) did not end on SIGTERM within ${TV_WAIT} s; killed"
            kill -9 "$TV_PID" 2>/dev/null || true
        fi
        wait "$TV_PID" 2>/dev/null || true
    fi
    TV_PID=""
}
tv_gone() { ! kill -0 "$1" 2>/dev/null; }

tv_fail() {
    tv_log "FAIL: $*"
    TV_FAILED=1
}

# True when tolvard's output holds an AddressSanitizer, UBSan or TSan report
# (or a sanitizer that failed its own check while reporting, which ends
# the process).
tv_sanitizer_report() {
    [ -n "$TV_DIR" ] && grep -sqE 'ERROR: (Address|Thread|Leak)Sanitizer|runtime error:|WARNING: ThreadSanitizer|Sanitizer: CHECK failed' \
        "$TV_DIR"/stdout.txt "$TV_DIR"/*.log
}

# The exit trap. Every step runs (no errexit: a process already gone is no
# error); the script's own exit status stands unless tolvard printed a
# sanitizer report, which fails the script.
tv_cleanup() {
    set +e
    local sanitizer=0
    tv_stop_tolvard
    if tv_sanitizer_report; then
        sanitizer=1
        tv_log "FAIL: sanitizer report in tolvard's output"
        grep -hE -A30 'ERROR: (Address|Thread|Leak)Sanitizer|runtime error:|WARNING: ThreadSanitizer|Sanitizer: CHECK failed' \
            "$TV_DIR"/stdout.txt "$TV_DIR"/*.log 2>/dev/null | head -80
        TV_FAILED=1
    fi
    if [ "$TV_FAILED" != 0 ] && [ -n "$TV_DIR" ]; then
        # The log first, tolvard's own output last: a start that failed
        # shows its reason (a sanitizer's or libfaketime's words) at the end.
        tv_log "---- tolvard's log (last lines) ----"
        tail -40 "$TV_DIR"/log-*.txt 2>/dev/null || true
        tv_log "---- tolvard's output (last lines) ----"
        tail -40 "$TV_DIR/stdout.txt" 2>/dev/null || true
    fi
    if [ -n "$TV_NS" ]; then
        # Whatever a script started in its namespace ends with it; a process
        # left there would outlive the deleted namespace, unseen.
        local pids i
        pids=$(ip netns pids "$TV_NS" 2>/dev/null)
        if [ -n "$pids" ]; then
            kill -9 $pids 2>/dev/null
            # Gone before the scratch directory is removed: a Chromium still
            # dying wrote into its profile while rm emptied it.
            for ((i = 0; i < 50; i++)); do
                kill -0 $pids 2>/dev/null || break
                sip_nap 0.1
            done
        fi
        ip netns del "$TV_NS" 2>/dev/null || true
    fi
    # TV_KEEP=DIR keeps a failed script's scratch directory (logs, traces)
    # as DIR/<script>-<pid>.
    if [ "$TV_FAILED" != 0 ] && [ -n "${TV_KEEP:-}" ] && [ -n "$TV_DIR" ]; then
        mkdir -p "$TV_KEEP" && cp -r "$TV_DIR" "$TV_KEEP/$(basename "$0" .sh)-$$" 2>/dev/null
    fi
    if [ -n "$TV_DIR" ]; then rm -rf "$TV_DIR"; fi
    # Returning (not exiting) keeps the script's own exit status.
    if [ "$sanitizer" -ne 0 ]; then exit 1; fi
    return 0
}
trap tv_cleanup EXIT

tv_finish() {
    if [ "$TV_FAILED" != 0 ]; then exit 1; fi
    tv_log "passed"
}

# Runs linphonec in the namespace with one account (user 42,
# password PASS, realm and domain "localhost") registering at the exchange's
# SIP_PORT over TRANSPORT (udp or tcp) from local port 5074. Its console
# output lands in DIR/out.txt, its log in DIR/log.txt.
tv_linphonec_register() {   # dir transport pass sip_port
    local dir="$1" transport="$2" udp_port=0 tcp_port=0
    if [ "$transport" = tcp ]; then tcp_port=5074; else udp_port=5074; fi
    mkdir -p "$dir/.local/share/linphone"
    cat >"$dir/linphonerc" <<EOF2
[sip]
sip_port=$udp_port
sip_tcp_port=$tcp_port
sip_tls_port=0
use_ipv6=0
default_proxy=0
register_only_when_network_is_up=0
guess_hostname=0

[auth_info_0]
username=42
userid=42
passwd=$3
realm=localhost
domain=localhost

[proxy_0]
reg_proxy=<sip:127.0.0.1:$4;transport=$transport>
reg_identity=sip:42@localhost
reg_expires=120
reg_sendregister=1
publish=0
EOF2
    # It asks for the state every second until it shows the registration
    # (at least three times, at most for the common bound), then quits.
    (cd "$dir" && (n=0; while [ "$n" -lt "$TV_WAIT" ]; do sleep 1; echo "status register"; n=$((n + 1))
                       [ "$n" -ge 3 ] && grep -aq "registered, identity=" "$dir/out.txt" 2>/dev/null && break
                   done; sleep 1; echo quit) |
        HOME="$dir" timeout $((TV_WAIT + 20)) ip netns exec "$TV_NS" linphonec -c "$dir/linphonerc" -d 5 -l "$dir/log.txt" \
            >"$dir/out.txt" 2>&1)
}

# Runs baresip in the namespace for about 4 s with one account (user 41,
# password PASS, domain "localhost") registering at the exchange's SIP_PORT
# over TRANSPORT (udp or tcp) from local port 5072. Its output lands in
# DIR/out.txt.
tv_baresip_register() {   # dir transport pass sip_port
    local dir="$1" transport="$2" param=""
    [ "$transport" = tcp ] && param=";transport=tcp"
    mkdir -p "$dir"
    cat >"$dir/config" <<EOF2
poll_method		poll
sip_listen		127.0.0.1:5072
sip_trans_def		$transport
module_path		/usr/lib/baresip/modules
module			g711.so
module_app		account.so
net_interface		lo
EOF2
    printf '<sip:41@localhost%s>;auth_pass=%s;outbound="sip:127.0.0.1:%d%s";regint=120\n' \
        "$param" "$3" "$4" "$param" >"$dir/accounts"
    (cd "$dir" && HOME="$dir" timeout 20 ip netns exec "$TV_NS" baresip -f "$dir" -s -t 4 </dev/null >"$dir/out.txt" 2>&1)
    return 0
}

# Runs the command until it succeeds, for at most that many seconds of wall
# time, or the common bound TV_WAIT when that is longer.
tv_wait_for() {   # seconds command...
    local bound="$1"
    [ "$bound" -lt "$TV_WAIT" ] && bound="$TV_WAIT"
    local deadline=$(( EPOCHSECONDS + bound ))
    shift
    while [ "$EPOCHSECONDS" -le "$deadline" ]; do
        "$@" && return 0
        sip_nap 0.1
    done
    return 1
}

# Writes SECONDS of silence as a WAV file (8 kHz, 16-bit, mono): a peer's
# audio source for as long as it may run.
tv_silence_wav() {   # file seconds
    python3 -c "import wave,sys; w=wave.open(sys.argv[1],'wb'); w.setnchannels(1); w.setsampwidth(2); w.setframerate(8000); w.writeframes(bytes(16000 * int(sys.argv[2]))); w.close()" "$1" "$2"
}

# Starts baresip in the namespace, in the background, as extension EXT
# (password PASS, domain "localhost") registering at 127.0.0.1:SIP_PORT
# from 127.0.0.1:LISTEN_PORT, ended after SECONDS. It plays silence for
# all those SECONDS (DIR/silence.wav): once its file source ends, baresip
# sends nothing more on a call, not even its RFC 4733 key events, and a slow
# machine reaches the end of a shorter file. It writes what it hears to
# DIR/played.wav, and reads its commands from the fifo DIR/in, which the
# caller opens for writing and keeps open (exec 7>"DIR/in"); its output goes
# to OUT.
# ACCOUNT-PARAMS (such as ";answermode=auto") end its account line;
# CONFIG-LINES (such as "rtp_ports 7000-7010") are added to its config.
tv_baresip_start() {   # dir ext pass sip_port listen_port seconds out [account-params] [config-lines]
    local dir="$1"
    mkdir -p "$dir"
    tv_silence_wav "$dir/silence.wav" "$6"
    cat >"$dir/config" <<EOF2
poll_method		poll
sip_listen		127.0.0.1:$5
module_path		/usr/lib/baresip/modules
module			stdio.so
module			g711.so
module			aufile.so
module_app		account.so
module_app		menu.so
audio_player		aufile,$dir/played.wav
audio_source		aufile,$dir/silence.wav
net_interface		lo
${9:-}
EOF2
    printf '<sip:%s@localhost>;auth_pass=%s;outbound="sip:127.0.0.1:%d";regint=120%s\n' "$2" "$3" "$4" "${8:-}" >"$dir/accounts"
    mkfifo "$dir/in"
    (cd "$dir" && HOME="$dir" exec timeout "$6" ip netns exec "$TV_NS" baresip -f "$dir" <"$dir/in" >"$7" 2>&1) &
}

# Starts linphonec in the namespace, in the background, as extension EXT
# (password PASS, domain "localhost") registering over UDP at
# 127.0.0.1:SIP_PORT from local UDP port LOCAL_PORT, ended after SECONDS.
# It reads its commands from the fifo DIR/in, which the caller opens for
# writing and keeps open (exec 8>"DIR/in"); its output goes to OUT, its log
# to DIR/log.txt. Further [sip] lines (such as "inc_timeout=60") may follow.
tv_linphonec_start() {   # dir ext pass sip_port local_port seconds out [sip-line...]
    local dir="$1" ext="$2" pass="$3" sip_port="$4" local_port="$5" seconds="$6" out="$7"
    shift 7
    mkdir -p "$dir/.local/share/linphone"
    {
        printf '[sip]\nsip_port=%s\nsip_tcp_port=0\nsip_tls_port=0\nuse_ipv6=0\ndefault_proxy=0\n' "$local_port"
        printf 'register_only_when_network_is_up=0\nguess_hostname=0\n'
        for line in "$@"; do printf '%s\n' "$line"; done
        printf '\n[sound]\nechocancellation=0\n\n'
        printf '[auth_info_0]\nusername=%s\nuserid=%s\npasswd=%s\nrealm=localhost\ndomain=localhost\n\n' \
            "$ext" "$ext" "$pass"
        printf '[proxy_0]\nreg_proxy=<sip:127.0.0.1:%s;transport=udp>\nreg_identity=sip:%s@localhost\n' \
            "$sip_port" "$ext"
        printf 'reg_expires=120\nreg_sendregister=1\npublish=0\n'
    } >"$dir/linphonerc"
    mkfifo "$dir/in"
    (cd "$dir" && HOME="$dir" exec timeout "$seconds" ip netns exec "$TV_NS" linphonec -c "$dir/linphonerc" -d 5 \
        -l "$dir/log.txt" <"$dir/in" >"$out" 2>&1) &
}

# An access-list row in TV_DIR that lets 127.0.0.1 in without authentication
# (white-listed: its failures are never counted against it).
tv_trust_loopback() {
    mkdir -p "$TV_DIR/accesslist"
    printf '<?xml version="1.0" encoding="utf-8"?>\r\n<row><adr>127.0.0.1</adr><mask>32</mask><type>true</type></row>' \
        >"$TV_DIR/accesslist/1.xml"
    printf '2' >"$TV_DIR/accesslist/index.txt"
}

# A scratch working directory (TV_DIR) for tolvard run inside link_driver:
# the default configuration of tools/make_default_config.sh (its passwords
# in TV_DIR/passwords.txt, read with tv_password), the pbx.xml settings
# given as elements, and with "trusted" an access-list row that lets
# 127.0.0.1 in without authentication.
tv_driver_workdir() {   # pbx-config-elements [trusted]
    TV_DIR="$(mktemp -d "${TMPDIR:-/tmp}"/tolvard-test.XXXXXX)"
    "$TV_LIB_DIR/../../tools/make_default_config.sh" "$TV_DIR/default.xml" \
        >"$TV_DIR/passwords.txt" || { tv_fail "make_default_config.sh"; return 1; }
    if [ "${2:-}" = trusted ]; then
        tv_trust_loopback
    fi
    printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config>%s</pbx-config>\n' "$1" >"$TV_DIR/pbx.xml"
}

# The SIP password make_default_config.sh gave extension EXT on localhost.
# Rows for a working directory's default.xml: `column NAME VALUE` prints one
# Column element, `entry TABLE ROW NAME VALUE...` one SetEntry element.
column() { printf '<Column name="%s">%s</Column>' "$1" "$2"; }
entry() {   # table row column-value-pairs...
    local table="$1" row="$2" cols=""
    shift 2
    while [ $# -ge 2 ]; do cols="$cols$(column "$1" "$2")"; shift 2; done
    printf '<SetEntry table="%s" row="%s">%s</SetEntry>' "$table" "$row" "$cols"
}

tv_password() {   # ext
    sed -n "s/^Extension $1@localhost: SIP password \([^,]*\),.*/\1/p" "$TV_DIR/passwords.txt"
}
tv_web_password() {   # ext
    sed -n "s/^Extension $1@localhost: .*web password \([^,]*\),.*/\1/p" "$TV_DIR/passwords.txt"
}

# A fresh working directory TV_DIR with default.xml for COUNT extensions
# numbered from FIRST; each extension's password in P<number> (P201 ...).
tv_default_dir() {   # first count
    TV_DIR="$(mktemp -d "${TMPDIR:-/tmp}"/tolvard-test.XXXXXX)"
    "$ROOT/tools/make_default_config.sh" "$TV_DIR/default.xml" "$1" "$2" >"$TV_DIR/passwords.txt" ||
        { tv_fail "make_default_config.sh"; return 1; }
    local e
    for e in $(seq "$1" $(($1 + $2 - 1))); do
        eval "P$e=\$(tv_password $e)"
        [ -n "$(eval echo "\$P$e")" ] || { tv_fail "no password for $e"; return 1; }
    done
}

# The rows of a second domain "other.example" with extension 49 (display
# name "Foreign", web password "Other49pass"), for a default.xml: what a
# test of one domain's view must never show.
tv_other_domain_rows() {
    printf '%s' '<SetEntry table="domains" row="2"><Column name="name">other.example</Column></SetEntry>' \
        '<SetEntry table="domain_alias" row="2"><Column name="domain">2</Column><Column name="name">other.example</Column></SetEntry>' \
        '<SetEntry table="extensions" row="9"><Column name="web_pass">Other49pass</Column><Column name="display_name">Foreign</Column></SetEntry>' \
        '<SetEntry table="user_alias" row="9"><Column name="user">9</Column><Column name="domain">2</Column><Column name="name">49</Column></SetEntry>' \
        '<SetEntry table="users" row="9"><Column name="alias">9</Column><Column name="domain">2</Column><Column name="type">extensions</Column><Column name="id">9</Column></SetEntry>'
}

# Starts tolvard as the README does, in the namespace on TV_DIR with its
# default.xml (and the test's own pbx.xml), logging at level 9; waits for
# the SIP port (default 5060).
tv_start_default() {   # [sip-port]
    (cd "$TV_DIR" && exec ip netns exec "$TV_NS" "$TV_BUILD/tolvard" --no-daemon --dir "$TV_DIR" --default default.xml \
        --log 9 >>"$TV_DIR/stdout.txt" 2>&1) &
    TV_PID=$!
    tv_wait_port udp "${1:-5060}" || { tv_fail "tolvard did not start (its output and log at the end)"; return 1; }
}

# libfaketime's preload library (package libfaketime), or empty.
tv_faketime_lib() {
    ls /usr/lib/*/faketime/libfaketimeMT.so.1 /usr/lib/faketime/libfaketimeMT.so.1 \
        /usr/lib/*/faketime/libfaketime.so.1 2>/dev/null | head -1
}

# ASAN_OPTIONS for a sanitizer build under libfaketime (see tv_start_faked).
tv_faked_asan_options() {
    echo "${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0:allocator_release_to_os_interval_ms=-1"
}

# Starts tolvard as tv_start_default does, with its wall clock starting at
# the given UTC time and running on from there (libfaketime "@"; TZ=UTC).
# The monotonic clock stays real, so timers and timed waits run as usual.
# libfaketime initialises itself on its first clock call; under ASan that
# first call can come from the sanitizer's own start-up, before the
# library's constructor ran, and re-enter it ("Unexpected recursive calls
# to clock_gettime()"). Worse, the sanitizer's allocator reads the clock
# while it holds its own lock (to time returning memory to the system), and
# libfaketime's first clock call allocates: the process then waits on itself
# for ever. Not returning memory on a timer keeps the allocator off the
# clock. Whatever libfaketime prints is kept in tolvard's
# output and shown when the start fails. Further arguments go to tolvard
# (default: --default default.xml --log 9); waits for SIP_PORT (default
# 5060).
tv_start_faked() {   # "YYYY-MM-DD hh:mm:ss" [sip-port [tolvard-arguments...]]
    local when="$1" port="${2:-5060}" lib
    shift; [ $# -gt 0 ] && shift
    [ $# -gt 0 ] || set -- --default default.xml --log 9
    lib=$(tv_faketime_lib)
    [ -n "$lib" ] || { tv_fail "libfaketime is not installed (package faketime)"; return 1; }
    (cd "$TV_DIR" && exec ip netns exec "$TV_NS" env TZ=UTC LD_PRELOAD="$lib" FAKETIME="@$when" \
        FAKETIME_DONT_FAKE_MONOTONIC=1 FAKETIME_FORCE_MONOTONIC_FIX=0 FAKETIME_NO_CACHE=1 \
        ASAN_OPTIONS="$(tv_faked_asan_options)" \
        "$TV_BUILD/tolvard" --no-daemon --dir "$TV_DIR" "$@" >>"$TV_DIR/stdout.txt" 2>&1) &
    TV_PID=$!
    tv_wait_port udp "$port" && return 0
    tv_fail "tolvard under libfaketime ($when) did not start (its output and log at the end)"
    grep -a 'libfaketime' "$TV_DIR/stdout.txt" 2>/dev/null | tail -5
    return 1
}

# Starts tolvard inside link_driver (the stand-in call-control half) with
# the given driver options, in TV_DIR and the namespace; waits for SIP on
# UDP 5060 and the driver's script port. Sets TV_PID, EVENTS (the driver's
# JSON lines) and DPORT (its script port, for tv_drv).
tv_start_driver() {   # driver-options...
    [ -x "$TV_BUILD/link_driver" ] || { tv_fail "$TV_BUILD/link_driver is not built"; return 1; }
    EVENTS="$TV_DIR/events.json"
    (cd "$TV_DIR" && exec ip netns exec "$TV_NS" "$TV_BUILD/link_driver" --events "$EVENTS" \
        --port-file "$TV_DIR/driver.port" "$@" -- --no-daemon --dir "$TV_DIR" --default default.xml \
        >"$TV_DIR/stdout.txt" 2>&1) &
    TV_PID=$!
    tv_wait_port udp 5060 || return 1
    tv_wait_for "$TV_WAIT" test -s "$TV_DIR/driver.port"
    DPORT=$(cat "$TV_DIR/driver.port" 2>/dev/null)
    [ -n "$DPORT" ] || { tv_fail "the driver wrote no port"; return 1; }
}

# One command of a script to the driver's script port (see legs/driver.py).
tv_drv() { timeout 30 ip netns exec "$TV_NS" python3 "$TV_LIB_DIR/legs/driver.py" "$DPORT" "$@"; }

# Spoken prompt fixtures: each NAME=TEXT argument becomes DIR/NAME.wav,
# espeak-ng's voice resampled to 8 kHz, mono, 16 bit (the exchange's own
# prompt format). DIR is made when missing ("$TV_DIR/audio_en" for "$a").
tv_make_prompts() {   # dir name=text...
    local dir="$1"; shift
    mkdir -p "$dir" || return 1
    local spec name text
    for spec in "$@"; do
        name="${spec%%=*}"; text="${spec#*=}"
        espeak-ng -w "$dir/.$name.tmp.wav" "$text" &&
            sox "$dir/.$name.tmp.wav" -r 8000 -c 1 -b 16 "$dir/$name.wav" &&
            rm -f "$dir/.$name.tmp.wav" || { tv_fail "espeak-ng/sox could not make prompt $name"; return 1; }
    done
}

# Whether a mail whose spool file holds TEXT waits in TV_DIR's e-mail spool
# (the exchange needs setting email_from to queue a system mail).
tv_spooled_mail() {   # text
    grep -rqF -- "$1" "$TV_DIR/spool" 2>/dev/null
}

# --- Waits on captures and on a baresip call's course: each ends as soon as
# its event is seen, bounded by the common TV_WAIT.

# Sends one datagram holding a unique mark (printed) from 127.0.0.1:SRC-PORT
# (0: any port) to 127.0.0.1:DST-PORT (default 9, discard) inside the
# namespace. The mark starts with a byte no RTP or RTCP heuristic takes for
# version 2 (and an RTP type of 118 where a port is forced to RTP).
tv_capture_mark() {   # [dst-port [src-port]]
    local mark="tv-mark-$$-$RANDOM$RANDOM"
    tv_ns python3 -c 'import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", int(sys.argv[3])))
s.sendto(sys.argv[1].encode(), ("127.0.0.1", int(sys.argv[2])))' "$mark" "${1:-9}" "${2:-0}" 2>/dev/null ||
        { tv_log "the capture's mark could not be sent" >&2; return 1; }
    echo "$mark"
}

# Sends a mark (see tv_capture_mark) and waits until the capture file
# CAPTURE holds it. A capture writes packets in the order they passed, so
# once the mark is on disk so is all the traffic before it, and the capture
# may be stopped. The file is searched for the mark itself: a payload is
# stored as sent.
tv_capture_flushed() {   # capture [dst-port [src-port]]
    local mark
    mark=$(tv_capture_mark "${2:-9}" "${3:-0}") || return 1
    tv_wait_for "$TV_WAIT" grep -qaF -- "$mark" "$1" && return 0
    tv_log "the capture $1 did not show its mark within ${TV_WAIT} s"
    return 1
}

# The same for a capture that prints one line of fields per packet: a mark
# sent from port 9 and waited for as the line PATTERN (grep -E) there.
tv_capture_printed() {   # output dst-port pattern
    tv_capture_mark "$2" 9 >/dev/null || return 1
    tv_wait_for "$TV_WAIT" grep -qaE -- "$3" "$1" && return 0
    tv_log "the capture $1 did not print its mark within ${TV_WAIT} s"
    return 1
}

# Writes a baresip call's commands; pipe it into baresip's standard input.
# Once OUT shows the call established, the call lasts SECONDS (the media or
# the reports the test measures need a set length of call: a fixed time is
# right there), then /hangup; once OUT shows END (default: the call ended),
# /quit. Each wait has the common bound; baresip's own -t bounds the rest.
tv_baresip_call_feed() {   # out seconds [end-pattern]
    tv_wait_for "$TV_WAIT" grep -qa "Call established" "$1" || true
    sleep "$2"
    printf '/hangup\n'
    tv_wait_for "$TV_WAIT" grep -qaiE -- "${3:-terminated|closed}" "$1" || true
    printf '/quit\n'
}

# True when the capture file (written while tshark still runs) holds at
# least MIN packets (default 1) that match the display filter: a capture is
# stopped only once it holds the last packet the test reads from it.
tv_capture_has() {   # pcap display-filter [min]
    local n
    n=$(ip netns exec "$TV_NS" tshark -r "$1" -Y "$2" -T fields -e frame.number 2>/dev/null | wc -l)
    [ "$n" -ge "${3:-1}" ]
}

# True when FILE holds a line matching the extended pattern after its first
# OFFSET bytes (what a peer printed since OFFSET was taken with
# tv_file_size).
tv_output_has_since() {   # file offset pattern
    tail -c +"$(($2 + 1))" "$1" 2>/dev/null | grep -qaE -- "$3"
}
tv_file_size() { stat -c %s "$1" 2>/dev/null || echo 0; }

# Stops a running tshark (pid PID, writing PCAP) once the file holds all
# that was sent before: a mark through PORT (tv_capture_flushed).
tv_stop_capture() {   # pid pcap port
    local rc=0
    tv_capture_flushed "$2" "$3" || rc=1
    kill "$1" 2>/dev/null
    wait "$1" 2>/dev/null
    return $rc
}

# Headless Chromium and the websocket module web_login/browser.py drives it
# with: sets CHROMIUM and PY (the system python3); a missing one fails the
# script.
tv_require_chromium() {
    CHROMIUM="$(command -v chromium || command -v chromium-browser || true)"
    [ -n "$CHROMIUM" ] || { tv_log "FAIL: chromium is not installed"; exit 1; }
    PY=/usr/bin/python3
    [ -x "$PY" ] && "$PY" -c 'import websocket' 2>/dev/null ||
        { tv_log "FAIL: python3-websocket is not installed"; exit 1; }
}

# Headless Chromium in the script's namespace, for web_login/browser.py to
# drive through its DevTools port, with a profile of its own in the scratch
# directory; it ends after SECONDS at the latest. Further arguments are
# further Chromium flags. Debian's chromium-headless-shell (same version,
# same engine, the old headless mode without the full browser around it)
# is taken when installed: it spent about 40 % less processor time than
# the full browser's "--headless" on the same pages (web_pages_test.sh,
# 16 s against 27 s); plain chromium when it is not. Its helper processes
# are fewer without the zygote and with the GPU thread inside the browser
# process (the pages render in software either way, "--disable-gpu"; no
# page draws WebGL, which the software GL would serve): another 11 % less
# processor time for the same pages.
tv_chromium_start() {   # seconds devtools-port [chromium flags...]
    local seconds="$1" chromium
    TV_DEVTOOLS="$2"
    shift 2
    chromium="$(command -v chromium-headless-shell || true)"
    chromium="${chromium:-${CHROMIUM:-$(command -v chromium || command -v chromium-browser || true)}}"
    [ -n "$chromium" ] || { tv_fail "chromium is not installed"; return 1; }
    tv_ns timeout "$seconds" "$chromium" --headless --no-sandbox --disable-gpu --no-first-run \
        --disable-dev-shm-usage --disable-extensions --no-zygote --in-process-gpu \
        --disable-software-rasterizer "$@" --user-data-dir="$TV_DIR/chromium" \
        --remote-debugging-port="$TV_DEVTOOLS" --remote-allow-origins='*' about:blank \
        >"$TV_DIR/chromium-devtools.err" 2>&1 &
    tv_browser_serve
}
# The console scripts' page driver: web_login/page_driver.py, started by
# the script as the coprocess DRIVER ("coproc DRIVER { ... }"), keeps one
# page open. P sends it one command (a JSON list, made by js from its
# words) and leaves the answer line in A, bounded like every wait;
# page_value prints the answer's value as JSON, page_at its "at";
# page_click clicks the first element a selector finds and succeeds when
# there was one.
P() {   # json-command -> the answer line in $A
    A=""
    printf '%s\n' "$1" >&"${DRIVER[1]}" 2>/dev/null || { A='{"error":"driver gone"}'; return; }
    read -r -t $((2 * TV_WAIT)) A <&"${DRIVER[0]}" || A='{"error":"no answer"}'
}
js() { tv_json_list "$@"; }
# The driver writes its answers with "at" and "timeout" before "value", so
# that these read them without starting Python (a third of a second of
# processor time each on a busy machine).
page_value() {
    if [[ $A =~ ^\{(\"at\":\ [-0-9.e+]+,\ |\"timeout\":\ true,\ )?\"value\":\ (.*)\}$ ]]; then
        printf '%s\n' "${BASH_REMATCH[2]}"
    else
        echo
    fi
}
page_at() {
    if [[ $A =~ ^\{\"at\":\ ([-0-9.e+]+), ]]; then printf '%s\n' "${BASH_REMATCH[1]}"; else echo; fi
}
page_click() {   # selector
    P "$(js eval "(function(){var b=document.querySelector('$1'); if(!b) return false; b.click(); return true;})()")"
    [ "$(page_value)" = true ]
}
# The arguments as a JSON list of strings. Python encodes the rare argument
# with a control character other than a line end or tab.
tv_json_list() {
    local a out="" sep="" rest
    for a in "$@"; do
        rest=${a//[$'\n\r\t']/}
        if [[ $rest == *[[:cntrl:]]* ]]; then
            /usr/bin/python3 -c 'import json,sys; print(json.dumps(sys.argv[1:]))' "$@"
            return
        fi
        a=${a//\\/\\\\}
        a=${a//\"/\\\"}
        a=${a//$'\n'/\\n}
        a=${a//$'\r'/\\r}
        a=${a//$'\t'/\\t}
        out+="$sep\"$a\""
        sep=", "
    done
    printf '[%s]\n' "$out"
}

# One command of web_login/browser.py to the Chromium of tv_chromium_start
# (its output, and status 0 even when it failed: the caller reads what it
# printed), bounded like every wait. The commands go to one browser.py
# started by tv_chromium_start ("serve"), which answers each with its output
# and a last line of its own; starting Python and its websocket module for
# every command cost about 0.6 s of processor time on a busy machine. When
# that one is gone (or never started, or ran out of time on an earlier
# command, which stops it), each command starts browser.py as before.
TV_BROWSER_PID="" TV_BROWSER_END="@@tv-browser-done@@"
tv_browser() {
    if [ -n "$TV_BROWSER_PID" ] && kill -0 "$TV_BROWSER_PID" 2>/dev/null; then
        local line end=$((EPOCHSECONDS + 3 * TV_WAIT)) left
        tv_json_list "$TV_DEVTOOLS" "$@" >&"$TV_BROWSER_IN"
        while :; do
            left=$((end - EPOCHSECONDS))
            [ "$left" -ge 1 ] || left=1
            if ! IFS= read -r -t "$left" line <&"$TV_BROWSER_OUT"; then
                echo "FAIL: browser.py gave no answer within $((3 * TV_WAIT)) s"
                kill "$TV_BROWSER_PID" 2>/dev/null
                return 0
            fi
            [ "$line" = "$TV_BROWSER_END" ] && return 0
            tv_browser_line "$line"
        done
    fi
    local out line
    out=$(tv_ns timeout $((3 * TV_WAIT)) /usr/bin/python3 "$TV_LIB_DIR/web_login/browser.py" "$TV_DEVTOOLS" "$@" 2>&1)
    [ -n "$out" ] && while IFS= read -r line; do tv_browser_line "$line"; done <<<"$out"
    return 0
}
# A line of a command's output. A command that could not finish says so in
# the script's log too, where a check that only greps the output would hide
# it.
tv_browser_line() {
    case $1 in "FAIL: "*) echo "browser.py: ${1#FAIL: }" >&2 ;; esac
    printf '%s\n' "$1"
}
# Starts the browser.py that tv_browser sends its commands to, once per
# script, from the script's own shell (not a subshell, whose variables
# would be lost). Its input and output are FIFOs in TV_DIR that this shell
# holds open for reading and writing, so that opening them never waits.
tv_browser_serve() {
    [ -n "$TV_BROWSER_PID" ] && kill -0 "$TV_BROWSER_PID" 2>/dev/null && return 0
    [ "$BASH_SUBSHELL" = 0 ] || return 0
    local fifo="$TV_DIR/browser-$$"
    rm -f "$fifo.in" "$fifo.out"
    mkfifo "$fifo.in" "$fifo.out" || return 0
    exec {TV_BROWSER_IN}<>"$fifo.in" {TV_BROWSER_OUT}<>"$fifo.out"
    tv_ns /usr/bin/python3 "$TV_LIB_DIR/web_login/browser.py" serve <"$fifo.in" >"$fifo.out" 2>&1 &
    TV_BROWSER_PID=$!
}
