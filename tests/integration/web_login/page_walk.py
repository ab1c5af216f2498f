#!/usr/bin/python3
"""Walks every page a logged-in role reaches by following links.

  page_walk.py DEVTOOLS_PORT ROLE START_URL MAX_PAGES WORK_DIR JAR [SECRETS]

The Chromium on DEVTOOLS_PORT is logged in already (browser.py login).
From START_URL it opens, breadth first, every same-origin page that a link
of a visited page names (menus, sub-menus and the links they lead to),
never one that acts (see SKIP_* below), at most MAX_PAGES of them, each
load bounded. For each page it checks:
  - the status of the page as Chromium got it: 200, or 403 (a page the
    role may not see; its links are not followed);
  - no console error, uncaught exception or failed load (image, script,
    style sheet, fetch);
  - no "{ssi", "Unknown SSI command" or "Unknown loop" in the page, nor one
    of those two messages in tolvard's log while it was served;
  - `tidy -q -e` clean on the page as served: curl with the role's cookie
    jar JAR fetches it again;
  - no secret printed: no password field shows a value but the mask
    "********", and no text of the file SECRETS (one a line: the stored
    passwords) is anywhere in the page;
  - every editor form on it (a POST form whose submit button is not one of
    NOT_EDITOR) saved unchanged through its own submit button, once per
    page name, leaves every stored row file (WORK_DIR's table directories
    and "pbx.xml") byte for byte as it was.
It prints one line per page ("ok ROLE PAGE SECONDS s" or "FAIL ROLE PAGE
check: what"), one per form save, then "visited ROLE PAGE STATUS" for
each page, "skipped ROLE PAGE (why)" for each link not followed and a
summary line. Exit status 0 unless the browser did not answer ("FAIL: ...").
"""
import concurrent.futures
import json
import os
import re
import subprocess
import sys
import time
import urllib.parse
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from browser import DEADLINE, Page, fail  # noqa: E402

# One page load (navigation to its load event) is bounded by this many
# seconds; a page that does not load in time is a failure of that page.
LOAD_WAIT = min(DEADLINE, 20)
# Scripts that fetch at load time get this long to report an error.
SETTLE = 0.2

# --- what the walk never follows -------------------------------------------
# Only pages are walked: anything else a link names is a download (the
# backup "pbx.tar", the account list "dom_userlist.csv", a message's
# "message.wav", a phone's XML) or an image.
PAGE_PATH = re.compile(r"(^|/)[^/]*\.htm$|/$")
# Pages that act when opened: logging out, and the click-to-dial pages that
# place a call ("remote_call.htm?dest=...").
SKIP_PATHS = re.compile(r"(^|/)(logout\.htm|remote_call\.htm|pac_remote_call\.htm)$")
# Query keys that make the form handler act on a GET (it runs for every
# request with a query string): its action keys that delete, copy, add,
# send, clear, re-register, restart, download or switch the session's
# domain. The keys that only choose what a page shows ("id", "skip",
# "trunk", "adrbook", "button", "editmoh", "domainedit", "dialplanedit",
# "sq", "search") are followed.
SKIP_KEYS = {
    "gotodomain",                     # switches the session to another domain
    "da", "addaccess",                # access list: delete / add an entry
    "bc", "bd",                       # button profile: copy / delete
    "checksync", "trunkreg",          # SIP requests to a phone / a registrar
    "welcome", "send_cdr",            # e-mails
    "sched_conf", "load_conf",        # downloads of a conference
    "acc_action",                     # an action on the selected accounts
    "dest",                           # click to dial
}
# ... and every key that names deleting, removing, clearing, adding,
# rebooting, restarting, stopping, logging out, uploading, restoring or
# downloading (domaindel, trunkdel, adrbookdel, msgdel, dialplandel,
# dialentrydel, deletecert, delete_call, delete_conf, delete_selected,
# remove_email, clearlog, clearreg, addadrbook, restart, shutdown, pbxstop,
# pbxrestart, reboot_selected, upgradepbx, restore, savetar, dump, ...).
SKIP_KEY_WORDS = re.compile(r"del|remove|clear|add|reboot|restart|shutdown|stop|logout|upgrade|upload|"
                            r"restore|dump|backup|download|action|command|enable|disable|white|black|save")

