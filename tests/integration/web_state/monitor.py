#!/usr/bin/python3
"""Runs the web console page "usr_monitor.htm" in a headless Chromium that is
already logged in (DevTools port).

  monitor.py DEVTOOLS_PORT open PAGE_URL EXTENSION
      opens the page and waits until its first answer shows the watched
      extension's cell in the grid: prints "ready EXTENSION STATE"
  monitor.py DEVTOOLS_PORT watch EXTENSION STATE
      waits until the open page shows the extension in another state than
      STATE: prints "changed EXTENSION STATE" and one "console ..." line per
      page error

Every wait is bounded; a missing step ends the script with status 1.
"""
import json
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "web_login"))
from browser import Page, fail  # noqa: E402


def wait_for(page, expression, seconds):
    end = time.time() + seconds
    while time.time() < end:
        if page.evaluate(expression):
            return True
        time.sleep(0.1)
    return False


def main():
    port, what = sys.argv[1], sys.argv[2]
    page = Page(int(port))
    page.call("Page.enable")
    page.call("Runtime.enable")
    page.call("Log.enable")
    if what == "open":
        url, extension = sys.argv[3], sys.argv[4]
        page.mark()
        page.call("Page.navigate", url=url)
        shown = "window.monitor && monitor.answers >= 1 && !!(%s)" % cell_of(extension)
        if not wait_for(page, shown, 20):
            fail("the page never showed extension %s: %s" % (extension, page.evaluate("document.body.innerText")))
        print("ready %s %s" % (extension, page.evaluate(state_of(extension))))
    else:
        extension, before = sys.argv[3], sys.argv[4]
        if not wait_for(page, "%s !== %s" % (state_of(extension), json.dumps(before)), 20):
            fail("the page never showed the change: " + str(page.evaluate("document.body.innerText")))
        print("changed %s %s" % (extension, page.evaluate(state_of(extension))))
        for e in page.console_errors():
            print("console " + e)


def cell_of(extension):
    return "document.querySelector('#monitor_grid [data-account=\"%s\"]')" % extension


def state_of(extension):
    return "((%s || {}).dataset || {}).state" % cell_of(extension)


if __name__ == "__main__":
    main()
