#!/usr/bin/python3
"""SMTP peer of the e-mail test: aiosmtpd on loopback.

Every mail it takes is written to OUTDIR/<n>.eml (the content as received,
dots already removed by the server) with OUTDIR/<n>.json beside it
(envelope sender, recipients, the AUTH mechanism and login used).

  smtp_peer.py PORT OUTDIR [--auth plain|login USER PASSWORD]
                           [--starttls-454 CERT KEY] [--starttls CERT KEY]
                           [--mail-421 N] [--rcpt-550] [--drop-data N]
                           [--auth-refuse]

--starttls offers STARTTLS with Python's default server context (TLS 1.2
and later), which refuses a TLS 1.0 client. --mail-421 answers the first N
MAIL commands with 421, --rcpt-550 every RCPT with 550, --drop-data closes
the connection without an answer after the first N messages' text.
--auth-refuse (with --auth, so that AUTH is offered) answers every AUTH
with 535 at once.
"""
import asyncio
import json
import os
import ssl
import sys
import time

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP, AuthResult


def main():
    port = int(sys.argv[1])
    outdir = sys.argv[2]
    args = sys.argv[3:]
    auth = None
    tls_context = None
    refuse_starttls = False
    mail_421 = [0]
    rcpt_550 = False
    drop_data = [0]
    auth_refuse = False
    while args:
        if args[0] == "--auth":
            auth = (args[1].upper(), args[2], args[3])
            args = args[4:]
        elif args[0] in ("--starttls-454", "--starttls"):
            refuse_starttls = args[0] == "--starttls-454"
            tls_context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            tls_context.load_cert_chain(args[1], args[2])
            args = args[3:]
        elif args[0] == "--mail-421":
            mail_421[0] = int(args[1])
            args = args[2:]
        elif args[0] == "--rcpt-550":
            rcpt_550 = True
            args = args[1:]
        elif args[0] == "--auth-refuse":
            auth_refuse = True
            args = args[1:]
        elif args[0] == "--drop-data":
            drop_data[0] = int(args[1])
            args = args[2:]
        else:
            sys.exit("unknown option " + args[0])

    count = [0]

    class Handler:
        async def handle_MAIL(self, server, session, envelope, address, mail_options):
            if mail_421[0] > 0:
                mail_421[0] -= 1
                return "421 4.3.2 Service not available, try later"
            envelope.mail_from = address
            return "250 OK"

        async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
            if rcpt_550:
                return "550 5.1.1 No such user here"
            envelope.rcpt_tos.append(address)
            return "250 OK"

        async def handle_DATA(self, server, session, envelope):
            if drop_data[0] > 0:
                drop_data[0] -= 1
                server.transport.close()
                return "250 OK"
            count[0] += 1
            base = os.path.join(outdir, str(count[0]))
            with open(base + ".eml.tmp", "wb") as f:
                f.write(envelope.original_content or envelope.content)
            meta = {
                "time": time.time(),
                "mail_from": envelope.mail_from,
                "rcpt_tos": envelope.rcpt_tos,
                "auth": getattr(session, "peer_auth_mechanism", None),
                "login": getattr(session, "peer_login", None),
            }
            with open(base + ".json", "w") as f:
                json.dump(meta, f)
            os.rename(base + ".eml.tmp", base + ".eml")
            return "250 OK"

    def authenticator(server, session, envelope, mechanism, auth_data):
        session.peer_auth_mechanism = mechanism
        session.peer_login = auth_data.login.decode()
        ok = (auth is not None and auth_data.login.decode() == auth[1]
              and auth_data.password.decode() == auth[2])
        return AuthResult(success=ok)

    class Peer(SMTP):
        async def smtp_AUTH(self, arg):
            if not auth_refuse:
                return await super().smtp_AUTH(arg)
            await self.push("535 5.7.8 Authentication credentials invalid")

        async def smtp_STARTTLS(self, arg):
            if not refuse_starttls:
                return await super().smtp_STARTTLS(arg)
            # Advertised, then refused for now: the client must try later.
            await self.push("454 4.7.0 TLS not available due to temporary reason")

    kwargs = {}
    if auth is not None:
        kwargs["authenticator"] = authenticator
        kwargs["auth_require_tls"] = False
        kwargs["auth_exclude_mechanism"] = ["PLAIN"] if auth[0] == "LOGIN" else []
    if tls_context is not None:
        kwargs["tls_context"] = tls_context
        kwargs["require_starttls"] = False

    class PeerController(Controller):
        def factory(self):
            return Peer(self.handler, **self.SMTP_kwargs)

    controller = PeerController(Handler(), hostname="127.0.0.1", port=port, **kwargs)
    controller.start()
    print("ready", flush=True)
    try:
        while True:
            time.sleep(1)
    finally:
        controller.stop()


if __name__ == "__main__":
    main()
