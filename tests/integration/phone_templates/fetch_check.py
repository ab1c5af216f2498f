#!/usr/bin/env python3
"""Every file entry of the stored plug-and-play description, fetched by a
phone of its family over HTTP and over TFTP and checked in its format.

The phone stand-in lives in its own network namespace behind a veth pair;
for each family it takes the family's MAC (and the exchange's ARP entry
follows), then asks for each of the family's files by a name of the
entry's pattern: over HTTP at the server's root with the family's
User-Agent, and over TFTP, each where the entry allows that transport
(elsewhere the exchange must refuse). A fetched file is checked against
entries.tsv: well-formed in its syntax, no placeholder left, the accounts
and passwords it must and must not hold, the exchange's address and the
family's time-zone notation.

Usage: fetch_check.py PNP_XML EXCHANGE_NS PHONE_NS PHONE_DEV EXCHANGE_DEV
       EXCHANGE_IP PHONE_IP HTTP_PORT TFTP_PORT PASSWORDS OUT_DIR
Prints one line per check; exits 1 when any failed.
"""
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
(pnp_xml, ex_ns, ph_ns, ph_dev, ex_dev, ex_ip, ph_ip, http_port, tftp_port, passwords_file,
 out_dir) = sys.argv[1:12]
failures = []


def fail(what):
    failures.append(what)
    print("FAIL: " + what, flush=True)


def ok(what):
    print("ok: " + what, flush=True)