# --- forms that are not editors -----------------------------------------
# A POST form's submit button names its action. These actions create,
# search, upload, send or run something: submitting them unchanged is no
# "save unchanged", so their forms are not submitted at all.
NOT_EDITOR = {
    "login",                                   # the login form
    "searchadrbook",                           # a search
    "addacc", "adddomain",                     # create accounts / a domain
    "adddialplan", "addbutton",                # create a dial plan, a button profile
    "addconf", "addreg", "addaccess",          # schedule a conference, add a registration / access entry
    "sendim",                                  # send an instant message
    "savetar", "upload", "upload_file", "importcert", "loadcore", "loadadrbook", "getconfig",  # uploads, fetches
    "restart", "shutdown", "pbxstop", "pbxrestart", "upgradepbx", "restartsysservice",
    "restore", "dump", "quickdump", "clearlog",  # the host, the service and the log
    "welcome", "testemail",                    # send the welcome / a test e-mail
    # The editors of a stored file's text (a page template, the dictionary)
    # store an edited copy with its time on every save, by design: saved
    # unchanged they make the copy that is served from then on.
    "templates", "translation",
    "newmoh", "deletemoh", "deletetrunk", "deletewav", "deletecert",
    "delete_selected", "reboot_selected", "disable_selected", "enable_selected", "run_action",
    "delete_trunks", "disable_trunks", "enable_trunks", "delete_address",
    "white_list", "black_list", "clear_reg", "remove_cellphone", "remove_email", "remove_mac",
}
# ... and any other button whose name says it acts (a page written later
# may name its button so).
ACTING_BUTTON = re.compile(r"del|remove|clear|reboot|restart|shutdown|stop|upgrade|upload|restore|dump|import|"
                           r"load|send|search|login|logout|action|enable|disable|white|black|welcome|"
                           r"^run|^new|^add|^get|^test")
# Actions that create a row from an empty form and change the row a form
# shows: an editor when that field holds a row (an address-book entry's
# id, a trunk's id, the domain name on the domain editor), a creation form
# otherwise.
CREATE_OR_CHANGE = {"addadrbook": "adrbook", "addtrunk": "trunk", "editdomainname": "primary_name"}
# A user's key form ("savebutton" with "mode" "user") gives the user a
# personal copy of the domain's profile on its first save, by design: not
# saved.
PERSONAL_COPY = {"savebutton": ("mode", "user")}
# A form with this field (a text of all a profile's keys or a dial plan's
# entries) replaces every row it covers: saved unchanged it deletes them and
# creates the same rows again under new ids. Its check compares the rows'
# contents, not their ids.
REPLACES_ALL = "csv"


def editor_button(form):
    """The submit button that saves form unchanged, or None."""
    if form["confirm"]:
        return None          # the form asks before it is sent: it acts
    for name, confirm in form["buttons"]:
        if confirm:
            continue
        if name in CREATE_OR_CHANGE:
            if form["values"].get(CREATE_OR_CHANGE[name], "") not in ("", "0"):
                return name
            continue
        if name in PERSONAL_COPY and form["values"].get(PERSONAL_COPY[name][0]) == PERSONAL_COPY[name][1]:
            continue
        if name in NOT_EDITOR or ACTING_BUTTON.search(name):
            continue
        return name
    return None


# Tolvard's log lines that mean a page named what the engine does not know.
LOG_FAULTS = re.compile(r"Unknown SSI command|Unknown loop")
PAGE_FAULTS = ("{ssi", "Unknown SSI command", "Unknown loop")


def skip_reason(url, base, anchor):
    """Why a link is not followed, or None."""
    u = urllib.parse.urlsplit(url)
    b = urllib.parse.urlsplit(base)
    if (u.scheme, u.netloc) != (b.scheme, b.netloc):
        return "other origin"
    if anchor.get("confirm"):
        return "asks to confirm"       # data-confirm, or onclick confirm(): it acts
    if not PAGE_PATH.search(u.path):
        return "not a page"
    if SKIP_PATHS.search(u.path):
        return "acts when opened"
    for key in urllib.parse.parse_qs(u.query, keep_blank_values=True):
        if key in SKIP_KEYS or SKIP_KEY_WORDS.search(key.lower()):
            return "acting query key " + key
    return None


def page_key(url):
    """The visited set's key: path and query, without the fragment."""
    u = urllib.parse.urlsplit(url)
    return u.path.lstrip("/") + ("?" + u.query if u.query else "")


