#!/usr/bin/env python3
"""Checks the SRTCP of one call between a phone and the exchange, read
from a capture, with the SDES keys both sides sent (RFC 3711: AES-CM key
derivation, AES-CM encryption, 80-bit HMAC-SHA1 tag, no MKI).

  srtcp_check.py DATAGRAMS PHONE_RTCP_PORT PHONE_KEY EXCHANGE_RTCP_PORT EXCHANGE_KEY

DATAGRAMS holds "source-port destination-port payload-hex" lines. The
keys are the inline Base64 texts of the crypto lines (30 bytes: key and
salt). Passes when each side sent at least two SRTCP compounds with an SR
first whose tags verify and whose E flag is set, when everything the
exchange sent is such SRTCP (a compound of a BYE alone is named), and when
an SR of the exchange carries a report block about the phone's SSRC whose
LSR is the middle of the NTP time of one of the phone's SRs: the exchange
took the phone's SRTCP, tag checked and decrypted. What the phone sends in
the clear (baresip's APP keep-alive before SRTP starts, its BYE after SRTP
ends) is listed, not counted.
"""
import base64
import hashlib
import hmac
import struct
import sys

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes


def aes_ctr(key, iv, data):
    c = Cipher(algorithms.AES(key), modes.CTR(iv)).encryptor()
    return c.update(data) + c.finalize()


def derive(master_key, master_salt, label, length):
    x = int.from_bytes(master_salt, "big") ^ (label << 48)
    return aes_ctr(master_key, (x << 16).to_bytes(16, "big"), bytes(length))


class srtcp_keys:
    def __init__(self, inline):
        raw = base64.b64decode(inline)
        if len(raw) != 30:
            raise ValueError("key of %d bytes" % len(raw))
        self.enc = derive(raw[:16], raw[16:], 3, 16)
        self.auth = derive(raw[:16], raw[16:], 4, 20)
        self.salt = derive(raw[:16], raw[16:], 5, 14)

    def open(self, packet):
        """The decrypted compound, or a text saying why not."""
        if len(packet) < 8 + 4 + 10:
            return "short"
        body, tag = packet[:-10], packet[-10:]
        if hmac.new(self.auth, body, hashlib.sha1).digest()[:10] != tag:
            return "wrong tag"
        e_index = struct.unpack("!I", body[-4:])[0]
        if not e_index & 0x80000000:
            return "E flag not set"
        index = e_index & 0x7fffffff
        ssrc = struct.unpack("!I", body[4:8])[0]
        iv = (int.from_bytes(self.salt, "big") << 16) ^ (ssrc << 64) ^ (index << 16)
        return body[:8] + aes_ctr(self.enc, iv.to_bytes(16, "big"), body[8:-4])


def plain_rtcp(packet):
    """True when the packet's RTCP lengths add up to its own length."""
    at = 0
    while at + 4 <= len(packet):
        if packet[at] >> 6 != 2:
            return False
        at += (struct.unpack("!H", packet[at + 2:at + 4])[0] + 1) * 4
    return at == len(packet) and at > 0


def parts(compound):
    at = 0
    while at + 4 <= len(compound):
        length = (struct.unpack("!H", compound[at + 2:at + 4])[0] + 1) * 4
        yield compound[at:at + length]
        at += length


def main():
    lines = [l.split() for l in open(sys.argv[1]) if len(l.split()) == 3]
    phone_port, phone_key = sys.argv[2], srtcp_keys(sys.argv[3])
    pbx_port, pbx_key = sys.argv[4], srtcp_keys(sys.argv[5])
    ok = True
    ntp_middles = set()
    phone_ssrc = None
    lsrs = []
    for name, src, dst, keys in (("phone", phone_port, pbx_port, phone_key), ("exchange", pbx_port, phone_port, pbx_key)):
        good = 0
        for s, d, payload in lines:
            if s != src or d != dst:
                continue
            packet = bytes.fromhex(payload.replace(":", ""))
            compound = keys.open(packet)
            if isinstance(compound, str):
                if name == "phone" and plain_rtcp(packet):
                    print("%s: RTCP in the clear, packet type %d (not counted)" % (name, packet[1]))
                else:
                    print("%s: SRTCP packet refused: %s" % (name, compound))
                    ok = False
                continue
            if compound[1] != 200:
                print("%s: SRTCP compound of packet type %d first%s" % (name, compound[1], " (not counted)"))
                if name == "exchange" and compound[1] != 203:
                    ok = False
                continue
            for p in parts(compound):
                pt = p[1]
                if pt != 200 or len(p) < 28:
                    continue
                ssrc, msw, lsw = struct.unpack("!III", p[4:16])
                if name == "phone":
                    phone_ssrc = ssrc
                    ntp_middles.add(((msw & 0xffff) << 16) | (lsw >> 16))
                else:
                    for b in range(p[0] & 0x1f):
                        block = p[28 + 24 * b:52 + 24 * b]
                        if len(block) == 24:
                            about, lsr = struct.unpack("!I", block[:4])[0], struct.unpack("!I", block[16:20])[0]
                            lsrs.append((about, lsr))
            good += 1
        print("%s: %d SRTCP compounds with an SR first and a good tag" % (name, good))
        if good < 2:
            ok = False
    matched = [lsr for about, lsr in lsrs if about == phone_ssrc and lsr in ntp_middles]
    print("exchange: %d report blocks, %d about the phone with the LSR of one of its SRs" % (len(lsrs), len(matched)))
    if not matched:
        ok = False
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
