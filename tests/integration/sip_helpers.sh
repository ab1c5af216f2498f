# Shell helpers shared by the SIP integration tests and the SIP benchmarks:
# network namespaces, waiting for ports and log lines, sipp and dnsmasq.
# Source it:  . "$(dirname "$0")/sip_helpers.sh"   (tests)
#             . "$HERE/../tests/integration/sip_helpers.sh"   (bench)
# It sets no traps and reads no arguments; the caller owns cleanup.

# This folder as an absolute path: helpers that change directory (into the
# scratch directory) still find their scenarios when the script was started
# by a relative path, as test.sh starts them.
SIP_HELPERS_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

# Pauses SECONDS (a fraction allowed) without starting a process: a read
# that times out on a pipe nobody writes. The waits poll ten times a second,
# a dozen scripts at a time, and a "sleep" process (with a "date" for the
# deadline) at each turn was a large share of the processor time of the
# black-box stage on a virtual machine, where starting a process is dear.
exec {SIP_NAP_FD}<> <(:)
sip_nap() {   # seconds
    local nothing
    read -r -t "$1" -u "$SIP_NAP_FD" nothing 2>/dev/null || true
}

# Status 0 when the standard input has a line matching the grep arguments.
# grep reads the input to its end (no -q): "cmd | grep -q" under pipefail
# fails at random when grep stops early and the writer dies of SIGPIPE.
sip_has() {   # grep-arguments...
    grep "$@" >/dev/null
}

# Creates network namespace NAME with loopback up; with a second argument
# "untrusted" also adds 127.0.0.2 (a second source address, or a place for a
# name server). Fails (status 1) when the namespace cannot be created.
sip_netns_create() {   # name [untrusted]
    ip netns add "$1" 2>/dev/null || return 1
    ip netns exec "$1" ip link set lo up
    if [ "${2:-}" = untrusted ]; then
        ip netns exec "$1" ip addr add 127.0.0.2/8 dev lo 2>/dev/null || true
    fi
    return 0
}

# The number of tenths of a second a wait may take: TRIES, or the test
# harness's common bound (TV_WAIT seconds, set by lib.sh) when that is
# longer. A wait ends as soon as its event is seen, so a long bound costs
# only when the event never comes.
sip_tries() {   # tries
    local common=$(( ${TV_WAIT:-0} * 10 ))
    if [ "$1" -gt "$common" ]; then echo "$1"; else echo "$common"; fi
}

# Waits until PATTERN appears in FILE (at most TRIES tenths of a second,
# default 50, or the common bound when longer). Status 1 when it never does.
sip_wait_log() {   # file pattern [tries]
    local tries
    tries=$(sip_tries "${3:-50}")
    while [ "$tries" -gt 0 ]; do
        grep -q -- "$2" "$1" 2>/dev/null && return 0
        sip_nap 0.1
        tries=$((tries - 1))
    done
    return 1
}

# Waits until something listens on PORT (PROTO tcp or udp), at most TRIES
# tenths of a second (or the common bound when longer); the words before the port are the command prefix that
# enters the namespace (none on the host). Silent; status 1 when it never
# does.
sip_wait_listen() {   # tries proto [prefix...] port
    local tries flag=-ltn
    tries=$(sip_tries "$1")
    [ "$2" = udp ] && flag=-lun
    shift 2
    local port="${*: -1}"
    local -a run=("${@:1:$#-1}")
    while [ "$tries" -gt 0 ]; do
        "${run[@]}" ss -H $flag "sport = :$port" 2>/dev/null | sip_has . && return 0
        sip_nap 0.1
        tries=$((tries - 1))
    done
    return 1
}

# Waits until something listens on UDP PORT, at most ten seconds or the
# common bound (see sip_wait_listen).
sip_wait_udp() {   # [prefix...] port
    sip_wait_listen 100 udp "$@"
}

# Ends the processes whose ids are in the array PIDS and reaps them.
sip_kill_pids() {
    local p
    for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null
    return 0
}

# Shows the end of a sipp run: its output WORK/NAME.out and the message and
# error logs of -trace_msg/-trace_err whose file names match GLOB.
sip_show_sipp() {   # work name glob out-lines log-lines
    tail -"$4" "$1/$2.out"
    local f
    for f in "$1"/$3_messages.log "$1"/$3_errors.log; do
        [ -e "$f" ] && { echo "--- $f"; tail -"$5" "$f"; }
    done
    return 0
}

# Writes a sipp UAS scenario that receives REQUEST (a method, or "." for any
# request) and answers with STATUS (default "200 OK"); with THEN it also
# waits for that request afterwards (the ACK of a refused INVITE).
sip_uas_answer_scenario() {   # file scenario-name request [status [then]]
    local recv="<recv request=\"$3\"/>" after=""
    [ "$3" = . ] && recv='<recv request="." regexp_match="true"/>'
    [ -n "${5:-}" ] && after="<recv request=\"$5\"/>"
    cat >"$1" <<XML
<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="$2">
  $recv
  <send><![CDATA[
SIP/2.0 ${4:-200 OK}
[last_Via:]
[last_From:]
[last_To:];tag=[pid]SIPpTag01[call_number]
[last_Call-ID:]
[last_CSeq:]
Content-Length: 0

]]></send>
  $after
</scenario>
XML
}