# --- the stored rows -----------------------------------------------------
def table_files(work):
    """Every stored row file: {relative path: bytes}. Tables are the
    directories of the working directory that hold "<id>.xml" row files
    (their "index.txt", the next free id, is left out: a row created shows
    as its own file); the registrations (phones' state, never saved by a
    form), the browser's profile and the page overrides are left out."""
    files = {}
    for name in sorted(os.listdir(work)):
        d = os.path.join(work, name)
        if name == "pbx.xml" and os.path.isfile(d):
            with open(d, "rb") as f:
                files[name] = f.read()
        if not os.path.isdir(d) or name in ("registrations", "chromium", "html"):
            continue
        for row in os.listdir(d):
            if re.fullmatch(r"[0-9]+\.xml", row):
                try:
                    with open(os.path.join(d, row), "rb") as f:
                        files[name + "/" + row] = f.read()
                except OSError:
                    pass
    return files


def by_content(files):
    """The snapshot without row ids: {table: sorted row contents}."""
    tables = {}
    for path, data in files.items():
        tables.setdefault(path.split("/")[0], []).append(data)
    return {t: sorted(rows) for t, rows in tables.items()}


def fields_of(data):
    """A row file's fields as {name: text}, or None when it is not XML."""
    try:
        root = ET.fromstring(data)
    except ET.ParseError:
        return None
    return {c.tag: (c.text or "") for c in root}


def row_changes(before, after):
    """What changed between two snapshots, one text per changed field."""
    changes = []
    for path in sorted(set(before) | set(after)):
        a, b = before.get(path), after.get(path)
        if a == b:
            continue
        if a is None:
            changes.append("%s created" % path)
        elif b is None:
            changes.append("%s removed" % path)
        else:
            fa, fb = fields_of(a), fields_of(b)
            if fa is None or fb is None:
                changes.append("%s changed" % path)
                continue
            named = ["%s %r -> %r" % (k, fa.get(k), fb.get(k))
                     for k in sorted(set(fa) | set(fb)) if fa.get(k) != fb.get(k)]
            changes.append("%s: %s" % (path, "; ".join(named) or "bytes changed, fields equal"))
    return changes


