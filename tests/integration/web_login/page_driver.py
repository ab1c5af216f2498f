#!/usr/bin/python3
"""Keeps one page of a headless Chromium open and drives it, one command a
line on stdin (JSON lists), one JSON answer a line on stdout:

  ["open", URL]              -> {"url": final URL} once the page settled
  ["eval", EXPR]             -> {"value": ...} (a promise is waited for)
  ["wait", SECONDS, EXPR]    -> {"at": epoch seconds, "value": ...} as soon as
                                EXPR is true (checked every 50 ms; "at" is
                                when the page's own check every 20 ms
                                first saw it true), or
                                {"timeout": true, "value": last value}
  ["errors"]                 -> {"errors": [...]} console errors, exceptions,
                                failed loads and dialogs seen so far
  ["screenshot", FILE]       -> {"file": FILE}, a PNG of the page as it is
                                (a 1200 x 760 window unless "viewport" said)
  ["viewport", W, H]         -> {"viewport": [W, H]} the window's new size

It reuses the DevTools client of browser.py beside it; every wait is bounded.
The operator panel, attendant console and monitoring console scripts keep
their page open with it.
"""
import base64
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser  # noqa: E402


# Installs the page's own check of a wait's expression (at most one at a
# time): the first time it holds is kept in window.__tv_wait_at.
WATCH = """(function () {
    clearInterval(window.__tv_wait_timer);
    window.__tv_wait_at = 0;
    window.__tv_wait_timer = setInterval(function () {
        var v;
        try { v = (@EXPR@); } catch (e) { return; }
        if (v && !window.__tv_wait_at) {
            window.__tv_wait_at = Date.now() / 1000;
            clearInterval(window.__tv_wait_timer);
        }
    }, 20);
    return true;
})()"""


def main():
    page = browser.Page(int(sys.argv[1]))
    for domain in ("Page", "Network", "Runtime", "Log"):
        page.call(domain + ".enable")
    page.call("Emulation.setDeviceMetricsOverride", width=1200, height=760, deviceScaleFactor=1, mobile=False)
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        cmd = json.loads(line)
        if cmd[0] == "open":
            page.mark()
            page.call("Page.navigate", url=cmd[1])
            answer = {"url": page.settle()}
        elif cmd[0] == "eval":
            answer = {"value": page.evaluate(cmd[1])}
        elif cmd[0] == "wait":
            end = time.time() + float(cmd[1])
            value = None
            answer = None
            # The page itself also checks EXPR every 20 ms and notes when
            # it first held: on a busy machine a look through DevTools
            # takes tenths of a second, which "at" would otherwise count.
            page.evaluate(WATCH.replace("@EXPR@", cmd[2]))
            while time.time() < end:
                value = page.evaluate(cmd[2])
                if value:
                    at = time.time()
                    # Both times are after EXPR first held; the earlier is
                    # the closer. The page's note is gone when a new
                    # document replaced it.
                    seen = page.evaluate("window.__tv_wait_at || 0")
                    if isinstance(seen, (int, float)) and 0 < seen < at:
                        at = seen
                    # "at" first: lib.sh's page_at and page_value read
                    # the line without a JSON parser.
                    answer = {"at": at, "value": value}
                    break
                time.sleep(0.05)
            page.evaluate("clearInterval(window.__tv_wait_timer)")
            if answer is None:
                answer = {"timeout": True, "value": value}
        elif cmd[0] == "screenshot":
            shot = page.call("Page.captureScreenshot", format="png", captureBeyondViewport=False)
            with open(cmd[1], "wb") as f:
                f.write(base64.b64decode(shot["data"]))
            answer = {"file": cmd[1]}
        elif cmd[0] == "viewport":
            page.call("Emulation.setDeviceMetricsOverride", width=int(cmd[1]), height=int(cmd[2]),
                      deviceScaleFactor=1, mobile=int(cmd[1]) < 600)
            answer = {"viewport": [int(cmd[1]), int(cmd[2])]}
        elif cmd[0] == "errors":
            answer = {"errors": page.console_errors()}
        else:
            answer = {"error": "unknown command"}
        print(json.dumps(answer), flush=True)


if __name__ == "__main__":
    main()
