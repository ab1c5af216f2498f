#!/usr/bin/env python3
"""After the caller's refused or unanswered offer (its 488), until its BYE:
the callee receives the caller's stream, and the caller receives its own
tone back (the callee echoes it), both relayed by the exchange; the callee
gets no BYE before the caller's.

Usage: media_check.py PCAP TONE CALLER_SIP CALLEE_SIP CALLER_MEDIA CALLEE_MEDIA
"""
import subprocess
import sys

cap, tone_file, a_sip, b_sip, a_media, b_media = sys.argv[1:7]
tone = open(tone_file, 'rb').read()
tone += tone[:160]
out = subprocess.run(['tshark', '-r', cap, '-d', 'udp.port==%s,rtp' % a_media, '-d', 'udp.port==%s,rtp' % b_media,
                      '-Y', 'sip || rtp', '-T', 'fields', '-E', 'separator=\t', '-e', 'frame.number',
                      '-e', 'udp.srcport', '-e', 'udp.dstport', '-e', 'sip.Method', '-e', 'sip.Status-Code',
                      '-e', 'sip.CSeq.method', '-e', 'rtp.payload'],
                     capture_output=True, text=True).stdout
rows = [l.split('\t') for l in out.splitlines()]
rows = [r + [''] * (7 - len(r)) for r in rows]


def first(pred):
    for r in rows:
        if pred(r):
            return int(r[0])
    return None


refused = first(lambda r: r[2] == a_sip and r[4] == '488' and r[5] == 'INVITE')
bye_a = first(lambda r: r[1] == a_sip and r[3] == 'BYE')
bye_b = first(lambda r: r[2] == b_sip and r[3] == 'BYE')
print('frames: 488 to the caller %s, caller BYE %s, BYE to the callee %s' % (refused, bye_a, bye_b))
if refused is None or bye_a is None or bye_b is None:
    print('FAIL: the 488, a BYE or the BYE to the callee is missing from the capture')
    sys.exit(1)
ok = True
if bye_b < bye_a:
    print('FAIL: the exchange hung up the callee before the caller did')
    ok = False
between = [r for r in rows if refused < int(r[0]) < bye_a and r[6]]
to_b = sum(1 for r in between if r[2] == b_media)
to_a = 0
for r in between:
    if r[2] != a_media:
        continue
    payload = bytes.fromhex(r[6].replace(':', ''))
    if len(payload) == 160 and payload in tone:
        to_a += 1
print('after the refusal: %d RTP packets to the callee, %d packets of the caller\'s own tone back to it' % (to_b, to_a))
if to_b < 50 or to_a < 50:
    print('FAIL: media did not go on both ways')
    ok = False
sys.exit(0 if ok else 1)