# --- the browser ---------------------------------------------------------
class Walker(Page):
    def __init__(self, port, role, base, work, jar):
        super().__init__(port)
        self.role, self.base, self.work, self.jar = role, base, work, jar
        self.failures = 0
        self.forms_saved = 0
        self.dialogs_dismissed = 0
        logs = [n for n in os.listdir(work) if n.startswith("log-") and n.endswith(".txt")]
        self.log = os.path.join(work, sorted(logs)[-1]) if logs else None

    def log_size(self):
        try:
            return os.path.getsize(self.log) if self.log else 0
        except OSError:
            return 0

    def log_faults(self, since):
        if not self.log:
            return []
        with open(self.log, "rb") as f:
            f.seek(since)
            text = f.read().decode("utf-8", "replace")
        return [line.strip()[:200] for line in text.splitlines() if LOG_FAULTS.search(line)]

    def pump(self):
        """Reads one message (bounded by the socket's time-out) into the
        events; False when none came. A dialog that a page opens by itself
        would hold it and every later load: it is dismissed at once and
        counts as a console error."""
        try:
            message = json.loads(self.ws.recv())
        except Exception:
            return False
        if "method" in message:
            self.events.append(message)
            if message["method"] == "Page.javascriptDialogOpening":
                self.dialogs_dismissed += 1
                self.ws.send(json.dumps({"id": 2000000 + self.dialogs_dismissed,
                                         "method": "Page.handleJavaScriptDialog", "params": {"accept": False}}))
        return True

    def wait_load(self, start):
        """Reads events until a load event after index start; bounded."""
        end = time.time() + LOAD_WAIT
        self.ws.settimeout(LOAD_WAIT)
        loaded = False
        while time.time() < end:
            if any(e["method"] == "Page.loadEventFired" for e in self.events[start:]):
                loaded = True
                break
            if not self.pump():
                break
        if loaded:
            # Late errors of scripts that fetch at load time.
            stop = time.time() + SETTLE
            self.ws.settimeout(SETTLE)
            while time.time() < stop and self.pump():
                pass
        self.ws.settimeout(DEADLINE)
        return loaded

    def document_status(self, start):
        """The status of the last document response since start, and its URL."""
        status, url = None, None
        for e in self.events[start:]:
            if e["method"] == "Network.responseReceived" and e["params"].get("type") == "Document":
                status = e["params"]["response"].get("status")
                url = e["params"]["response"].get("url")
        return status, url

    def load_errors(self, start, doc_url, status):
        """Console errors, exceptions and failed loads since start."""
        saved, self.events = self.events, self.events[start:]
        errors = self.console_errors()
        self.events = saved
        # The page's own refusal is its status, not a failed load.
        if status == 403:
            errors = [e for e in errors if not (e.startswith("log Failed to load resource") and
                                                 e.endswith(" " + (doc_url or "")))]
        kinds = {}
        for e in self.events[start:]:
            p = e.get("params", {})
            if e["method"] == "Network.requestWillBeSent":
                kinds[p.get("requestId")] = p.get("request", {}).get("url")
            elif e["method"] == "Network.loadingFailed" and p.get("type") != "Document" \
                    and p.get("errorText") != "net::ERR_ABORTED":
                errors.append("failed load %s %s" % (kinds.get(p.get("requestId"), "?"), p.get("errorText")))
            elif e["method"] == "Network.responseReceived" and p.get("type") != "Document" \
                    and p["response"].get("status", 200) >= 400:
                errors.append("failed load %s status %s" % (p["response"].get("url"), p["response"].get("status")))
            elif e["method"] == "Page.javascriptDialogOpening" and not any(x.startswith("dialog ") for x in errors):
                errors.append("dialog %s %s" % (p.get("type", ""), json.dumps(p.get("message", ""))[:200]))
        # The same failure comes as a log entry and as a network event.
        return list(dict.fromkeys(errors))

    def open(self, url):
        """Opens url and waits for it; returns (status, final url, errors, log faults)."""
        since = self.log_size()
        start = len(self.events)
        self.call("Page.navigate", url=url)
        if not self.wait_load(start):
            return None, url, ["no load event within %d s" % LOAD_WAIT], []
        status, doc_url = self.document_status(start)
        return status, self.evaluate("location.href"), self.load_errors(start, doc_url, status), \
            self.log_faults(since)

    def links(self):
        return self.evaluate("""Array.from(document.querySelectorAll('a[href]')).map(a => ({
            href: a.href,
            confirm: a.hasAttribute('data-confirm') || /confirm/.test(a.getAttribute('onclick') || '')}))""") or []

    def editor_forms(self):
        """[form index, button name, replaces all] of each POST form with an editor's submit button."""
        forms = self.evaluate("""(function (fields) {
            var asks = function (e) { return e.hasAttribute('data-confirm') || /confirm/.test(e.getAttribute('onclick') || ''); };
            return Array.from(document.forms).map(function (f, i) {
                if ((f.getAttribute('method') || 'get').toLowerCase() !== 'post') return null;
                var values = {};
                fields.forEach(function (n) { var e = f.elements[n]; if (e && e.value !== undefined) values[n] = e.value; });
                return {index: i, confirm: asks(f) || /confirm/.test(f.getAttribute('onsubmit') || ''), values: values,
                        buttons: Array.from(f.querySelectorAll('input[type=submit][name], input[type=image][name], ' +
                            'button[name]:not([type=button]):not([type=reset])')).map(function (b) { return [b.name, asks(b)]; })};
            }).filter(function (f) { return f; });
        })(%s)""" % json.dumps(sorted(set(CREATE_OR_CHANGE.values())) + [REPLACES_ALL] + [f for f, _ in PERSONAL_COPY.values()])) or []
        out = []
        for f in forms:
            b = editor_button(f)
            if b:
                out.append([f["index"], b, REPLACES_ALL in f["values"]])
        return out

    def page_faults(self, secrets):
        html = self.evaluate("document.documentElement ? document.documentElement.outerHTML : ''") or ""
        faults = [("page text", "%r in the page" % f) for f in PAGE_FAULTS if f in html]
        shown = self.evaluate("""Array.from(document.querySelectorAll('input[type=password]'))
            .filter(i => i.value && i.value !== '********').map(i => i.name || i.id)""") or []
        faults += [("secret", "password field %s shows a value" % n) for n in shown]
        faults += [("secret", "a stored password (%s...) in the page" % x[:2]) for x in secrets if x in html]
        return faults

    def tidy(self, key):
        """tidy's errors on the page as served to curl with the role's cookie."""
        try:
            body = subprocess.run(["curl", "-s", "-b", self.jar, "-o", "-", "-w", "\n%{http_code}",
                                   urllib.parse.urljoin(self.base, key)],
                                  capture_output=True, timeout=LOAD_WAIT).stdout
        except subprocess.TimeoutExpired:
            return "curl got no answer"
        body, _, code = body.rpartition(b"\n")
        if code.strip() not in (b"200", b"403"):
            return "curl got status %s" % code.decode(errors="replace")
        if code.strip() == b"403":
            return None
        t = subprocess.run(["tidy", "-q", "-e"], input=body, capture_output=True, timeout=LOAD_WAIT)
        errors = [line for line in t.stderr.decode(errors="replace").splitlines() if "Error:" in line]
        if t.returncode >= 2 or errors:
            return "; ".join(errors) or "tidy status %d" % t.returncode
        return None

    def report(self, key, problems, note=""):
        if problems:
            self.failures += 1
            for check, what in problems:
                print("FAIL %s %s %s: %s" % (self.role, key, check, what), flush=True)
        else:
            print("ok %s %s%s" % (self.role, key, note), flush=True)

    def save_forms(self, key, url, saved):
        """Submits each editor form of the page unchanged and compares the rows."""
        path = key.split("?")[0]
        if path in saved:
            return
        forms = self.editor_forms()
        if not forms:
            return
        saved.add(path)
        for index, button, replaces in forms:
            if index != forms[0][0]:
                # Each form on a fresh copy of the page.
                status, _, _, _ = self.open(url)
                if status != 200:
                    continue
            before = table_files(self.work)
            start = len(self.events)
            self.evaluate("window.confirm = function () { return true; }")
            clicked = self.evaluate("""(function () {
                var f = document.forms[%d], b = f && f.elements[%s];
                if (b && b.length !== undefined && !b.click) b = b[0];
                if (!b) return false;
                b.click(); return true; })()""" % (index, json.dumps(button)), navigating=True)
            problems = []
            note = " saved unchanged"
            if not clicked:
                problems.append(("form save", "no button %s in form %d" % (button, index)))
            elif not self.wait_load(start):
                problems.append(("form save", "no page after %s within %d s" % (button, LOAD_WAIT)))
            else:
                status, _ = self.document_status(start)
                if status != 200:
                    problems.append(("form save", "status %s after %s" % (status, button)))
                after = table_files(self.work)
                if replaces and by_content(before) == by_content(after):
                    note = " saved unchanged (its text re-created the same rows)"
                else:
                    for change in row_changes(before, after):
                        problems.append(("saved unchanged changes a row", "form %d (%s): %s" % (index, button, change)))
            self.forms_saved += 1
            self.report("%s [form %d %s]" % (key, index, button), problems, note)


