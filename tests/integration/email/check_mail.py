#!/usr/bin/python3
"""Checks one received mail: check_mail.py EML SUBJECT [--wav WAV] [--body TEXT]
Or finds one: check_mail.py --find DIR SUBJECT prints the first DIR/*.eml
whose decoded subject is SUBJECT (nothing when there is none).

The subject must decode to SUBJECT (a trailing "*": begin with it) and every line must end with CR LF.
With --wav, the mail must carry exactly one audio/wav attachment
byte-equal to that file (written to EML.wav for soxi). With --body, the
content must hold TEXT (backslash escapes allowed) as sent; without it no
line may be a lone ".". Prints what it found.
"""
import email
import email.policy
import sys

if sys.argv[1] == "--find":
    import glob
    for f in sorted(glob.glob(sys.argv[2] + "/*.eml")):
        m = email.message_from_bytes(open(f, "rb").read(), policy=email.policy.default)
        if str(m["subject"]) == sys.argv[3]:
            print(f)
            break
    sys.exit(0)

args = sys.argv[3:]
wav_file = body_text = None
while args:
    if args[0] == "--wav":
        wav_file = args[1]
    elif args[0] == "--body":
        body_text = args[1].encode().decode("unicode_escape").encode("latin-1")
    args = args[2:]
raw = open(sys.argv[1], "rb").read()
msg = email.message_from_bytes(raw, policy=email.policy.default)
errors = []
want = sys.argv[2]
subject = str(msg["subject"])
if (subject[:len(want) - 1] != want[:-1]) if want.endswith("*") else (subject != want):
    errors.append("subject %r, expected %r" % (str(msg["subject"]), sys.argv[2]))
if body_text is not None:
    if body_text not in raw:
        errors.append("the body does not hold %r" % body_text)
elif b"\n.\r\n" in raw or raw.startswith(b".\r\n"):
    errors.append("a lone '.' line")
if raw.replace(b"\r\n", b"").find(b"\n") >= 0:
    errors.append("a line end without CR")
if wav_file is not None:
    wav = open(wav_file, "rb").read()
    parts = [p for p in msg.walk() if p.get_content_type() == "audio/wav"]
    if len(parts) != 1:
        errors.append("%d audio/wav parts" % len(parts))
    elif parts[0].get_payload(decode=True) != wav:
        errors.append("the attachment differs from the recording (%d vs %d bytes)"
                      % (len(parts[0].get_payload(decode=True) or b""), len(wav)))
    else:
        open(sys.argv[1] + ".wav", "wb").write(parts[0].get_payload(decode=True))
if errors:
    print("; ".join(errors))
    sys.exit(1)
print("ok")
