#!/usr/bin/python3
"""Types into a field of a page that runs "search_suggest.js", in a headless
Chromium that is already logged in (DevTools port).

  suggest_page.py DEVTOOLS_PORT type PAGE_URL FIELD_ID TEXT
      opens the page, types TEXT into the field one character at a time
      (as keystrokes insert text), waits until the suggestions for the
      whole text are shown and prints "items A | B | ..." (the list's
      entries as the page shows them), then one "console ..." line per
      page error
  suggest_page.py DEVTOOLS_PORT pick PAGE_URL FIELD_ID TEXT N
      the same, then picks entry N (from 0) with the mouse and prints
      "value V", the field's value afterwards

Every wait is bounded; a missing step ends the script with status 1.
"""
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from browser import Page, fail  # noqa: E402


def wait_for(page, expression, seconds):
    end = time.time() + seconds
    while time.time() < end:
        value = page.evaluate(expression)
        if value:
            return value
        time.sleep(0.1)
    return None


def main():
    port, what, url, field, text = sys.argv[1:6]
    page = Page(int(port))
    page.call("Page.enable")
    page.call("Runtime.enable")
    page.call("Log.enable")
    page.mark()
    page.call("Page.navigate", url=url)
    page.settle()
    if not wait_for(page, "!!window.search_suggest && !!document.getElementById(%s)" % json.dumps(field), 10):
        fail("no search_suggest.js or no field %s at %s" % (field, url))
    page.evaluate("document.getElementById(%s).focus()" % json.dumps(field))
    for ch in text:
        page.call("Input.insertText", text=ch)
    shown = "search_suggest.shown_for === %s" % json.dumps(text)
    if not wait_for(page, shown, 10):
        fail("no suggestions shown for %r: %s" % (text, page.evaluate("document.body.innerText")))
    items = page.evaluate("""(function() {
        var input = document.getElementById(%s), list = input.search_suggest_list, out = [];
        if (!list || list.style.display == 'none') return out;
        for (var i = 0; i < list.children.length; i++) out.push(list.children[i].textContent);
        return out;
    })()""" % json.dumps(field))
    print("items " + " | ".join(items or []))
    if what == "pick":
        n = int(sys.argv[6])
        picked = page.evaluate("""(function() {
            var list = document.getElementById(%s).search_suggest_list;
            var item = list && list.children[%d];
            if (!item) return false;
            item.dispatchEvent(new MouseEvent('mousedown', {bubbles: true, cancelable: true}));
            return true;
        })()""" % (json.dumps(field), n))
        if not picked:
            fail("no entry %d to pick" % n)
        print("value " + (page.evaluate("document.getElementById(%s).value" % json.dumps(field)) or ""))
    for e in page.console_errors():
        print("console " + e)


if __name__ == "__main__":
    main()
