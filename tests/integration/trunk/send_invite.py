#!/usr/bin/env python3
"""Sends one INVITE datagram: send_invite.py SOURCE-ADDRESS PORT REQUEST-URI CALL-ID"""
import socket
import sys

source, port, uri, call_id = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sock.bind((source, 0))
local_port = sock.getsockname()[1]
text = (
    "INVITE %s SIP/2.0\r\n"
    "Via: SIP/2.0/UDP %s:%d;branch=z9hG4bK-%s\r\n"
    "From: <sip:+4930555@carrier.test>;tag=%s\r\n"
    "To: <%s>\r\n"
    "Call-ID: %s\r\n"
    "CSeq: 1 INVITE\r\n"
    "Contact: <sip:+4930555@%s:%d>\r\n"
    "Max-Forwards: 70\r\n"
    "Content-Length: 0\r\n\r\n"
) % (uri, source, local_port, call_id, call_id, uri, call_id, source, local_port)
sock.sendto(text.encode(), ("127.0.0.1", port))
