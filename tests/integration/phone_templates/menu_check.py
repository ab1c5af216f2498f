#!/usr/bin/env python3
"""The phones' menu pages and language files, fetched from the running
exchange as a phone fetches them (plain HTTP, the stored path under
"vako/"): each validates against menu.xsd; every page link leads to a
served page, every page is reached from the main menu and leads back to
it; the language files cover the seven languages, each kind with the
same text ids, and every text id a page uses is in every display file.

Usage: menu_check.py MANIFEST PHONE_NS EXCHANGE_IP HTTP_PORT OUT_DIR
Prints one line per check; exits 1 when any failed.
"""
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
manifest, ph_ns, ex_ip, http_port, out_dir = sys.argv[1:6]
failures = []


def fail(what):
    failures.append(what)
    print("FAIL: " + what, flush=True)


def ok(what):
    print("ok: " + what, flush=True)


names = []
with open(manifest, encoding="utf-8") as f:
    for line in f:
        words = line.split()
        if len(words) == 2 and words[0] == "menu":
            names.append(words[1])
os.makedirs(out_dir, exist_ok=True)
docs = {}
for name in names:
    path = os.path.join(out_dir, name.replace("/", "_"))
    r = subprocess.run(["ip", "netns", "exec", ph_ns, "curl", "-s", "-o", path, "-w", "%{http_code}",
                        "--max-time", "20", "http://%s:%s/%s" % (ex_ip, http_port, name)],
                       capture_output=True, timeout=60)
    code = r.stdout.decode(errors="replace")
    if code != "200":
        fail("%s: status %s" % (name, code))
        continue
    v = subprocess.run(["xmllint", "--noout", "--schema", os.path.join(HERE, "menu.xsd"), path],
                       capture_output=True, timeout=60)
    if v.returncode != 0:
        fail("%s does not validate: %s" % (name, v.stderr.decode(errors="replace")[:400]))
        continue
    docs[os.path.basename(name)] = ET.parse(path).getroot()
    ok("%s served and valid" % name)

menus = {n: d for n, d in docs.items() if d.tag == "vako-menu"}
if "menu_main.xml" not in menus:
    fail("no main menu")
    sys.exit(1)
if len(menus) < 8:
    fail("only %d menu pages" % len(menus))
links = {n: {e.get("href") for e in d.iter() if e.get("href")} for n, d in menus.items()}
for n, targets in links.items():
    for t in targets:
        if t not in menus:
            fail("%s links to %s, which is not served" % (n, t))
    if n != "menu_main.xml" and "menu_main.xml" not in targets:
        fail("%s does not lead back to the main menu" % n)
reached, todo = set(), ["menu_main.xml"]
while todo:
    n = todo.pop()
    if n in reached or n not in menus:
        continue
    reached.add(n)
    todo.extend(links[n])
for n in menus:
    if n not in reached:
        fail("%s is not reached from the main menu" % n)
for n, d in menus.items():
    if d.get("id") != n[len("menu_"):-len(".xml")]:
        fail("%s has the id %s" % (n, d.get("id")))
ok("%d menu pages link to each other" % len(menus))

used = set()
for d in menus.values():
    for e in d.iter():
        for attribute in ("title", "label", "prompt", "empty"):
            if e.get(attribute):
                used.add(e.get(attribute))
for kind in ("display", "web"):
    files = {d.get("code"): d for d in docs.values() if d.tag == "vako-language" and d.get("kind") == kind}
    if sorted(files) != sorted(["en", "de", "it", "fr", "nl", "ru", "tr"]):
        fail("%s languages: %s" % (kind, sorted(files)))
        continue
    ids = {code: [t.get("id") for t in d.findall("text")] for code, d in files.items()}
    for code, found in ids.items():
        if len(set(found)) != len(found):
            fail("%s %s: a text id twice" % (kind, code))
        if set(found) != set(ids["en"]):
            fail("%s %s: text ids differ from English: %s" % (kind, code, sorted(set(found) ^ set(ids["en"]))))
        empty = [t.get("id") for t in files[code].findall("text") if not (t.text or "").strip()]
        if empty:
            fail("%s %s: empty texts %s" % (kind, code, empty))
        if kind == "display" and not used <= set(found):
            fail("display %s lacks the texts %s" % (code, sorted(used - set(found))))
    translated = [code for code in ids if code != "en" and
                  sum(1 for a, b in zip(files[code].findall("text"), files["en"].findall("text")) if a.text != b.text)
                  < len(ids["en"]) // 2]
    if translated:
        fail("%s files mostly untranslated: %s" % (kind, translated))
    ok("%s language files: seven languages, %d texts each" % (kind, len(ids["en"])))
print("%d files checked, %d failures" % (len(names), len(failures)))
sys.exit(1 if failures else 0)
