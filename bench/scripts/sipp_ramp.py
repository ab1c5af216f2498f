#!/usr/bin/env python3
# A call-rate ramp: runs the sipp command given after "--" (which must log
# its statistics every second to STAT_FILE: -trace_stat -fd 1 -stf FILE,
# and ramp its rate with -rate_increase / -rate_max), watches the
# statistics and ends sipp at its first failed call, or at the time limit.
# Prints "ceiling offered_at_end failed_at_end seconds sipp_cpu": the
# ceiling is the best three-second mean of calls completed a second before
# the first failure; sipp_cpu is the CPU sipp used during the ramp, in per
# cent of one core (at 100 sipp itself is the limit).
#   sipp_ramp.py STAT_FILE TIME_LIMIT -- sipp ...
import csv, os, signal, subprocess, sys, time

stat, limit = sys.argv[1], float(sys.argv[2])
cmd = sys.argv[sys.argv.index("--") + 1:]
try:
    os.unlink(stat)
except FileNotFoundError:
    pass
proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def rows():
    try:
        with open(stat) as f:
            data = list(csv.reader(f, delimiter=";"))
    except FileNotFoundError:
        return []
    if len(data) < 2:
        return []
    head = data[0]
    out = []
    for r in data[1:]:
        if len(r) < len(head):
            continue
        d = dict(zip(head, r))
        try:
            out.append({"ok": int(d["SuccessfulCall(P)"]), "failed": int(d["FailedCall(C)"]),
                        "rate": float(d["TargetRate"]) if "TargetRate" in d else 0.0,
                        "offered": int(d["OutgoingCall(P)"])})
        except (KeyError, ValueError):
            pass
    return out


def cpu_ticks():
    # "ip netns exec" execs sipp, so the child's process is sipp's.
    try:
        with open("/proc/%d/stat" % proc.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])
    except (OSError, IndexError, ValueError):
        return None


start = time.time()
ticks0 = cpu_ticks()
ticks1, ticks_at = ticks0, start
while proc.poll() is None and time.time() - start < limit:
    t = cpu_ticks()
    if t is not None:
        ticks1, ticks_at = t, time.time()
    r = rows()
    if r and r[-1]["failed"] > 0:
        break
    time.sleep(0.25)
if proc.poll() is None:
    proc.send_signal(signal.SIGUSR1)   # sipp ends at once and writes its last statistics
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
seconds = time.time() - start
r = rows()
good = []
for x in r:
    if x["failed"] > 0:
        break
    good.append(x["ok"])
best = 0.0
for i in range(len(good)):
    window = good[max(0, i - 2):i + 1]
    if len(window) == 3:
        best = max(best, sum(window) / 3.0)
if best == 0.0 and good:
    best = max(good)
last = r[-1] if r else {"rate": 0.0, "failed": 0}
offered = max((x["offered"] for x in r), default=0)
cpu = 0.0
if ticks0 is not None and ticks1 is not None and ticks_at > start:
    cpu = 100.0 * (ticks1 - ticks0) / os.sysconf("SC_CLK_TCK") / (ticks_at - start)
print("%.0f %.0f %d %.1f %.0f" % (best, offered, last["failed"], seconds, cpu))
