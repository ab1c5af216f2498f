#!/usr/bin/python3
"""Keeps one page open in a headless Chromium and watches its DOM.

  page_watch.py DEVTOOLS_PORT URL
      opens URL, prints "ready", then reads script expressions from stdin,
      one a line; for each it evaluates the expression every 50 ms until
      it is true and prints "seen MS JSON" (MS: milliseconds since the line
      was read, JSON: the expression's value), or "never MS" after the
      scripts' common bound, TV_WAIT (after N seconds for a line written
      "@N expression", N at most that bound).
      At the end of stdin it prints the console errors ("console ...") and
      ends.

The page stays open between expressions, so its scripts keep their long
polls running while the test changes the exchange's state. Built on
browser.py's DevTools page; every wait is bounded.
"""
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser  # noqa: E402

WATCH_LIMIT = browser.DEADLINE


def main():
    port, url = int(sys.argv[1]), sys.argv[2]
    page = browser.Page(port)
    page.call("Page.enable")
    page.call("Runtime.enable")
    page.call("Log.enable")
    page.mark()
    page.call("Page.navigate", url=url)
    print("ready " + page.settle(), flush=True)
    for line in sys.stdin:
        expression = line.strip()
        if not expression:
            continue
        limit = WATCH_LIMIT
        if expression.startswith("@"):
            word, _, expression = expression.partition(" ")
            limit = min(float(word[1:]), WATCH_LIMIT)
        start = time.time()
        value = None
        while time.time() - start < limit:
            value = page.evaluate(expression)
            if value:
                break
            time.sleep(0.05)
        ms = int((time.time() - start) * 1000)
        if value:
            print("seen %d %s" % (ms, json.dumps(value)), flush=True)
        else:
            print("never %d" % ms, flush=True)
    for e in page.console_errors():
        print("console " + e, flush=True)


if __name__ == "__main__":
    main()
