#!/usr/bin/env bash
# Account watchers against tolvard on a fresh working directory with the
# default configuration of tools/make_default_config.sh for the extensions
# 40 to 43 on "localhost" (40 watches "41 42" as buddies and presence list,
# 42's display name is Bo "B" <&>, the mailbox prefix is "8"), in a network
# namespace with loopback only. 40
# registers, then sipp subscribers of 40 (digest authentication, a display
# name holding "<&) take:
#   1. "dialog" of 41: a call from 42 to 41 (a sipp caller whose display
#      name holds "<& and whose Call-ID holds "<>, answered by 41's sipp
#      device after ringing) gives a confirmed and then an empty document,
#      with rising versions after the first (version 1, empty); the early
#      document needs the attendant's ringing of an extension, which sets
#      the call "alerting" before the devices ring (the attendant in this
#      build rings them first), and is checked by the unit tests;
#   2. "presence" of 41: the note holds both numbers during the call, is
#      empty afterwards, and the basic status stays "open";
#   3. "message-summary" of 41: "Messages-Waiting: no" at first; a message
#      of 3 s that 43 leaves in 41's mailbox (dialling 841, espeak-ng
#      prompts, the caller scenario of voicemail_test.sh) brings
#      "Messages-Waiting: yes" with "Voice-Message: 1/0 (0/0)";
#   4. "as-feature-event" of 41: a multipart/mixed body of four parts,
#      then, when 41's own device switches do-not-disturb on (SUBSCRIBE
#      with a SetDoNotDisturb body), a plain DoNotDisturbEvent "true";
#   5. "dialog" and "presence" of 40 with "Supported: eventlist": the buddy
#      list (parts for 41 and 42) and the RLMI list (two resources), then
#      41's documents alone through the list.
# Every NOTIFY body and every multipart part passes xmllint --noout.
# Usage: tests/integration/presence_test.sh BUILD_DIR
# (needs sip-tester, libxml2-utils, iproute2, python3, sox, espeak-ng; a
# missing tool or an
# answer that does not come fails the test). Every wait is bounded; the
# namespace and the scratch directory are removed at the end.
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
. "$HERE/lib.sh"
set +e
trap "" PIPE

tv_require sipp xmllint ip /usr/bin/python3 sox soxi espeak-ng
SCEN="$HERE/presence"
SIP_PORT=5060
tv_netns_setup
tv_default_dir 40 4 || exit 1

# The watch settings and the stored message-waiting state.
sed -i -e 's|<Column name="display_name">Extension 40</Column>|&<Column name="buddies">41 42</Column><Column name="presence">41 42</Column>|' \
    -e 's|<SetEntry table="domains" row="1">|&<Column name="mb_prefix">8</Column>|' \
    -e 's|<Column name="display_name">Extension 42</Column>|<Column name="display_name">Bo \&quot;B\&quot; \&lt;\&amp;\&gt;</Column>|' \
    "$TV_DIR/default.xml"
grep -q 'name="buddies"' "$TV_DIR/default.xml" && grep -q 'name="mb_prefix"' "$TV_DIR/default.xml" &&
    grep -q 'Bo &quot;B' "$TV_DIR/default.xml" || { tv_fail "default.xml could not be prepared"; exit 1; }
printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><max_udp_invite>0</max_udp_invite><performance_limit></performance_limit><ring180>true</ring180></pbx-config>\n' \
    >"$TV_DIR/pbx.xml"
# The mailbox's prompts, its beep and 3 s of speech for the message.
a="$TV_DIR/audio_en"
tv_make_prompts "$a" mb_this_is_the_mailbox_of="this is the mailbox of" bi_1=one bi_4=four \
    mb_leave_msg_after_tone="please leave a message after the tone" mb_thank_you_for_message="thank you" || exit 1
mkdir -p "$TV_DIR/audio_moh"
sox -n -r 8000 -c 1 -b 16 "$TV_DIR/audio_moh/mb_beep.wav" synth 0.3 sine 1000 vol 0.5 &&
    espeak-ng -w "$TV_DIR/speech.tmp.wav" "the quick brown fox jumps over the lazy dog again and again" &&
    sox "$TV_DIR/speech.tmp.wav" -r 8000 -c 1 -t ul "$TV_DIR/speech3.ul" trim 0 3 ||
    { tv_fail "sox or espeak-ng could not make the beep or the speech"; exit 1; }
greeting_ms=$(for f in mb_this_is_the_mailbox_of bi_4 bi_1 mb_leave_msg_after_tone; do soxi -D "$a/$f.wav"; done |
    awk '{ t += $1 } END { printf "%d", (t + 0.3 + 1.7) * 1000 }')
