#!/usr/bin/env bash
# Outside checks of the configuration backup, restore and export:
#   - GNU tar and Python's tarfile (which verifies every header checksum)
#     read every backup the exchange writes, member for member;
#   - xmllint finds the export, the settings file and the row files in the
#     backup well formed;
#   - a ustar archive made by GNU tar of a working directory restores;
#   - a ustar archive holding "../evil.xml" (and an absolute name) changes
#     nothing outside the working directory.
# The archives are made and restored through the hooks of admin_tests
# (backup.external_write_artifacts, backup_external.restore_archive); the
# default configuration is applied by the hook of cti_tests, whose loader
# reads it (export_config.external_apply_default_config).
# Usage: tests/integration/backup_test.sh <build-directory>
set -euo pipefail
. "$(dirname "$0")/sip_helpers.sh"

build="$(cd "${1:-build}" && pwd)"
tests="$build/admin_tests"
cti_tests="$build/cti_tests"
for prog in "$tests" "$cti_tests"; do
    [ -x "$prog" ] || { echo "backup_test: $prog not built"; exit 1; }
done
for tool in tar python3 xmllint; do
    command -v "$tool" >/dev/null || { echo "backup_test: $tool missing"; exit 1; }
done

scratch="$(mktemp -d "${TMPDIR:-/tmp}"/tolvard-backup-it.XXXXXX)"
cleanup() { rm -rf "$scratch"; }
trap cleanup EXIT
fail() { echo "backup_test: $*"; exit 1; }

run_hook() {   # run_hook <gtest filter> [program], with the environment prepared by the caller
    timeout 60 "${2:-$tests}" --gtest_filter="$1" >"$scratch/hook.log" 2>&1 || {
        cat "$scratch/hook.log"; fail "hook $1 failed"; }
    grep -q "\[  PASSED  \] 1 test" "$scratch/hook.log" || { cat "$scratch/hook.log"; fail "hook $1 did not run"; }
}

# --- a backup and an export written by the exchange ---------------------------
mkdir "$scratch/out"
TOLVARD_BACKUP_OUT="$scratch/out" run_hook 'backup.external_write_artifacts'
backup="$scratch/out/backup.tar"
[ -s "$backup" ] || fail "no backup written"

tar -tvf "$backup" >"$scratch/tar-list.txt" 2>"$scratch/tar-err.txt" || { cat "$scratch/tar-err.txt"; fail "GNU tar refuses the backup"; }
[ ! -s "$scratch/tar-err.txt" ] || { cat "$scratch/tar-err.txt"; fail "GNU tar warns about the backup"; }
head -1 "$scratch/tar-list.txt" | sip_has ' pbx.xml$' || fail "pbx.xml is not the first member"
grep -q ' recordings/binary.wav$' "$scratch/tar-list.txt" || fail "recordings missing from the backup"
if grep -q 'empty.wav' "$scratch/tar-list.txt"; then fail "an empty file went into the backup"; fi

# Every member read back by Python equals the file it was taken from.
python3 - "$backup" "$scratch/out/work" <<'EOF'
import os, sys, tarfile
archive, work = sys.argv[1], sys.argv[2]
with tarfile.open(archive, "r:") as t:          # raises on a wrong checksum
    members = t.getmembers()
    assert members, "no members"
    for m in members:
        path = os.path.join(work, m.name.rstrip("/"))
        if m.isdir():
            continue   # a table without rows may have no directory yet
        assert m.isfile(), "unexpected member type: " + m.name
        data = t.extractfile(m).read()
        with open(path, "rb") as f:
            assert f.read() == data, "content differs: " + m.name
        assert m.uid == 500 and m.gid == 100 and m.mode & 0o7777 == 0o644, "header fields of " + m.name
print("tarfile: %d members verified" % len(members))
EOF

# The XML the exchange writes is well formed.
xmllint --noout "$scratch/out/export.xml" || fail "export is not well formed"
mkdir "$scratch/extract"
tar -xf "$backup" -C "$scratch/extract"
find "$scratch/extract" -name '*.xml' -print0 | xargs -0 -r xmllint --noout || fail "backup holds malformed XML"

# --- restoring archives made by GNU tar ------------------------------------------
restore() {   # restore <archive> <working directory>
    TOLVARD_RESTORE_ARCHIVE="$1" TOLVARD_RESTORE_DIR="$2" run_hook 'backup_external.restore_archive'
    cat "$2/restore-result.txt"
}

