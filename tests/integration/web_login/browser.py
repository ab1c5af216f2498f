#!/usr/bin/python3
"""Drives a headless Chromium through its DevTools websocket.

  browser.py DEVTOOLS_PORT open URL            -> prints the final URL and the page text
  browser.py DEVTOOLS_PORT login URL ACCOUNT PASSWORD TYPE REMEMBER
                                               -> opens URL (the login form), fills and
                                                  submits it, prints the final URL and text
  browser.py DEVTOOLS_PORT cookies             -> prints the cookies the browser keeps,
                                                  one "name=value; expires" line each
  browser.py DEVTOOLS_PORT inspect URL EXPR    -> opens URL, prints "url URL", "value " and the
                                                  JSON of the script expression EXPR (a
                                                  promise's value once settled), then one
                                                  "console ..." line per console error,
                                                  exception, failed load or dialog (each
                                                  dialog is dismissed at once)
  browser.py DEVTOOLS_PORT steps URL ACT READY SUBMIT
                                               -> opens URL, evaluates ACT, waits until the
                                                  expression READY is true, prints "ready "
                                                  and its JSON, evaluates SUBMIT (which sends
                                                  a form), prints the next page's URL and text
  browser.py DEVTOOLS_PORT fill URL BUTTON FIELDS  
                                               -> opens URL, fills the form that holds the
                                                  submit button named BUTTON from the JSON
                                                  object FIELDS (name to value; true or false
                                                  checks a check box), clicks BUTTON and
                                                  prints the final URL and the page text
  browser.py DEVTOOLS_PORT screenshot URL FILE [WIDTH HEIGHT | WIDTHxHEIGHT]
                                               -> opens URL in a window of WIDTH x HEIGHT
                                                  (default 1366 x 900) and writes a PNG of
                                                  what it shows to FILE
  browser.py DEVTOOLS_PORT submit URL EXPR [SELECTOR FILE]...
                                               -> opens URL, puts each FILE into the file input
                                                  that SELECTOR finds (DOM.setFileInputFiles),
                                                  runs EXPR (which submits a form; confirm()
                                                  answers yes), waits for the next page and
                                                  prints its URL and text

  browser.py serve                             -> the same commands, one a line on stdin as a
                                                  JSON list of the arguments above, each
                                                  output followed by a line END

Every wait is bounded; a missing answer ends the command with status 1.
"""
import json
import os
import sys
import time
import traceback
import urllib.request

import websocket

# The scripts' common bound (lib.sh's TV_WAIT, scaled by TV_SLOW): a
# starved browser on a busy machine answers late, not never.
DEADLINE = int(os.environ.get("TV_WAIT", "45"))


def fail(text):
    print("FAIL: " + text)
    sys.exit(1)


# The frame a Page event is about.
def frame_of(event):
    params = event.get("params", {})
    return params.get("frameId") or params.get("frame", {}).get("id")