def table(name):
    rows = []
    with open(os.path.join(HERE, name), encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line and not line.startswith("#"):
                rows.append(line.split("\t"))
    return rows


def run(*args, timeout=30):
    return subprocess.run(list(args), capture_output=True, timeout=timeout)


# The accounts: the first two are bound to every phone, the third is not.
accounts = []
with open(passwords_file, encoding="utf-8") as f:
    for line in f:
        m = re.match(r"Extension (\d+)@\S+: SIP password (\S+), web password (\S+),", line)
        if m:
            accounts.append(m.groups())
if len(accounts) < 3:
    fail("fewer than three accounts in %s" % passwords_file)
    sys.exit(1)
own, other = accounts[:2], accounts[2]

entries = {row[0]: row[1:] for row in table("entries.tsv")}
families = {row[0]: row[1:] for row in table("families.tsv")}
# The stored copy leaves out what our vendor marker turns off.
with open(pnp_xml, encoding="utf-8") as f:
    pnp = ET.fromstring(re.sub(r"<!-- vendor vako off -->.*?<!-- vendor vako on -->", "", f.read(), flags=re.S))
files = []
for f in pnp.findall("file"):
    protocols = [p.strip() for p in (f.findtext("protocol") or "tftp,http,https").split(",")]
    files.append((f.get("name"), f.findtext("pattern"), f.findtext("vendor"), protocols))
if len(files) != len(entries):
    fail("pnp.xml has %d file entries, the table %d" % (len(files), len(entries)))
for name, _, vendor, _ in files:
    if name not in entries:
        fail("entry %s of pnp.xml is not in the table" % name)
    if vendor not in families:
        fail("entry %s: vendor %s has no phone in families.tsv" % (name, vendor))


# A misspelt placeholder writes nothing without a word, so every name a
# stored template uses must be one the template engine knows.
VOCABULARY = set("""if_gt fi_gt if_parm fi_parm if_button ifn_button fi_button fin_button loop-count lc parameter
password-start password-end loop-start loop-end adrbook-start adrbook-end mac ip-adr sip-udp-port sip-tcp-port
sip-tls-port sip-port http-url https-url http-resource ldap-port tz attribute starcode account mwicallback domain id
webhash password sip-pass web-pass pin admin-user admin-pass admin-pin display-name outbound-proxy parameter1
parameter2 parameter3 lines dialplan buddy presence multicast-adr multicast-port multicast-adrport multicast-size
enum_button language enum global adrbook-first-name adrbook-last-name adrbook-name adrbook-speed
adrbook-number""".split())
for name, _, _, _ in files:
    with open(os.path.join(os.path.dirname(pnp_xml), name), encoding="utf-8") as f:
        template = f.read()
    for inside in re.findall(r"\{([^{}]*)\}", template):
        word = inside.strip().split()[0].lower() if inside.strip() else ""
        if word not in VOCABULARY:
            fail("template %s: unknown placeholder {%s}" % (name, inside[:40]))


def set_mac(mac):
    text = ":".join(mac[i:i + 2] for i in range(0, 12, 2)).lower()
    for args in (["ip", "netns", "exec", ph_ns, "ip", "link", "set", ph_dev, "down"],
                 ["ip", "netns", "exec", ph_ns, "ip", "link", "set", ph_dev, "address", text],
                 ["ip", "netns", "exec", ph_ns, "ip", "link", "set", ph_dev, "up"],
                 ["ip", "netns", "exec", ex_ns, "ip", "neigh", "replace", ph_ip, "lladdr", text, "dev", ex_dev,
                  "nud", "permanent"]):
        r = run(*args)
        if r.returncode != 0:
            fail("%s: %s" % (" ".join(args), r.stderr.decode(errors="replace")))


def http_get(name, agent):
    r = run("ip", "netns", "exec", ph_ns, "curl", "-s", "-o", "-", "-w", "\n%{http_code}", "--max-time", "20",
            "--retry", "5", "--retry-connrefused", "--retry-delay", "1", "-A", agent,
            "http://%s:%s/%s" % (ex_ip, http_port, name), timeout=130)
    body, _, code = r.stdout.rpartition(b"\n")
    return code.decode(errors="replace"), body


def tftp_get(name, path):
    if os.path.exists(path):
        os.unlink(path)
    r = run("ip", "netns", "exec", ph_ns, "tftp", "-m", "octet", ex_ip, tftp_port, "-c", "get", name, path,
            timeout=60)
    text = (r.stdout + r.stderr).decode(errors="replace")
    body = open(path, "rb").read() if os.path.exists(path) else b""
    return text, body


LINE_SYNTAX = {
    "yealink": re.compile(r"^(#.*|[A-Za-z0-9_.]+ = .*)$"),
    "aastra": re.compile(r"^(#.*|[a-z0-9 ]+: .*)$"),
    "cisco": re.compile(r"^(#.*|[a-z0-9_]+: .*)$"),
    "ini": re.compile(r"^(#.*|\[[A-Z0-9_]+\]|[A-Za-z0-9_]+=.*)$"),
    "lines": re.compile(r"^(#.*|\S.*)$"),
}


def check_syntax(label, syntax, text, path):
    if syntax == "xml":
        r = run("xmllint", "--noout", path)
        if r.returncode != 0:
            fail("%s: xmllint: %s" % (label, r.stderr.decode(errors="replace")[:300]))
            return False
        return True
    pattern = LINE_SYNTAX[syntax]
    keys = set()
    section = ""
    for number, line in enumerate(text.splitlines(), 1):
        if not line.strip():
            continue
        if not pattern.match(line):
            fail("%s: line %d is not %s syntax: %r" % (label, number, syntax, line))
            return False
        if line.startswith("#") or syntax == "lines":
            continue
        if syntax == "ini" and line.startswith("["):
            section = line
            continue
        key = section + re.split(r" = |: |=", line, maxsplit=1)[0]
        if key in keys:
            fail("%s: key %s given twice" % (label, key))
            return False
        keys.add(key)
    return True


def check(label, entry, vendor, body, path):
    kind, syntax, zone = entries[entry]
    text = body.decode("utf-8", errors="replace")
    if not text.strip():
        fail("%s: empty" % label)
        return
    good = check_syntax(label, syntax, text, path)
    if "{" in text:
        fail("%s: placeholder left: %s" % (label, text[text.index("{"):][:60]))
        good = False
    secrets = [a[1] for a in accounts] + [a[2] for a in accounts]
    if kind == "phone":
        for number, sip, web in own:
            if not re.search(r"(?<![0-9])%s(?![0-9])" % number, text):
                fail("%s: account %s missing" % (label, number))
                good = False
            if sip not in text:
                fail("%s: the SIP password of %s missing" % (label, number))
                good = False
        secrets = [other[1], other[2]]
    if kind in ("keys", "settings"):
        for number, _, _ in own:
            if not re.search(r"(?<![0-9])%s(?![0-9])" % number, text):
                fail("%s: account %s missing" % (label, number))
                good = False
    if kind in ("phone", "keys", "settings"):
        number = other[0]
        if re.search(r"(?<![0-9])%s(?![0-9])" % number, text):
            fail("%s: names account %s, which is not bound to the phone" % (label, number))
            good = False
    if kind == "keys":
        for key in ('type="blf"', 'type="speed"'):
            if key not in text:
                fail("%s: key %s of the button profile missing" % (label, key))
                good = False
    if kind == "adrbook":
        for item in ("030111222", "030999888", "Adler"):
            if item not in text:
                fail("%s: address-book item %s missing" % (label, item))
                good = False
    for secret in secrets:
        if secret in text:
            fail("%s: holds a password it must not hold" % label)
            good = False
    if kind in ("phone", "shared", "settings") and ex_ip not in text:
        fail("%s: the exchange's address %s missing" % (label, ex_ip))
        good = False
    # The domain's dial plan "eu" in the family's notation (Cisco phones
    # read theirs from a dial-plan file of their own).
    if kind in ("phone", "settings") and vendor != "cisco" and "112|0[1-9]" not in text:
        fail("%s: the domain's dial plan missing" % label)
        good = False
    if zone != "-":
        for notation in zone.split(" && "):
            if notation not in text:
                fail("%s: time-zone notation %r missing" % (label, notation))
                good = False
    if good:
        ok(label)


# The ring tones the exchange sends each family (the first line of
# "ringtones.xml" whose pattern is found in the family's User-Agent): the
# info text of each kind of call must be one the family's files map to a
# ring, for the families whose files map Alert-Info texts.
with open(os.path.join(os.path.dirname(pnp_xml), "ringtones.xml"), encoding="utf-8") as f:
    tones = ET.fromstring(re.sub(r"<!-- vendor vako off -->.*?<!-- vendor vako on -->", "", f.read(), flags=re.S))
RINGING = ("vako", "yealink", "polycom", "tecom", "unidata")


def ring_texts(agent):
    texts = {}
    for tone in tones.findall("tone"):
        if tone.get("name") not in ("internal", "external", "group", "queue"):
            continue
        for line in tone.findall("vendor"):
            if re.search(line.get("ua") or "", agent):
                m = re.search(r"info=([^;>]+)", line.text or "")
                if m:
                    texts[tone.get("name")] = m.group(1)
                break
    return texts


os.makedirs(out_dir, exist_ok=True)
for vendor, (mac, agent) in families.items():
    family_text = ""
    set_mac(mac)
    for entry, pattern, file_vendor, protocols in files:
        if file_vendor != vendor:
            continue
        name = pattern.replace("#" * 12, mac)
        if "#" in name:
            fail("%s: pattern %s holds a # that is not the MAC" % (entry, pattern))
            continue
        fetched = {}
        code, body = http_get(name, agent)
        if "http" in protocols:
            if code != "200":
                fail("%s over HTTP as %s: status %s" % (name, vendor, code))
            else:
                path = os.path.join(out_dir, "http-" + entry)
                open(path, "wb").write(body)
                fetched["HTTP"] = body
                check("%s (%s) over HTTP" % (name, entry), entry, vendor, body, path)
        elif code != "404":
            fail("%s over HTTP, which its entry does not allow: status %s" % (name, code))
        path = os.path.join(out_dir, "tftp-" + entry)
        said, body = tftp_get(name, path)
        if "tftp" in protocols:
            if not body:
                fail("%s over TFTP as %s: nothing (%s)" % (name, vendor, said.strip()))
            else:
                fetched["TFTP"] = body
                check("%s (%s) over TFTP" % (name, entry), entry, vendor, body, path)
        elif body or "not found" not in said.lower():
            fail("%s over TFTP, which its entry does not allow: %r" % (name, said.strip()[:100]))
        if len(fetched) == 2 and fetched["HTTP"] != fetched["TFTP"]:
            fail("%s: HTTP and TFTP gave different files" % name)
        for body in fetched.values():
            family_text += body.decode("utf-8", errors="replace")
    if vendor in RINGING:
        texts = ring_texts(agent)
        if len(texts) < 4:
            fail("ringtones.xml gives %s only the tones %s" % (vendor, sorted(texts)))
        for kind, info in sorted(texts.items()):
            if not re.search(r'(?<![A-Za-z-])%s(?![A-Za-z-])' % re.escape(info), family_text):
                fail("%s: no ring for the %s calls' Alert-Info text %s" % (vendor, kind, info))
        ok("%s maps the Alert-Info texts %s" % (vendor, ", ".join(texts[k] for k in sorted(texts))))

print("%d entries fetched, %d failures" % (len(files), len(failures)))
sys.exit(1 if failures else 0)