# A ustar archive of a working directory (no empty files, no links, short names).
mkdir -p "$scratch/src/domains" "$scratch/src/recordings" "$scratch/dst"
printf '<?xml version="1.0" encoding="utf-8"?>\r\n<row><name>gnu.example</name></row>' >"$scratch/src/domains/1.xml"
printf '2' >"$scratch/src/domains/index.txt"
printf 'RIFF....WAVE' >"$scratch/src/recordings/name1.wav"
(cd "$scratch/src" && tar --format=ustar -cf "$scratch/gnu.tar" .)
result="$(restore "$scratch/gnu.tar" "$scratch/dst")"
[ "$result" = restored ] || fail "GNU tar archive not restored: $result"
cmp -s "$scratch/src/domains/1.xml" "$scratch/dst/domains/1.xml" || fail "row file differs after restore"
cmp -s "$scratch/src/recordings/name1.wav" "$scratch/dst/recordings/name1.wav" || fail "recording differs after restore"

# A hostile ustar archive: names that leave the working directory.
mkdir -p "$scratch/jail/work" "$scratch/jail/outside"
echo "must stay" >"$scratch/jail/outside/keep.txt"
echo "must stay" >"$scratch/jail/work/keep.txt"
python3 - "$scratch/evil.tar" "$scratch/jail" <<'EOF'
import io, sys, tarfile
out, jail = sys.argv[1], sys.argv[2]
def add(t, name, data=b"<evil/>", kind=tarfile.REGTYPE):
    i = tarfile.TarInfo(name)
    i.type = kind
    i.size = len(data) if kind == tarfile.REGTYPE else 0
    t.addfile(i, io.BytesIO(data) if kind == tarfile.REGTYPE else None)
with tarfile.open(out, "w", format=tarfile.USTAR_FORMAT) as t:
    add(t, "../evil.xml")
    add(t, "../outside/keep.txt", b"overwritten")
    add(t, jail + "/outside/abs.xml")
    add(t, "recordings/../../evil2.xml")
    add(t, "./", kind=tarfile.DIRTYPE)
    add(t, "..", kind=tarfile.DIRTYPE)
    add(t, "domains/1.xml", b"<row><name>inside</name></row>")
EOF
before="$(cd "$scratch/jail" && find . -path ./work -prune -o -type f -print0 | xargs -0 sha256sum | sort)"
result="$(restore "$scratch/evil.tar" "$scratch/jail/work")"
[ "$result" = restored ] || fail "hostile archive: the safe member was not restored ($result)"
after="$(cd "$scratch/jail" && find . -path ./work -prune -o -type f -print0 | xargs -0 sha256sum | sort)"
[ "$before" = "$after" ] || fail "a file outside the working directory changed"
[ ! -e "$scratch/evil.xml" ] && [ ! -e "$scratch/jail/evil.xml" ] && [ ! -e "$scratch/jail/evil2.xml" ] \
    || fail "a member was written outside the working directory"
[ "$(cat "$scratch/jail/work/keep.txt")" = "must stay" ] || fail "the working directory was emptied"
grep -q inside "$scratch/jail/work/domains/1.xml" || fail "the safe member is missing"

# --- the first-start default configuration -------------------------------------
src_dir="$(cd "$(dirname "$0")/../.." && pwd)"
default="$scratch/newdir/default.xml"
"$src_dir/tools/make_default_config.sh" "$default" >"$scratch/default-report.txt"
[ "$(stat -c %a "$default")" = 600 ] || fail "default configuration is not private"
head -c 5 "$default" | sip_has '^<?xml' || fail "default configuration does not begin with <?xml"
xmllint --noout "$default" || fail "default configuration is not well formed"
TOLVARD_DEFAULT_CONFIG="$default" run_hook 'export_config.external_apply_default_config' "$cti_tests"
admin_pass="$(sed -n 's/^Administrator login: admin \/ //p' "$scratch/default-report.txt")"
[ -n "$admin_pass" ] || fail "no administrator password printed"
grep -qx "admin $(printf '%s' "$admin_pass" | md5sum | cut -d' ' -f1)" "$default.check" \
    || fail "the printed administrator password is not the configured one"
for ext in 40 41 42 43; do
    line="$(grep "^Extension $ext@localhost: " "$scratch/default-report.txt")" || fail "extension $ext not printed"
    sip="$(sed -n 's/.*SIP password \([A-Za-z0-9]*\),.*/\1/p' <<<"$line")"
    web="$(sed -n 's/.*web password \([A-Za-z0-9]*\),.*/\1/p' <<<"$line")"
    grep -qx "$ext $sip $web" "$default.check" || fail "printed passwords of $ext differ from the configuration"
done
# A second run leaves the file and its passwords alone.
sum="$(sha256sum <"$default")"
"$src_dir/tools/make_default_config.sh" "$default" | sip_has "left as it is" || fail "second run did not leave the file"
[ "$sum" = "$(sha256sum <"$default")" ] || fail "second run changed the default configuration"

echo "backup_test: ok"
