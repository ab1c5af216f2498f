#!/usr/bin/env python3
# The users of the registration benchmarks, the same for tolvard and
# Kamailio: FIRST .. FIRST+COUNT-1 on "localhost", the password of user n is
# "pw" followed by n. Writes sipp's injection file and tolvard's first
# configuration (default.xml in the given working directory).
#   make_users.py USERS_CSV TOLVARD_DIR FIRST COUNT
import os, sys
csv, tdir, first, count = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
os.makedirs(tdir, exist_ok=True)
with open(csv, "w") as f:
    f.write("SEQUENTIAL\n")
    for n in range(first, first + count):
        f.write("%d;[authentication username=%d password=pw%d];localhost\n" % (n, n, n))
def col(name, value):
    return '<Column name="%s">%s</Column>' % (name, value)
parts = ['<?xml version="1.0" standalone="yes"?>\r\n<Config>',
         '<SetSetting name="version">2.0.4</SetSetting>',
         '<DeleteTable table="domains"/><DeleteTable table="domain_alias"/>',
         '<DeleteTable table="users"/><DeleteTable table="user_alias"/><DeleteTable table="extensions"/>',
         '<SetEntry table="domains" row="1">%s</SetEntry>' % col("name", "localhost"),
         '<SetEntry table="domain_alias" row="1">%s%s</SetEntry>' % (col("domain", 1), col("name", "localhost"))]
for i in range(count):
    row, n = i + 1, first + i
    parts.append('<SetEntry table="extensions" row="%d">%s</SetEntry>' % (row, col("password", "pw%d" % n)))
    parts.append('<SetEntry table="user_alias" row="%d">%s%s%s</SetEntry>'
                 % (row, col("user", row), col("domain", 1), col("name", n)))
    parts.append('<SetEntry table="users" row="%d">%s%s%s%s</SetEntry>'
                 % (row, col("alias", row), col("domain", 1), col("type", "extensions"), col("id", row)))
parts.append("</Config>")
with open(os.path.join(tdir, "default.xml"), "w") as f:
    f.write("".join(parts))