class Page:
    def __init__(self, port):
        targets = []
        self.ws = None
        why = "no page target on the DevTools port"
        end = time.time() + DEADLINE
        while time.time() < end:
            try:
                with urllib.request.urlopen("http://127.0.0.1:%d/json/list" % port, timeout=5) as r:
                    targets = [t for t in json.load(r) if t.get("type") == "page"]
                if targets:
                    # A browser just started may still replace its first
                    # page, whose socket then refuses or closes: the list is
                    # read again and the new page taken.
                    self.ws = websocket.create_connection(targets[0]["webSocketDebuggerUrl"], timeout=DEADLINE,
                                                          suppress_origin=True)
                    break
            except (OSError, ValueError, websocket.WebSocketException) as e:
                # Not up yet, or an answer cut short while it starts.
                why = "no page target on the DevTools port (last: %s)" % e
            time.sleep(0.3)
        if self.ws is None:
            fail(why)
        self.next_id = 0
        self.events = []
        self.dialogs = 0
        self.frame_id = None

    def call(self, method, navigating=False, **params):
        self.next_id += 1
        self.ws.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        end = time.time() + DEADLINE
        while time.time() < end:
            message = json.loads(self.ws.recv())
            if message.get("id") == self.next_id:
                if "error" in message:
                    # An expression that submits a form may see its page
                    # replaced before its own answer comes back (a busy
                    # machine): the navigation it asked for happened.
                    # Chromium words it by how far the old page had gone.
                    gone = ("navigated or closed", "context was destroyed", "Cannot find context")
                    if navigating and any(g in str(message["error"].get("message", "")) for g in gone):
                        return {"result": {"value": True}}
                    fail("%s: %s" % (method, message["error"]))
                return message.get("result", {})
            if "method" in message:
                self.events.append(message)
                # A dialog would hold the page's script (and every later
                # evaluation) until answered: dismissed at once, and
                # reported with the console errors.
                if message["method"] == "Page.javascriptDialogOpening":
                    self.dialogs += 1
                    self.ws.send(json.dumps({"id": 1000000 + self.dialogs, "method": "Page.handleJavaScriptDialog",
                                             "params": {"accept": False}}))
        fail("no answer to " + method)

    def evaluate(self, expression, navigating=False):
        # A promise is waited for (bounded by the call's deadline), so an
        # expression can wait for what a page script fetches.
        result = self.call("Runtime.evaluate", navigating=navigating, expression=expression, returnByValue=True,
                           awaitPromise=True)
        return result.get("result", {}).get("value")

    # Marks the current document, so that settle can tell its successor.
    def mark(self):
        self.evaluate("window.__tv_mark = 1")

    # The main frame's id, for telling its events from those of frames inside
    # the page.
    def main_frame(self):
        if self.frame_id is None:
            self.frame_id = self.call("Page.getFrameTree")["frameTree"]["frame"]["id"]
        return self.frame_id

    # Waits until a new document (not the marked one) is complete and stays;
    # returns its URL. It stays unless a navigation starts: after a short
    # pause and one more look, no event of the main frame may show one (a
    # script or refresh that replaces the page as it loads). A redirect the
    # server answers never shows a complete document on its way.
    def settle(self):
        end = time.time() + DEADLINE
        probe = "(window.__tv_mark === undefined ? 'new ' : 'old ') + document.readyState + ' ' + location.href"
        navigating = ("Page.frameStartedLoading", "Page.frameRequestedNavigation", "Page.frameScheduledNavigation",
                      "Page.frameNavigated")
        frame = self.main_frame()
        while time.time() < end:
            # The navigation waited for may replace the document while a
            # look is on its way: that look tells nothing, and the next one
            # asks the new document.
            state = self.evaluate(probe, navigating=True)
            state = state if isinstance(state, str) else ""
            if state.startswith("new complete ") and " about:" not in state:
                seen = len(self.events)
                time.sleep(0.1)
                if self.evaluate(probe, navigating=True) == state and not any(
                        e["method"] in navigating and frame_of(e) == frame for e in self.events[seen:]):
                    return state.split(" ", 2)[2]
            time.sleep(0.05)
        fail("the page never finished loading")

    # Console errors, uncaught exceptions and failed loads seen so far.
    def console_errors(self):
        errors = []
        for e in self.events:
            m, p = e["method"], e.get("params", {})
            if m == "Runtime.consoleAPICalled" and p.get("type") in ("error", "assert"):
                errors.append("console.%s %s" % (p.get("type"), json.dumps(p.get("args", []))[:300]))
            elif m == "Runtime.exceptionThrown":
                errors.append("exception " + json.dumps(p.get("exceptionDetails", {}))[:300])
            elif m == "Page.javascriptDialogOpening":
                errors.append("dialog %s %s" % (p.get("type", ""), p.get("message", "")[:200]))
            elif m == "Log.entryAdded" and p.get("entry", {}).get("level") == "error":
                entry = p["entry"]
                errors.append("log %s %s" % (entry.get("text", ""), entry.get("url", "")))
        return errors

    def show(self):
        url = self.evaluate("location.href")
        text = self.evaluate("document.body ? document.body.innerText : ''")
        print("url " + url)
        print("text " + " ".join((text or "").split()))


def main(argv):
    port = int(argv[1])
    what = argv[2]
    page = Page(port)
    try:
        run(page, what, argv)
    finally:
        page.ws.close()


