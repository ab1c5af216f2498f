#!/usr/bin/env bash
# Installs what is needed, builds the exchange and starts it in the
# foreground on a working directory (default: ./pbx-data).
#   ./run.sh [working-directory] [extra tolvard options]
set -euo pipefail
cd "$(dirname "$0")"
. ./scripts_common.sh
ensure_packages $BUILD_PACKAGES
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVARD_TESTS=OFF >/dev/null
cmake --build build -j "$(jobs)"
# The working directory, unless the first argument is already an option.
DIR=pbx-data
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then
    DIR="$1"
    shift
fi
# "--user-ports" is run.sh's own: every port above 1024, for a start as an
# ordinary user (tools/user_ports.sh). The other options go to tolvard.
ARGS=()
USER_PORTS=0
for a in "$@"; do
    if [ "$a" = --user-ports ]; then USER_PORTS=1; else ARGS+=("$a"); fi
done
mkdir -p "$DIR"
# A new working directory gets a first configuration: the domain
# "localhost" with extensions 40 to 43 whose passwords are generated now and
# printed once (they are also in the file, readable by its owner only).
if [ ! -e "$DIR/pbx.xml" ] && [ ! -e "$DIR/default.xml" ]; then
    tools/make_default_config.sh "$DIR/default.xml"
fi
if [ "$USER_PORTS" = 1 ]; then
    read -r -a MOVED <<<"$(tools/user_ports.sh "$DIR")"
    ARGS=("${MOVED[@]}" ${ARGS[@]+"${ARGS[@]}"})
fi
DEFAULT=()
[ -e "$DIR/default.xml" ] && DEFAULT=(--default default.xml)

# Where to go next: the web address and login, phones, voicemail.
tools/first_steps.sh "$DIR" ${ARGS[@]+"${ARGS[@]}"}
echo "Stop it with Ctrl-C (or: kill \$(cat $DIR/tolvard.pid))."
# The prompts, tones and music the build made (build/audio) are copied into
# the working directory's "audio_en", "audio_de" and "audio_moh" at each
# start; a file already there (a recording of your own) is never replaced.
exec build/tolvard --no-daemon --dir "$DIR" --pidfile tolvard.pid --prompts "$PWD/build/audio" ${DEFAULT[@]+"${DEFAULT[@]}"} ${ARGS[@]+"${ARGS[@]}"}
