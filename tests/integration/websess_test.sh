#!/bin/bash
# Real clients' requests through the web server's decoders: multipart form
# bodies as curl -F and headless Chromium post them, a query string as curl
# sends it, and Basic credentials as curl -u writes them, each captured raw
# by a python3 listener on the loopback of a private namespace and decoded
# by web_decode_tool. Usage: websess_test.sh [build-dir]
. "$(dirname "$0")/lib.sh"

HERE="$(cd "$(dirname "$0")" && pwd)"
TOOL="$TV_BUILD/web_decode_tool"
[ -x "$TOOL" ] || { tv_log "FAIL: $TOOL is not built"; exit 1; }
for t in curl python3 ip; do
    command -v "$t" >/dev/null || { tv_log "FAIL: $t is not installed"; exit 1; }
done
tv_require_chromium

tv_netns_setup
WORK="$(mktemp -d "${TMPDIR:-/tmp}"/websess-test.XXXXXX)"
TV_DIR="$WORK"
PORT=18080
hex() { printf '%s' "$1" | od -An -tx1 -v | tr -d ' \n'; }

# Starts the listener for COUNT requests and waits for its port.
start_capture() {   # count
    rm -f "$WORK"/req-*
    tv_ns timeout 90 python3 "$HERE/websess/capture.py" "$PORT" "$WORK" "$1" &
    CAPTURE_PID=$!
    sip_wait_listen 100 tcp tv_ns "$PORT" || { tv_fail "listener never opened"; return 1; }
}
stop_capture() {
    wait "$CAPTURE_PID" 2>/dev/null || true
}

expect_fields() {   # what file expected-lines
    local got
    got="$("$TOOL" multipart "$2")" || { tv_fail "$1: the body does not decode"; return; }
    if [ "$got" != "$3" ]; then
        tv_fail "$1: fields differ"
        echo "got:"; echo "$got"; echo "expected:"; echo "$3"
    else
        tv_log "$1: fields as sent"
    fi
}

# --- curl -F -------------------------------------------------------------------
printf 'line1\r\nline2\n--x\r\n' > "$WORK/upload.txt"
start_capture 2
tv_ns curl -s -m 20 -o /dev/null -F "name=Alice" -F "padded=  two	" -F "file=@$WORK/upload.txt;type=text/plain" \
    "http://127.0.0.1:$PORT/upload.htm" || tv_fail "curl -F post failed"
tv_ns curl -s -m 20 -o /dev/null -u 'alice;domain=home.example:pa:ss:word' \
    "http://127.0.0.1:$PORT/prov/x.cfg?Skip=10&b=2+3&c=%41%4a&flag" || tv_fail "curl -u request failed"
stop_capture
EXPECTED="$(printf 'file=%s\nname=%s\npadded=%s' "$(hex $'line1\r\nline2\n--x\r\n')" "$(hex Alice)" "$(hex two)")"
expect_fields "curl -F" "$WORK/req-1" "$EXPECTED"
GOT="$("$TOOL" basic "$WORK/req-2" || true)"
[ "$GOT" = $'account=alice\ndomain=home.example\npassword=pa:ss:word' ] \
    && tv_log "curl -u: credentials as sent" || { tv_fail "curl -u credentials: $GOT"; }
GOT="$("$TOOL" query "$WORK/req-2" || true)"
[ "$GOT" = "$(printf 'b=%s\nc=%s\nskip=%s' "$(hex '2 3')" "$(hex AJ)" "$(hex 10)")" ] \
    && tv_log "curl query: parameters as sent" || { tv_fail "curl query: $GOT"; }

# --- headless Chromium ----------------------------------------------------------------------
start_capture 1
tv_ns timeout 60 "$CHROMIUM" --headless --no-sandbox --disable-gpu --no-first-run --disable-dev-shm-usage \
    --user-data-dir="$WORK/chromium" --dump-dom "http://127.0.0.1:$PORT/" > "$WORK/dom.txt" 2>"$WORK/chromium.err" \
    || tv_fail "chromium ended with an error: $(tail -3 "$WORK/chromium.err")"
stop_capture
if [ -f "$WORK/req-1" ]; then
    grep -q "WebKitFormBoundary" "$WORK/req-1" || tv_fail "chromium's body has no WebKitFormBoundary"
    expect_fields "chromium FormData" "$WORK/req-1" "$EXPECTED"
else
    tv_fail "chromium posted nothing"
fi

tv_finish