def main():
    began = time.time()
    port, role, start, max_pages, work, jar = sys.argv[1:7]
    max_pages = int(max_pages)
    secrets = []
    if len(sys.argv) > 7:
        with open(sys.argv[7]) as f:
            secrets = [line.strip() for line in f if len(line.strip()) >= 6]
    w = Walker(int(port), role, start, work, jar)
    for domain in ("Page", "Network", "Runtime", "Log"):
        w.call(domain + ".enable")
    queue = [start]
    seen = {page_key(start)}
    visited = []
    skipped = {}
    saved = set()
    tidy_pool = concurrent.futures.ThreadPoolExecutor(max_workers=1)
    while queue and len(visited) < max_pages:
        url = queue.pop(0)
        key = page_key(url)
        # curl and tidy run while Chromium loads the page.
        tidied = tidy_pool.submit(w.tidy, key)
        loading = time.time()
        status, final, errors, log_faults = w.open(url)
        took = time.time() - loading
        problems = []
        if status not in (200, 403):
            problems.append(("status", str(status)))
        if page_key(final) != key and status is not None:
            problems.append(("redirect", "ends at " + final))
        problems += [("console", e) for e in errors]
        problems += [("log", f) for f in log_faults]
        if status == 200:
            problems += w.page_faults(secrets)
            t = tidied.result()
            if t:
                problems.append(("tidy", t))
        visited.append((key, status))
        w.report(key, problems, " %.1f s%s" % (took, "" if status == 200 else " (%s: not for this role)" % status))
        if status != 200 or page_key(final) != key:
            continue
        for a in w.links():
            href = a["href"].split("#")[0]
            k = page_key(href)
            if k in seen:
                continue
            seen.add(k)
            why = skip_reason(href, start, a)
            if why:
                skipped[k] = why
                continue
            queue.append(href)
        w.save_forms(key, url, saved)
    for key, status in visited:
        print("visited %s %s %s" % (role, key, status))
    for key, why in sorted(skipped.items()):
        print("skipped %s %s (%s)" % (role, key, why))
    left = len(queue)
    print("summary %s: %d pages, %d failed, %d links skipped, %d forms saved, %.0f s%s" % (
        role, len(visited), w.failures, len(skipped), w.forms_saved, time.time() - began,
        ", %d pages left over the cap of %d" % (left, max_pages) if left else ""))


if __name__ == "__main__":
    main()