def run(page, what, argv):
    page.call("Page.enable")
    page.call("Network.enable")
    if what == "open":
        page.mark()
        page.call("Page.navigate", url=argv[3])
        page.settle()
        page.show()
    elif what == "login":
        url, account, password, kind, remember = argv[3:8]
        page.mark()
        page.call("Page.navigate", url=url)
        page.settle()
        if not page.evaluate("!!document.forms[0]"):
            fail("no login form at " + page.evaluate("location.href"))
        page.mark()
        page.evaluate("""(function() {
            var f = document.forms[0];
            f.login_account.value = %s;
            f.login_password.value = %s;
            // The operator panel's form has only the two fields.
            if (f.login_type) f.login_type.value = %s;
            if (f.login_cookie) f.login_cookie.checked = %s;
            f.submit();
        })()""" % (json.dumps(account), json.dumps(password), json.dumps(kind),
                   "true" if remember == "true" else "false"), navigating=True)
        page.settle()
        page.show()
        print("login_error " + ("yes" if page.evaluate("!!document.getElementById('login_error')") else "no"))
    elif what == "cookies":
        for c in page.call("Network.getAllCookies").get("cookies", []):
            print("cookie %s=%s; expires %s; httponly %s; samesite %s" % (
                c["name"], c["value"], "session" if c.get("session") else "persistent",
                c.get("httpOnly"), c.get("sameSite", "")))
    elif what == "inspect":
        url, expression = argv[3:5]
        page.call("Runtime.enable")
        page.call("Log.enable")
        page.mark()
        page.call("Page.navigate", url=url)
        page.settle()
        print("url " + page.evaluate("location.href"))
        print("value " + json.dumps(page.evaluate(expression)))
        for e in page.console_errors():
            print("console " + e)
    elif what == "steps":
        url, act, ready, submit = argv[3:7]
        page.mark()
        page.call("Page.navigate", url=url)
        page.settle()
        page.evaluate(act)
        end = time.time() + DEADLINE
        value = None
        while time.time() < end:
            value = page.evaluate(ready)
            if value:
                break
            time.sleep(0.05)
        if not value:
            fail("never ready: " + ready)
        print("ready " + json.dumps(value))
        page.mark()
        page.evaluate(submit)
        page.settle()
        page.show()
    elif what == "fill":
        url, button, fields = argv[3], argv[4], json.loads(argv[5])
        page.mark()
        page.call("Page.navigate", url=url)
        page.settle()
        found = page.evaluate("""(function() {
            var b = document.querySelector('[name=' + JSON.stringify(%s) + ']');
            if (!b || !b.form) return "no button";
            var fields = %s;
            for (var name in fields) {
                var e = b.form.elements[name];
                if (!e) return "no field " + name;
                if (typeof fields[name] === "boolean") e.checked = fields[name]; else e.value = fields[name];
            }
            return "ok";
        })()""" % (json.dumps(button), json.dumps(fields)))
        if found != "ok":
            fail("%s at %s" % (found, page.evaluate("location.href")))
        page.mark()
        page.evaluate("document.querySelector('[name=' + JSON.stringify(%s) + ']').click()" % json.dumps(button),
                      navigating=True)
        page.settle()
        page.show()
    elif what == "screenshot":
        url, path = argv[3:5]
        size = argv[5:7] if len(argv) > 6 else (argv[5] if len(argv) > 5 else "1366x900").split("x")
        width, height = (int(n) for n in size)
        page.call("Emulation.setDeviceMetricsOverride", width=width, height=height, deviceScaleFactor=1, mobile=False)
        page.mark()
        page.call("Page.navigate", url=url)
        page.settle()
        shot = page.call("Page.captureScreenshot", format="png", captureBeyondViewport=False)
        import base64
        with open(path, "wb") as f:
            f.write(base64.b64decode(shot["data"]))
        print("url " + page.evaluate("location.href"))
    elif what == "submit":
        url, expression = argv[3:5]
        files = argv[5:]
        if len(files) % 2:
            fail("a file input selector without its file")
        page.mark()
        page.call("Page.navigate", url=url)
        page.settle()
        for selector, path in zip(files[0::2], files[1::2]):
            root = page.call("DOM.getDocument", depth=0)["root"]["nodeId"]
            node = page.call("DOM.querySelector", nodeId=root, selector=selector).get("nodeId", 0)
            if not node:
                fail("no element %s at %s" % (selector, url))
            page.call("DOM.setFileInputFiles", files=[path], nodeId=node)
        page.evaluate("window.confirm = function () { return true; }")
        page.mark()
        if page.evaluate(expression, navigating=True) is False:
            fail("the expression found nothing to submit: " + expression)
        page.settle()
        page.show()
    else:
        fail("unknown command " + what)


# The end of a command's output in the "serve" mode.
END = "@@tv-browser-done@@"


# browser.py serve: reads one command a line on stdin, a JSON list of the
# arguments that follow "browser.py" above (the DevTools port first), and
# prints its output and then a line END, so that a script starts Python and
# loads the websocket module once, not for every command. Each command
# opens a DevTools session of its own and closes it, as a run of its own
# would (events and emulated window sizes do not carry over).
def serve():
    # Bytes that are not UTF-8 reach a command as they reach one through
    # its arguments.
    sys.stdin.reconfigure(errors="surrogateescape")
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        try:
            main(["browser.py"] + [str(a) for a in json.loads(line)])
        except SystemExit:
            pass
        except Exception:  # noqa: BLE001 - reported to the caller, who fails
            traceback.print_exc(file=sys.stdout)
        print(END, flush=True)


if __name__ == "__main__":
    if sys.argv[1:] == ["serve"]:
        serve()
    else:
        main(sys.argv)