tv_start_default "$SIP_PORT" || exit 1

register() {   # ext port
    local pass="P$1"
    sip_register_port "$1" "${!pass}" "$2" "$SIP_PORT"
}

# A subscriber in the background: name, port, subscribing extension,
# watched extension, event, Accept, "eventlist" or "", quiet ms, body file
# (or ""). Its trace is sub-NAME.msg, its pid SUBPID_NAME.
subscriber() {
    local name="$1" port="$2" from="$3" to="$4" event="$5" accept="$6" list="$7" quiet="$8" bodyfile="$9"
    local pass="P$from" supported="Accept-Language: en" bodyline="      Content-Length: 0"
    [ -n "$list" ] && supported="Supported: eventlist"
    printf 'SEQUENTIAL\n%s;%s;[authentication username=%s password=%s]\n' "$from" "$to" "$from" "${!pass}" \
        >"$TV_DIR/sub-$name.csv"
    if [ -n "$bodyfile" ]; then
        bodyline="      Content-Type: application/x-as-feature-event+xml
      Content-Length: [len]

$(sed 's/^/      /' "$bodyfile")"
    fi
    /usr/bin/python3 - "$SCEN/subscriber.xml.in" "$TV_DIR/sub-$name.xml" "$event" "Accept: $accept" \
        "$supported" "$bodyline" "$quiet" <<'PY'
import sys
src, dst, event, accept, supported, body, quiet = sys.argv[1:]
out = []
for line in open(src).read().split("\n"):
    s = line.strip()
    if s == "SUBSCRIBE_BODY":
        out.append(body)
        continue
    if s == "ACCEPT_LINE":
        line = line.replace("ACCEPT_LINE", accept)
    if s == "SUPPORTED_LINE":
        line = line.replace("SUPPORTED_LINE", supported)
    out.append(line.replace("EVENT_NAME", event).replace("QUIET_MS", quiet))
open(dst, "w").write("\n".join(out))
PY
    (cd "$TV_DIR" && exec timeout 120 ip netns exec "$TV_NS" sipp -sf "$TV_DIR/sub-$name.xml" "127.0.0.1:$SIP_PORT" \
        -i 127.0.0.1 -p "$port" -inf "$TV_DIR/sub-$name.csv" -cid_str "sub-$name-%u@sipp" -m 1 -nostdin \
        -timeout 100s -timeout_error -trace_msg -message_file "$TV_DIR/sub-$name.msg" -trace_err \
        -error_file "$TV_DIR/sub-$name.err" >"$TV_DIR/sub-$name.out" 2>&1 </dev/null) &
    eval "SUBPID_$name=\$!"
}
# The exchange blocks an address that makes several unauthenticated
# requests within a second, and each registration, subscription and call
# here is challenged once from 127.0.0.1: a step starts no sooner than
# 1.2 s after the one before (a rule of time, so a spacing in time is right).
STEP_AT=0
paced() {
    local left=$(( STEP_AT + 1200 - $(date +%s%3N) ))
    [ "$left" -gt 0 ] && sleep "$(awk -v m="$left" 'BEGIN { printf "%.3f", m / 1000 }')"
    STEP_AT=$(date +%s%3N)
}
# Each subscriber's first NOTIFY, which the checks at the end require,
# comes before the next step.
settle() {   # name
    tv_wait_for 10 grep -qa "^NOTIFY " "$TV_DIR/sub-$1.msg" || true
    paced
}

paced
register 40 5070 || exit 1
paced
register 41 5080 || exit 1
paced

QUIET=50000
# One after the other: the exchange blocks an address that makes several
# unauthenticated requests within a second, and each SUBSCRIBE is
# challenged once.
subscriber dialog 5071 40 41 dialog application/dialog-info+xml "" $QUIET "" && settle dialog
subscriber presence 5072 40 41 presence application/pidf+xml "" $QUIET "" && settle presence
subscriber mwi 5073 40 41 message-summary application/simple-message-summary "" $QUIET "" && settle mwi
subscriber feature 5074 40 41 as-feature-event application/x-as-feature-event+xml "" $QUIET "" && settle feature
subscriber buddies 5075 40 40 dialog "application/dialog-info+xml, multipart/related" eventlist $QUIET "" && settle buddies
subscriber plist 5076 40 40 presence "application/pidf+xml, application/rlmi+xml, multipart/related" eventlist \
    $QUIET "" && settle plist

# 42 calls 41; 41's device rings 1.5 s, answers, and gets the BYE.
sed -e "s/RING_LINE/180 Ringing/" -e "s/PAUSE_MS/1500/" -e "s/^RING_BODY$/      Content-Length: 0/" \
    -e "s/sip:202@/sip:41@/g" "$HERE/answer/uas_answer.xml.in" >"$TV_DIR/uas41.xml"
