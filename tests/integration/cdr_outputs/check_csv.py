# Reads a call-record file with Python's csv module and checks that every
# row has the expected number of fields and that the display names given
# appear intact in the From column (field 4). Prints the rows' Call-IDs.
import csv
import sys

path, fields = sys.argv[1], int(sys.argv[2])
names = sys.argv[3:]
rows = list(csv.reader(open(path, newline="", encoding="utf-8", errors="replace")))
if not rows:
    sys.exit("no rows in %s" % path)
bad = [r for r in rows if len(r) != fields]
if bad:
    sys.exit("%d rows without %d fields: %r" % (len(bad), fields, bad[:2]))
froms = [r[3] for r in rows]
for n in names:
    if not any(f.startswith(n) for f in froms):
        sys.exit("display name %r not intact in %r" % (n, froms))
print(len(rows))
