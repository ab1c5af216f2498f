#!/usr/bin/env python3
# The RTP a held party received from a capture: while held (from the 200
# of the sendonly re-INVITE, CSeq 3, to the sendrecv re-INVITE, CSeq 4) it
# must be the exchange's music, audible and not the caller's tone; after
# the resume (from its 200 to the BYE) the caller's tone relayed.
#   held_rtp_check.py CAPTURE CALLER-TONE-FILE HELD-PARTY-MEDIA-PORT
import subprocess, sys
cap, tone_file, port = sys.argv[1], sys.argv[2], sys.argv[3]
tone = open(tone_file, 'rb').read()
tone += tone[:160]   # sipp loops the file

def fields(filt, *names):
    out = subprocess.run(['tshark', '-r', cap, '-d', 'udp.port==%s,rtp' % port, '-Y', filt, '-T', 'fields']
                         + sum([['-e', n] for n in names], []), capture_output=True, text=True).stdout
    return [l.split('\t') for l in out.splitlines() if l.strip()]

def first_time(filt):
    rows = fields(filt, 'frame.time_epoch')
    return float(rows[0][0]) if rows else None

hold_ok = first_time('sip.Status-Code == 200 && sip.CSeq.seq == 3')
resume = first_time('sip.Method == "INVITE" && sip.CSeq.seq == 4')
resume_ok = first_time('sip.Status-Code == 200 && sip.CSeq.seq == 4')
bye = first_time('sip.Method == "BYE"')
if None in (hold_ok, resume, resume_ok, bye):
    print('FAIL: the re-INVITEs, their answers or the BYE are missing from the capture', hold_ok, resume, resume_ok, bye)
    sys.exit(1)
packets = fields('udp.dstport == %s && rtp' % port, 'frame.time_epoch', 'rtp.payload')
held, relayed_after = [], []
for t, payload in ((float(r[0]), bytes.fromhex(r[1].replace(':', '')) if len(r) > 1 else b'') for r in packets):
    if hold_ok + 0.5 <= t < resume:
        held.append(payload)
    elif resume_ok + 0.5 <= t < bye:
        relayed_after.append(payload)
held_tone = sum(1 for p in held if len(p) == 160 and p in tone)
# Sound, not silence: some sample of the packet well away from zero
# (a mu-law byte's magnitude is its complement's low seven bits).
audible = sum(1 for p in held if p and max((~b) & 0x7f for b in p) > 32)
after_tone = sum(1 for p in relayed_after if len(p) == 160 and p in tone)
print('held: %d packets to 202 (%d audible, %d of them the caller tone); after the resume: %d packets (%d the caller tone)'
      % (len(held), audible, held_tone, len(relayed_after), after_tone))
ok = True
if len(held) < 25:
    print('FAIL: 202 received too little RTP from the exchange while held'); ok = False
if audible < len(held) // 2:
    print('FAIL: what 202 received while held is mostly silence, not the music'); ok = False
if held_tone > len(held) // 10:
    print('FAIL: what 202 received while held is the caller tone, not the exchange\'s music'); ok = False
if after_tone < 25:
    print('FAIL: 202 did not receive the caller tone relayed after the resume'); ok = False
sys.exit(0 if ok else 1)