(cd "$TV_DIR" && exec timeout 60 ip netns exec "$TV_NS" sipp -sf "$TV_DIR/uas41.xml" -i 127.0.0.1 -p 5080 -m 1 \
    -nostdin -timeout 50s -timeout_error -trace_msg -message_file "$TV_DIR/dev41.msg" >"$TV_DIR/dev41.out" 2>&1 \
    </dev/null) &
DEV41=$!
tv_wait_port udp 5080 || tv_fail "41's device does not listen"
sed -e 's|From: <sip:\[\$from\]|From: "Caller \\"<\&>\\"" <sip:[$from]|' "$HERE/answer/uac_call.xml" >"$TV_DIR/uac42.xml"
(cd "$TV_DIR" && timeout 60 ip netns exec "$TV_NS" sipp -sf "$TV_DIR/uac42.xml" "127.0.0.1:$SIP_PORT" \
    -i 127.0.0.1 -p 5090 -s 41 -set from 42 -set host localhost -au 42 -ap "$P42" -cid_str 'c"<x>%u@sipp' -m 1 \
    -nostdin -timeout 40s -timeout_error -trace_msg -message_file "$TV_DIR/call42.msg" >"$TV_DIR/call42.out" 2>&1 \
    </dev/null) || { tv_fail "the call from 42 to 41 did not complete"; tail -30 "$TV_DIR/call42.out"; }
wait "$DEV41" || tv_fail "41's device did not end its call"
# The dialog subscriber hears of the call's end: a NOTIFY after the
# confirmed one.
ended_notified() {
    awk '/^NOTIFY /{n++} /<state>confirmed/{c=n} END{exit !(c && n>c)}' "$TV_DIR/sub-dialog.msg" 2>/dev/null
}
tv_wait_for 10 ended_notified || true
paced

# 43 leaves a message of 3 s in 41's mailbox.
sed -e "s/GREETING_MS/$greeting_ms/" -e "s/TALK_MS/3000/" -e "s/speech.ul/speech3.ul/" \
    "$HERE/voicemail/uac_message.xml.in" >"$TV_DIR/uac_message.xml"
(cd "$TV_DIR" && timeout 60 ip netns exec "$TV_NS" sipp -sf "$TV_DIR/uac_message.xml" "127.0.0.1:$SIP_PORT" \
    -i 127.0.0.1 -p 5095 -mp 6400 -s 841 -set from 43 -set host localhost -au 43 -ap "$P43" -m 1 -nostdin \
    -timeout 45s -timeout_error -trace_msg -message_file "$TV_DIR/call43.msg" >"$TV_DIR/call43.out" 2>&1 \
    </dev/null) || { tv_fail "43 could not leave a message for 41"; tail -30 "$TV_DIR/call43.out"; }
# The message-summary subscriber hears of the new message.
tv_wait_for 10 grep -qai "^Messages-Waiting: *yes" "$TV_DIR/sub-mwi.msg" || true
paced

# 41's own device switches do-not-disturb on.
cat >"$TV_DIR/dnd.xml" <<'XML'
<SetDoNotDisturb xmlns="http://www.ecma-international.org/standards/ecma-323/csta/ed3"><device>41</device><doNotDisturbOn>true</doNotDisturbOn></SetDoNotDisturb>
XML
subscriber dnd 5081 41 41 as-feature-event application/x-as-feature-event+xml "" 3000 "$TV_DIR/dnd.xml"

for s in dialog presence mwi feature buddies plist dnd; do
    pid="SUBPID_$s"
    # sipp counts the end by the quiet time-out as a failed call; what
    # matters is that it ended there and nothing was unexpected.
    wait "${!pid}"
    grep -q "receive timeout on message subscriber:[0-9]*, jumping to label" "$TV_DIR/sub-$s.err" &&
        ! grep -q "Aborting call" "$TV_DIR/sub-$s.err" ||
        { tv_fail "subscriber $s did not end its scenario"; tail -5 "$TV_DIR/sub-$s.err"; }
done

check() {   # name
    mkdir -p "$TV_DIR/bodies-$1"
    /usr/bin/python3 "$SCEN/notifies.py" "$TV_DIR/sub-$1.msg" "$TV_DIR/bodies-$1" >"$TV_DIR/sub-$1.txt" ||
        { tv_fail "a NOTIFY body of $1 is not well-formed"; grep FAIL "$TV_DIR/sub-$1.txt"; }
}
for s in dialog presence mwi feature buddies plist; do check $s; done
expect() {   # name description grep-arguments...
    local name="$1" what="$2"
    shift 2
    grep -q "$@" "$TV_DIR/sub-$name.txt" && tv_log "ok: $name: $what" ||
        { tv_fail "$name: $what"; cat "$TV_DIR/sub-$name.txt"; }
}

