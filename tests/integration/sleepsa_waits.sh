# Waits on events that several black-box scripts share, sourced after lib.sh.
# Each is a check for tv_wait_for (the common bound), never a fixed time.

# True when the capture file (written while tshark still runs; its capture
# child flushes it every tenth of a second or so) holds at least MIN packets
# (default 1) that match the display filter. A capture is stopped only once
# it holds the last packet the test reads from it, so nothing the traffic
# sent is lost with the stop.
sa_cap_has() {   # pcap display-filter [min]
    local n
    n=$(ip netns exec "$TV_NS" tshark -r "$1" -Y "$2" -T fields -e frame.number 2>/dev/null | wc -l)
    [ "$n" -ge "${3:-1}" ]
}

# True when FILE holds a line matching the extended pattern PATTERN after
# its first OFFSET bytes (what a peer printed since OFFSET was taken).
sa_out_has() {   # file offset pattern
    tail -c +"$(($2 + 1))" "$1" 2>/dev/null | grep -qaE -- "$3"
}
sa_size() { stat -c %s "$1" 2>/dev/null || echo 0; }

# Makes sure everything sent before this call is in the capture file PCAP
# that a running tshark writes: a marker datagram goes to 127.0.0.1:PORT (a
# port the capture filter takes and no test reads; 9, discard, for a plain
# "udp" filter), and loopback traffic is captured in the order it was sent,
# so once the file holds the marker it holds the traffic before it.
SA_MARKS=0
sa_cap_flush() {   # pcap port
    SA_MARKS=$((SA_MARKS + 1))
    local mark="tv-capture-marker-$SA_MARKS-$$"
    ip netns exec "$TV_NS" bash -c "echo $mark >/dev/udp/127.0.0.1/$2" 2>/dev/null
    tv_wait_for "$TV_WAIT" sa_cap_has "$1" "frame contains \"$mark\"" && return 0
    tv_log "the capture $1 never held the marker sent to port $2"
    return 1
}

# Stops a running tshark (pid PID, writing PCAP) once the file holds all
# that was sent before (sa_cap_flush through PORT).
sa_stop_capture() {   # pid pcap port
    local rc=0
    sa_cap_flush "$2" "$3" || rc=1
    kill "$1" 2>/dev/null
    wait "$1" 2>/dev/null
    return $rc
}
