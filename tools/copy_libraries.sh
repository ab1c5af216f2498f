#!/bin/bash
# Copies the script libraries of the web attendant console (and the
# monitoring console's copy of Prototype) from their installed Debian
# packages into OUT_DIR under their stored names, next to the images of
# tools/make_images.sh. Run by the build; the copies are never
# committed. A missing package stops the build: a console without its
# library would only fail in the browser.
#
#   tools/copy_libraries.sh OUT_DIR
set -euo pipefail

OUT="${1:?usage: copy_libraries.sh OUT_DIR}"
copy() {   # installed-file stored-name package
    [ -s "$1" ] || { echo "copy_libraries.sh: $1 is missing (Debian package $3)" >&2; exit 1; }
    mkdir -p "$OUT/$(dirname "$2")"
    cp "$1" "$OUT/$2.tmp"
    mv "$OUT/$2.tmp" "$OUT/$2"
}
copy /usr/share/javascript/jquery/jquery.js wac/js/library/jquery.js libjs-jquery
copy /usr/share/javascript/prototype/prototype.js wac/js/library/prototype.js libjs-prototype
# The monitoring console's stored name for the same Prototype framework.
copy /usr/share/javascript/prototype/prototype.js monitor/monitor_prototype.js libjs-prototype
