# An SMTP server (aiosmtpd) on a loopback port for at most the given
# seconds: every message it accepts is stored once per recipient as
# DIR/<n>-<recipient>.eml.
import os
import sys
import time

from aiosmtpd.controller import Controller

port, out, seconds = int(sys.argv[1]), sys.argv[2], float(sys.argv[3])
os.makedirs(out, exist_ok=True)
count = 0


class Store:
    async def handle_DATA(self, server, session, envelope):
        global count
        for rcpt in envelope.rcpt_tos:
            count += 1
            with open(os.path.join(out, "%03d-%s.eml" % (count, rcpt)), "wb") as f:
                f.write(envelope.original_content or envelope.content)
        return "250 OK"


controller = Controller(Store(), hostname="127.0.0.1", port=port)
controller.start()
open(os.path.join(out, ".ready"), "w").close()
time.sleep(seconds)
controller.stop()
