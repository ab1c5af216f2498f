# Waits on events for black-box scripts, sourced after lib.sh: each ends as
# soon as its event is seen, bounded by the common TV_WAIT.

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
