#!/usr/bin/env bash
# The auto attendant's key dialogue with real peers, in a network namespace
# with loopback only, against tolvard on a fresh working directory with the
# default configuration for the extensions 40 to 42 on "localhost" and an
# auto attendant 500 (automatic completion, no name confirmation). sipp
# devices register as 41 and 42 and ring without answering; a sipp UAC as
# 40 (digest authentication) calls 500, is answered, and keys:
#   1. 4, 1 as RFC 4733 events (sipp's dtmf_2833_*.pcap captures with
#      play_pcap_audio): 41's device gets the INVITE and rings; "*" while it
#      rings: 41's device gets CANCEL; the caller hangs up with BYE;
#   2. the same keys as INFO requests of type application/dtmf-relay;
#   3. 4, 2 (42 without mailbox, ring time 2 s): after 2 s 42's ringing is
#      cancelled and the callback offer plays; "1" registers the automatic
#      callback (the log names the request; the table is a run-time table,
#      so it has no row file) and the exchange ends the call.
# Left out here (unit tests cover them): dial-by-name, the cell-phone menu,
# the anonymous caller's intercept and the service codes.
# Usage: tests/integration/attendant_keys_test.sh BUILD_DIR
# (ATTKEYS_KEEP=DIR keeps a copy of the working directory and traces.)
# (needs sip-tester, espeak-ng, sox, iproute2; a missing tool or a peer that
# does not answer fails the test). Every wait is bounded; the namespace and
# the scratch directory are removed at the end.
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
set +e
trap "" PIPE

tv_require sipp espeak-ng sox ip timeout
PCAPS=$SIP_DTMF_PCAPS
sip_require_dtmf_pcaps "124*" || { tv_fail "sipp's RFC 4733 captures are missing"; exit 1; }
SCEN="$HERE/attendant_keys"
SIP_PORT=5060
tv_netns_setup
tv_default_dir 40 3 || exit 1

rows="$(entry user_alias 4 user 4 domain 1 name 500)"
rows+="$(entry users 4 alias 4 domain 1 type attendants id 1)"
rows+="$(entry attendants 1 completion auto verify false hangup 60)"
sed -i "s|</Config>|$rows</Config>|" "$TV_DIR/default.xml"
# 41 and 42 ring without a mailbox and without message-waiting NOTIFYs to
# their sipp devices; 42 is given up after 2 s.
sed -i -e "s|<SetEntry table=\"extensions\" row=\"2\">|&$(column mb_enable false)$(column mwi false)|" \
    -e "s|<SetEntry table=\"extensions\" row=\"3\">|&$(column mb_enable false)$(column mwi false)$(column cfn_timeout 2)|" \
    "$TV_DIR/default.xml"
grep -q 'table="attendants"' "$TV_DIR/default.xml" || { tv_fail "the attendant was not added"; exit 1; }
tv_make_prompts "$TV_DIR/audio_en" aa_welcome_auto=welcome aa_enter_extension_number=extension \
    aa_no_answer="no answer" aa_busy_callback=busy aa_receive_callback="press one" bi_active=active || exit 1
printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><max_udp_invite>0</max_udp_invite><performance_limit></performance_limit><log_event_app>true</log_event_app></pbx-config>\n' \
    >"$TV_DIR/pbx.xml"