# 1. Dialog documents of 41: the first empty with version 1, confirmed,
# empty again, versions rising.
if /usr/bin/python3 - "$TV_DIR/sub-dialog.txt" <<'PY'; then
import re, sys
docs, cur = [], None
for line in open(sys.argv[1]):
    if line.startswith("notify "):
        cur = []
        docs.append(cur)
    elif cur is not None and line.startswith("  "):
        cur.append(line[2:])
texts = ["".join(d) for d in docs]
versions = [int(re.search(r'version="(\d+)"', t).group(1)) for t in texts if 'version="' in t]
states = ["early" if "<state>early" in t else "confirmed" if "<state>confirmed" in t else
          "empty" if "<dialog " not in t else "other" for t in texts]
print("dialog versions", versions, "states", states)
ok = versions and versions[0] == 1 and states[0] == "empty"
ok = ok and all(b > a for a, b in zip(versions, versions[1:]))
j = states.index("confirmed") if "confirmed" in states else -1
ok = ok and j > 0 and "empty" in states[j + 1:]
ok = ok and all('call-id="c&quot;&lt;x&gt;' in t for t, s in zip(texts, states) if s in ("early", "confirmed"))
sys.exit(0 if ok else 1)
PY
    tv_log "ok: dialog: confirmed and empty documents, rising versions"
else
    tv_fail "dialog: documents of the call"
fi

# 2. Presence of 41: both numbers during the call, then an empty note.
expect presence "note with both numbers" -E '<dm:note>(42/41|41/42)'
/usr/bin/python3 - "$TV_DIR/sub-presence.txt" <<'PY' || tv_fail "presence: the last note is not empty or the status not open"
import sys
text = open(sys.argv[1]).read()
notes = [p.split("</dm:note>")[0] for p in text.split("<dm:note>")[1:]]
print("presence notes", notes)
ok = len(notes) >= 3 and notes[0] == "" and notes[-1] == "" and any("42" in n and "41" in n for n in notes)
ok = ok and text.count("<basic>open</basic>") == len(notes)
sys.exit(0 if ok else 1)
PY

# 3. Message waiting: no message at first, then the one left.
/usr/bin/python3 - "$TV_DIR/sub-mwi.txt" <<'PY' && tv_log "ok: mwi: no, then yes with 1/0 (0/0) after the message" ||
import sys
bodies = ("\n" + open(sys.argv[1]).read()).split("\nnotify ")[1:]
print("mwi bodies", [b.split("\n")[1:4] for b in bodies])
ok = len(bodies) >= 2 and "  Messages-Waiting: no" in bodies[0] and "Voice-Message" not in bodies[0]
ok = ok and "  Messages-Waiting: yes" in bodies[-1] and "  Voice-Message: 1/0 (0/0)" in bodies[-1]
sys.exit(0 if ok else 1)
PY
    tv_fail "mwi: the message did not bring Messages-Waiting: yes"
expect mwi "Message-Account with the mailbox prefix" -F '  Message-Account: sip:841@localhost'

# 4. Feature events.
expect feature "four parts in the first body" -x '  parts 4'
expect feature "multipart/mixed naming its boundary" -E '^notify [0-9]+ as-feature-event multipart/mixed;boundary="b-[0-9a-z]{26}"'
expect feature "a plain DoNotDisturbEvent after DND" -E '^notify [0-9]+ as-feature-event application/x-as-feature-event\+xml$'
expect feature "do-not-disturb on" -F '<doNotDisturbOn>true</doNotDisturbOn>'
expect feature "ECMA-323 edition 3 namespace" -F 'xmlns="http://www.ecma-international.org/standards/ecma-323/csta/ed3"'

# 5. Lists.
expect buddies "a buddy list of two parts" -x '  parts 2'
expect buddies "42's display escaped in its part" -F 'display="42 (Bo &quot;B&quot; &lt;&amp;&gt;)"'
expect buddies "41's call through the list" -F '<state>confirmed</state>'
expect plist "an RLMI list of two resources" -F '<resource uri="sip:41@localhost"><name>Extension 41</name></resource><resource uri="sip:42@localhost"><name>Bo &quot;B&quot; &lt;&amp;&gt;</name></resource>'
expect plist "41's presence through the list" -F "entity='sip:41@localhost'"

tv_finish