# Starts dnsmasq in namespace NS as the only name server on 127.0.0.2:53,
# with its pid file and log in WORK and the further options given; the pid
# of dnsmasq itself (ip netns exec replaces itself) goes to DNSMASQ_PID.
sip_start_dnsmasq() {   # ns work dnsmasq-options...
    local ns="$1" work="$2"
    shift 2
    ip netns exec "$ns" dnsmasq --conf-file=/dev/null --no-resolv --no-hosts --keep-in-foreground --bind-interfaces \
        --listen-address=127.0.0.2 --port=53 --user=root \
        --pid-file="$work/dnsmasq.pid" --log-facility="$work/dnsmasq.log" "$@" &
    DNSMASQ_PID=$!
}

# --- benchmark scripts ---------------------------------------------------------------
# bench_require NAME TOOL...: every tool must be installed, else the
# benchmark ends with its reason.
bench_require() {
    local name="$1" tool
    shift
    for tool in "$@"; do
        command -v "$tool" >/dev/null || { echo "$name: $tool is not installed"; exit 1; }
    done
}

# bench_kamailio_modules NAME MODULE...: sets MPATH to the directory that
# holds all of Kamailio's modules named, else the benchmark ends.
bench_kamailio_modules() {
    local name="$1" d m found
    shift
    MPATH=""
    for d in /usr/lib/x86_64-linux-gnu/kamailio/modules /usr/lib/kamailio/modules /usr/lib64/kamailio/modules; do
        found=1
        for m in "$@"; do [ -e "$d/$m.so" ] || found=0; done
        [ "$found" = 1 ] && MPATH="$d/" && return 0
    done
    echo "$name: Kamailio's modules $* not found"
    exit 1
}

# bench_workdir NAME: a scratch directory WORK, and an exit trap that ends
# the processes in PIDS, removes the namespace NS (when set) and WORK.
bench_workdir() {
    WORK="$(mktemp -d "${TMPDIR:-/tmp}/tolvard-$1.XXXXXX")"
    NS=""
    PIDS=()
    trap bench_cleanup EXIT
}
bench_cleanup() {
    local p
    for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done
    sleep 0.5
    for p in "${PIDS[@]}"; do kill -9 "$p" 2>/dev/null; done
    wait 2>/dev/null
    [ -n "$NS" ] && ip netns del "$NS" 2>/dev/null
    rm -rf "$WORK"
}

# Registers a sipp user agent on PORT as extension EXT of "localhost" (digest
# with PASS); the next scenario on that port gets the extension's calls.
# Its output is TV_DIR/reg-PORT.out.
sip_register_port() {   # ext pass port [sip-port]
    printf 'SEQUENTIAL\n%s;[authentication username=%s password=%s];localhost;300\n' "$1" "$1" "$2" \
        >"$TV_DIR/reg-$3.csv"
    (cd "$TV_DIR" && timeout 30 ip netns exec "$TV_NS" sipp -sf "$SIP_HELPERS_DIR/register/register.xml" \
        "127.0.0.1:${4:-5060}" -i 127.0.0.1 -p "$3" -inf "$TV_DIR/reg-$3.csv" -cid_str "reg-$3-%u@sipp" -m 1 \
        -nostdin -timeout 20s -timeout_error >"$TV_DIR/reg-$3.out" 2>&1 </dev/null) ||
        { tv_fail "$1 did not register from port $3"; tail -20 "$TV_DIR/reg-$3.out"; return 1; }
}

# sipp's RFC 4733 key captures (Debian's sip-tester), dtmf_2833_<key>.pcap
# with key 0-9, star or pound.
SIP_DTMF_PCAPS=/usr/share/sip-tester
# Fails (status 1, with a line on stderr) unless the capture of every key of
# the text is there ("*" and "#" name star and pound; others are ignored).
sip_require_dtmf_pcaps() {   # keys
    local k i
    for ((i = 0; i < ${#1}; i++)); do
        k="${1:i:1}"
        case "$k" in '*') k=star ;; '#') k=pound ;; [0-9]) ;; *) continue ;; esac
        [ -r "$SIP_DTMF_PCAPS/dtmf_2833_$k.pcap" ] ||
            { echo "sipp's capture $SIP_DTMF_PCAPS/dtmf_2833_$k.pcap is missing" >&2; return 1; }
    done
}
# The sipp scenario lines that play the keys as RFC 4733 events, a pause of
# KEY_MS before each key ("first" also before the first one) and COMMA_MS for
# each ",". Without a pause after the last key, what the exchange sends next
# is awaited at once (a message that arrives during a pause fails the call).
sip_keys_xml() {   # keys key_ms comma_ms [first]
    local k i out=""
    for ((i = 0; i < ${#1}; i++)); do
        k="${1:i:1}"
        case "$k" in
        '*') k=star ;;
        '#') k=pound ;;
        ',') out+="  <pause milliseconds=\"$3\"/>"$'\n'; continue ;;
        esac
        [ -n "$out" ] || [ "${4:-}" = first ] && out+="  <pause milliseconds=\"$2\"/>"$'\n'
        out+="  <nop><action><exec play_pcap_audio=\"$SIP_DTMF_PCAPS/dtmf_2833_$k.pcap\"/></action></nop>"$'\n'
    done
    printf '%s' "$out"
}