# --- the caller's steps ---------------------------------------------------------
CSEQ=3
step_key() {   # key as an RFC 4733 capture
    local k="$1"
    case "$k" in '*') k=star ;; '#') k=pound ;; esac
    printf '  <nop><action><exec play_pcap_audio="%s/dtmf_2833_%s.pcap"/></action></nop>\n  <pause milliseconds="450"/>\n' \
        "$PCAPS" "$k"
}
step_info() {   # key as an INFO request
    printf '  <send retrans="500">
    <![CDATA[
      INFO [next_url] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch];rport
      From: <sip:[$from]@[$host]>;tag=[pid]SIPpTag00[call_number]
      [last_To:]
      Call-ID: [call_id]
      [routes]
      CSeq: %d INFO
      Max-Forwards: 70
      Content-Type: application/dtmf-relay
      Content-Length: [len]

      Signal=%s
      Duration=160
    ]]>
  </send>
  <recv response="200"/>
  <pause milliseconds="300"/>\n' "$CSEQ" "$1"
    CSEQ=$((CSEQ + 1))
}
step_pause() { printf '  <pause milliseconds="%s"/>\n' "$1"; }
step_bye() {
    printf '  <send retrans="500">
    <![CDATA[
      BYE [next_url] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch];rport
      From: <sip:[$from]@[$host]>;tag=[pid]SIPpTag00[call_number]
      [last_To:]
      Call-ID: [call_id]
      [routes]
      CSeq: %d BYE
      Max-Forwards: 70
      Content-Length: 0
    ]]>
  </send>
  <recv response="200"/>\n' "$CSEQ"
    CSEQ=$((CSEQ + 1))
}
step_await_bye() {
    printf '  <recv request="BYE"/>
  <send>
    <![CDATA[
      SIP/2.0 200 OK
      [last_Via:]
      [last_From:]
      [last_To:]
      [last_Call-ID:]
      [last_CSeq:]
      Content-Length: 0
    ]]>
  </send>
  <pause milliseconds="300"/>\n'
}
# The caller's scenario from the steps (each a function call, in order).
caller() {   # name steps...
    local name="$1" s
    shift
    CSEQ=3
    : >"$TV_DIR/steps-$name.xml"
    # Each step runs in this shell (the CSeq numbers go on across steps).
    for s in "$@"; do eval "$s" >>"$TV_DIR/steps-$name.xml"; done
    /usr/bin/python3 - "$SCEN/caller.xml.in" "$TV_DIR/call-$name.xml" "$(cat "$TV_DIR/steps-$name.xml")" <<'PY'
import sys
text = open(sys.argv[1]).read().replace("@STEPS@", sys.argv[3])
open(sys.argv[2], "w").write(text)
PY
    (cd "$TV_DIR" && timeout 60 ip netns exec "$TV_NS" sipp -sf "$TV_DIR/call-$name.xml" "127.0.0.1:$SIP_PORT" \
        -i 127.0.0.1 -p 5070 -mp 6100 -s 500 -set from 40 -set host localhost -au 40 -ap "$P40" -m 1 -nostdin \
        -timeout 50s -timeout_error -trace_msg -message_file "$TV_DIR/call-$name.msg" >"$TV_DIR/call-$name.out" 2>&1 \
        </dev/null)
}
# A ringing device on the port, in the background (never answers, takes
# the CANCEL).
device() {   # name port
    (cd "$TV_DIR" && exec timeout 60 ip netns exec "$TV_NS" sipp -sf "$HERE/attendant_flow/uas_ring.xml" \
        -i 127.0.0.1 -p "$2" -m 1 -nostdin -timeout 50s -timeout_error -trace_msg \
        -message_file "$TV_DIR/dev-$1.msg" -trace_logs -log_file "$TV_DIR/dev-$1.log" >"$TV_DIR/dev-$1.out" 2>&1 \
        </dev/null) &
    DEVPID=$!
    tv_wait_port udp "$2" || tv_fail "device $1: sipp does not listen on $2"
}
device_cancelled() {   # name
    wait "$DEVPID" && grep -q "path: cancelled" "$TV_DIR/dev-$1.log"
}
app_log() { cat "$TV_DIR"/log-*.txt 2>/dev/null; }

tv_start_default "$SIP_PORT" || { tv_fail "the exchange does not listen"; exit 1; }
sip_register_port 41 "$P41" 5072 "$SIP_PORT" && sip_register_port 42 "$P42" 5074 "$SIP_PORT" || exit 1

# 1 and 2: 4, 1 rings 41; "*" while it rings cancels that leg.
for form in key info; do
    device "$form" 5072
    caller "$form" "step_$form 4" "step_$form 1" "step_pause 2500" "step_$form '*'" "step_pause 1500" step_bye
    rc=$?
    if [ "$rc" = 0 ] && device_cancelled "$form"; then
        tv_log "ok: keys 4, 1 as $form rang 41, \"*\" while ringing cancelled it"
    else
        tv_fail "keys as $form: caller rc $rc; device: $(grep -m3 'path:' "$TV_DIR/dev-$form.log" 2>/dev/null | tr '\n' '|')"
        tail -15 "$TV_DIR/call-$form.out"
        grep -aE '^(SIP/2.0|[A-Z]+ sip)' "$TV_DIR/dev-$form.msg" 2>/dev/null | head
    fi
done

# 3. 42 not answering: the callback offer, "1" registers the callback.
device callback 5074
caller callback "step_key 4" "step_key 2" "step_pause 5000" "step_key 1" step_await_bye
rc=$?
if [ "$rc" = 0 ] && device_cancelled callback &&
    tv_wait_for 5 sh -c "cat '$TV_DIR'/log-*.txt | grep -q 'Attendant: Callback request [0-9]* for 42'"; then
    tv_log "ok: 42 not answering: the callback offer took \"1\", the request was registered and the call ended"
else
    tv_fail "callback offer: caller rc $rc; log: $(app_log | grep -E 'Callback request|Attendant' | tail -5 | tr '\n' '|')"
    tail -15 "$TV_DIR/call-callback.out"
fi

kill -0 "$TV_PID" 2>/dev/null || tv_fail "the exchange died during the test"
[ -n "${ATTKEYS_KEEP:-}" ] && rm -rf "$ATTKEYS_KEEP" && cp -r "$TV_DIR" "$ATTKEYS_KEEP"
tv_finish
