#!/usr/bin/env bash
# Installs what the tests need, builds and runs every test. Stages:
#   1. the include direction of the libraries (tools/check_layers.sh);
#   2. one clang build with AddressSanitizer + UBSan and the system
#      allocator (build-asan): tolvard, every unit test program, the test
#      tools and the libFuzzer targets;
#   3. every unit test under ASan+UBSan (ctest -L unit);
#   4. the fuzz targets, FUZZ_TOTAL_SECONDS (default 120) shared among them,
#      one per core at a time;
#   5. a gcc build of tolvard as run.sh builds it (build-gcc), warnings as
#      errors;
#   6. a ThreadSanitizer build (build-tsan) of tolvard and the thread
#      tests; those tests (ctest -L threads), then tolvard under mixed load
#      (tests/integration/tsan_mixed_test.sh, against this build only);
#   7. the other black-box scripts tests/integration/*_test.sh against the
#      ASan tolvard, side by side (each in its own network namespace).
# A stage that selects no test fails. The last line counts every unit test,
# fuzz target and script: "N passed, N failed, N skipped"; the exit status
# is 1 when anything failed. A skip is only a machine fact (no IPv6), said
# by the test; a script reports one with exit status 77.
# FAST=1 runs stages 1 to 3 only. The black-box scripts' waits share one
# bound, scaled by TV_SLOW (tests/integration/lib.sh). At the end each
# stage's wall time is listed.
set -uo pipefail
cd "$(dirname "$0")"
# The Debian packages' programs first, as tests/integration/lib.sh has them.
export PATH="/usr/sbin:/usr/bin:/sbin:/bin${PATH:+:$PATH}"
. ./scripts_common.sh
set +e
ensure_packages $BUILD_PACKAGES $TEST_PACKAGES || { echo "package installation failed"; exit 1; }
J=$(jobs)
# A compiler cache, when one is installed, serves a file compiled before
# with the same flags (a rerun, or a CI machine that keeps its cache
# between runs); TOLVARD_CCACHE=0 builds without.
if [ "${TOLVARD_CCACHE:-1}" != 0 ] && command -v ccache >/dev/null && [ -z "${CMAKE_CXX_COMPILER_LAUNCHER:-}" ]; then
    export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
    # The test programs' precompiled headers are cached only with these.
    export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}
    # Paths below the checkout count as relative, so another clone of the
    # same sources finds the library files cached.
    export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
fi
# The tests' scratch folders (the unit tests' and the black-box scripts'
# working directories, with every file the exchange writes and syncs) go
# to a memory file system when the machine has one with room: a synced
# write cost about 9 ms on a loaded virtual disk and next to nothing there,
# and the configuration tests alone spent half their time in it. A small or
# "noexec" /dev/shm (a container's 64 MB) leaves them in /tmp.
scratch_base=/tmp
shm_free=$(df -Pk /dev/shm 2>/dev/null | awk 'NR == 2 { print $4 }')
if [ -d /dev/shm ] && [ -w /dev/shm ] && [ "${shm_free:-0}" -ge $((2 * 1024 * 1024)) ] &&
    ! awk '$2 == "/dev/shm" && $4 ~ /(^|,)noexec(,|$)/ { found = 1 } END { exit !found }' /proc/mounts; then
    scratch_base=/dev/shm
fi
TMPDIR=$(mktemp -d "$scratch_base/tolvard-tests.XXXXXX") || { echo "no scratch folder in $scratch_base"; exit 1; }
# Scripts that run a program as nobody (newcomer_test) pass through it.
chmod 711 "$TMPDIR"
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT
echo "scratch folders below $TMPDIR"
FUZZ_TOTAL_SECONDS=${FUZZ_TOTAL_SECONDS:-120}
passed=0 failed=0 skipped=0
failures=()
start=$(date +%s)
stage_names=() stage_starts=()
stage() {
    echo "== $* ($(( $(date +%s) - start ))s)"
    stage_names+=("$*"); stage_starts+=("$(date +%s)")
}
# A failure's reason (its first verdict lines) is repeated in the summary at
# the very end, which is the part of a long CI log that is always shown.
result() {   # name status(0 pass, 77 skip, other fail) [reason]
    case "$2" in
        0) passed=$((passed + 1)) ;;
        77) skipped=$((skipped + 1)); echo "SKIPPED: $1" ;;
        *) failed=$((failed + 1)); failures+=("$1${3:+ -- $3}"); echo "FAILED: $1" ;;
    esac
}
finish() {
    stage "done"
    local i
    echo "stage times:"
    for ((i = 0; i + 1 < ${#stage_names[@]}; i++)); do
        printf '  %5ds  %s\n' $(( stage_starts[i + 1] - stage_starts[i] )) "${stage_names[i]}"
    done
    [ ${#failures[@]} -gt 0 ] && printf 'failed: %s\n' "${failures[@]}"
    echo "$passed passed, $failed failed, $skipped skipped"
    [ "$failed" -eq 0 ]
    exit $?
}
# Runs ctest in build dir $1 with the further arguments; adds its counts to
# the totals. Each ctest test is a share of a test program that runs every
# test in a process of its own and writes a line per test into
# unit-reports/ (tests/common/test_main.cpp): those lines are counted. A
# share that failed without a failed test (it crashed or ran out of time)
# counts as a failure of its own. A run that selects nothing fails.
run_ctest() {   # dir parallel-jobs ctest-arguments...
    local dir="$1" jobs="$2"; shift 2
    local report="$PWD/$dir/ctest-report.xml"
    rm -f "$report" "$dir"/unit-reports/*.txt
    (cd "$dir" && ctest -j "$jobs" --no-tests=error --output-on-failure --timeout 3000 \
        --output-junit "$report" "$@")
    local rc=$?
    local counts
    counts=$(python3 - "$report" "$dir/unit-reports" <<'PY'
import os, sys, xml.etree.ElementTree as ET
p = f = s = 0
names = []
shares_failed = []
try:
    for c in ET.parse(sys.argv[1]).getroot().iter("testcase"):
        if c.get("status", "") not in ("run", "notrun", "disabled"):
            shares_failed.append(c.get("name", "?"))
except Exception:
    shares_failed.append("(no ctest report)")
reports = sys.argv[2]
failed_in = set()
for r in sorted(os.listdir(reports)) if os.path.isdir(reports) else []:
    for line in open(os.path.join(reports, r), errors="replace"):
        parts = line.rstrip("\n").split("\t")
        if len(parts) < 2: continue
        if parts[0] == "passed": p += 1
        elif parts[0] == "skipped": s += 1
        else:
            f += 1; names.append(parts[1]); failed_in.add(r[:-len(".txt")])
# A failed share whose report names no failed test.
silent = [n for n in shares_failed if n not in failed_in]
print(p, f, s, " ".join(names[:10]), "|", " ".join(silent[:10]))
PY
)
    local names silent
    read -r p f s names <<<"$counts"
    silent=${names#*|}; names=${names%%|*}
    passed=$((passed + p)); failed=$((failed + f)); skipped=$((skipped + s))
    silent=$(echo $silent)
    if [ -n "$silent" ]; then result "ctest shares that ended without a verdict in $dir: $silent" 1; fi
    if [ "$rc" -ne 0 ] && [ "$f" -eq 0 ] && [ -z "$silent" ]; then result "ctest $* in $dir" 1; fi
    [ "$f" -gt 0 ] && failures+=("$f unit tests in $dir ($*) -- $names")
    echo "ctest $*: $p passed, $f failed, $s skipped"
}
# Configures and builds; a failure ends the run with the counts so far.
build() {   # dir log cmake-options...
    local dir="$1" log="$2"; shift 2
    CC=${BUILD_CC:-clang} CXX=${BUILD_CXX:-clang++} cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=None "$@" >/dev/null \
        && cmake --build "$dir" -j "$J" ${BUILD_TARGET:+--target "$BUILD_TARGET"} >"$log" 2>&1
    local rc=$?
    local warnings
    warnings=$(grep -c 'warning:' "$log" 2>/dev/null)
    echo "compiler warnings: ${warnings:-0}"
    [ "${warnings:-0}" -gt 0 ] && grep 'warning:' "$log" | sort -u | head -40
    if [ $rc -ne 0 ]; then
        grep -E 'error|FAILED' "$log" | head -60
        result "build $dir" 1
        # A build nothing later needs (BUILD_GOES_ON=1) fails alone.
        [ "${BUILD_GOES_ON:-0}" = 1 ] || finish
    fi
}

stage "include direction of the libraries"
tools/check_layers.sh; result "check_layers" $?

stage "build: clang, ASan+UBSan, system allocator, fuzz targets"
build build-asan build-asan/build.log -DCMAKE_CXX_FLAGS="-O1 -fno-omit-frame-pointer" \
    -DTOLVARD_SANITIZE=ON -DTOLVARD_SYSTEM_ALLOC=ON -DTOLVARD_FUZZ=ON
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

stage "unit tests under ASan+UBSan"
# Each test is a process of its own, forked from its program once that has
# started (tests/common/test_main.cpp); the stage's time is mostly the
# kernel's page-table work for those processes, which does not spread over
# many cores on a virtual machine. Measured on the whole suite: two cores,
# 200 s with four shares at a time, 225 s with two; eight cores, 136 to
# 142 s with four to eight, 181 s with sixteen.
unit_jobs=$((J * 2)); [ "$unit_jobs" -gt 8 ] && unit_jobs=8
# Part of that work is ASan's record of every allocation's call stack: a
# forked test writes into the parent's shared record and so copies its
# pages. With four frames kept instead of thirty the stage took a quarter
# less (eight cores: 162 to 121 s, processor time 1,146 to 844 s). A report
# still shows the faulting access's whole stack; for whole allocation and
# free stacks, rerun the test with ASAN_OPTIONS=malloc_context_size=30.
ASAN_OPTIONS="$ASAN_OPTIONS:malloc_context_size=4" run_ctest build-asan "$unit_jobs" -L unit

if [ "${FAST:-0}" = "1" ]; then finish; fi

fuzzers=()
for f in fuzz/*_fuzz.cpp; do fuzzers+=("$(basename "$f" .cpp)"); done
per=$(( FUZZ_TOTAL_SECONDS / ${#fuzzers[@]} ))
[ "$per" -lt 1 ] && per=1
stage "fuzzing: ${#fuzzers[@]} targets, ${per}s each (${FUZZ_TOTAL_SECONDS}s in all)"
# Each target gets its own seconds; as many run at once as there are cores.
fuzz_one() {   # name -> its status in $FUZZ_DIR/name.rc, its log's tail on a failure
    local name="$1" corpus="fuzz/corpus/${1%_fuzz}" work
    work=$(mktemp -d)
    [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
    # libFuzzer ends a crash with 77 by default, which reads as a skip here.
    ./build-asan/"$name" -max_total_time="$per" -rss_limit_mb=2048 -max_len=8192 -error_exitcode=1 \
        -print_final_stats=0 "$work" >"$work.log" 2>&1
    local rc=$?
    echo $rc >"$FUZZ_DIR/$name.rc"
    [ $rc -ne 0 ] && tail -40 "$work.log" >"$FUZZ_DIR/$name.tail"
    rm -rf "$work" "$work.log"
}
FUZZ_DIR=$(mktemp -d)
running=0
for name in "${fuzzers[@]}"; do
    if [ "$running" -ge "$J" ]; then wait -n; running=$((running - 1)); fi
    fuzz_one "$name" &
    running=$((running + 1))
done
wait
for name in "${fuzzers[@]}"; do
    rc=$(cat "$FUZZ_DIR/$name.rc" 2>/dev/null || echo 1)
    [ -f "$FUZZ_DIR/$name.tail" ] && cat "$FUZZ_DIR/$name.tail"
    result "fuzz $name" "$rc"
done
rm -rf "$FUZZ_DIR"

stage "build: gcc -Werror, tolvard as run.sh builds it"
# run.sh builds with the system compiler, gcc, whose warnings differ from
# clang's: any of them fails here. The prompts are left out (the ASan build
# made them; they take minutes and hold no code), and the web images are
# copied from the ASan build, not drawn again.
BUILD_CC=gcc BUILD_CXX=g++ BUILD_TARGET=tolvard BUILD_GOES_ON=1 build build-gcc build-gcc/build.log -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTOLVARD_TESTS=OFF -DTOLVARD_PROMPTS=OFF -DCMAKE_CXX_FLAGS=-Werror -DTOLVARD_WEBFILES_FROM="$PWD/build-asan/generated/webfiles"

stage "build: clang, ThreadSanitizer, tolvard and the thread tests"
# With the string pool (no system allocator): the ASan build bypasses the
# pool, so this is where its per-thread caches and locks meet other threads
# under a checker, in the thread tests and in the whole exchange. The
# prompts are left out: the mixed-load script, like every black-box script,
# runs without the build's prompts (TOLVARD_TEST_NO_PROMPTS in lib.sh). The
# web images are copied from the ASan build.
build build-tsan build-tsan/build.log -DCMAKE_CXX_FLAGS="-O1 -fno-omit-frame-pointer" \
    -DTOLVARD_TSAN=ON -DTOLVARD_PROMPTS=OFF -DTOLVARD_WEBFILES_FROM="$PWD/build-asan/generated/webfiles"
stage "thread tests under TSan"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan_suppressions.txt \
    run_ctest build-tsan "$J" -L threads

stage "tolvard under ThreadSanitizer: mixed load"
mixed_log=$(mktemp)
timeout 600 bash tests/integration/tsan_mixed_test.sh build-tsan >"$mixed_log" 2>&1
rc=$?
if [ $rc -eq 0 ]; then echo "integration tsan_mixed_test: ok"
else
    echo "---- integration tsan_mixed_test (status $rc)"
    grep -E "FAIL|^\[tsan_mixed_test\.sh\]" "$mixed_log" | tail -40
    echo "---- last lines of tsan_mixed_test"; tail -80 "$mixed_log"
fi
result "integration tsan_mixed_test" $rc "$(grep -aE "FAIL" "$mixed_log" | head -3 | cut -c1-240 | tr '\n' ' ')"
rm -f "$mixed_log"

stage "black-box tests against the ASan tolvard, side by side"
logs=$(mktemp -d)
# Most scripts spend their time waiting (SIP timers, pauses, the exchange's
# own delays): on two cores, four at a time left the processors 60 % idle
# and halved the stage. The call and media scripts keep real-time schedules
# (RTP every 20 ms, UDPTL, RTCP) against an ASan build, so not more than two
# per core and six in all.
slots=$(( $(jobs) * 2 ))
[ "$slots" -lt 4 ] && slots=4
[ "$slots" -gt 6 ] && slots=6
names=() running=0
# The longest scripts first (from earlier runs' lists), so that none of them
# starts last and keeps the stage waiting on it alone.
longest="extension_tabs stored_files account_editors user_pages storage prompts outgoing ivr page_walk acd_pages"
longest="$longest admin_pages2 admin_pages domain_pages xml_polls enumeration"
# Offers calls above the exchange's ceiling and counts that each completed or
# was refused: with the processors shared, sipp's own timing goes first, so
# it runs alone after the others.
alone="overload"
ordered=()
for n in $longest; do [ -f "tests/integration/${n}_test.sh" ] && ordered+=("tests/integration/${n}_test.sh"); done
for t in tests/integration/*_test.sh; do
    case " $longest $alone " in *" $(basename "$t" _test.sh) "*) continue ;; esac
    ordered+=("$t")
done
for n in $alone; do [ -f "tests/integration/${n}_test.sh" ] && ordered+=("tests/integration/${n}_test.sh"); done
for t in "${ordered[@]}"; do
    # The ThreadSanitizer script ran against build-tsan above.
    [ "$(basename "$t")" = tsan_mixed_test.sh ] && continue
    name=$(basename "$t" .sh)
    case " $alone " in *" ${name%_test} "*) wait; running=0 ;; esac
    if [ "$running" -ge "$slots" ]; then wait -n; running=$((running - 1)); fi
    (s=$(date +%s); timeout 900 bash "$t" build-asan >"$logs/$name.log" 2>&1; echo $? >"$logs/$name.rc"
     echo $(( $(date +%s) - s )) >"$logs/$name.secs") &
    running=$((running + 1))
    names+=("$name")
done
wait
for name in "${names[@]}"; do
    rc=$(cat "$logs/$name.rc" 2>/dev/null || echo 1)
    if [ $rc -eq 0 ]; then echo "integration $name: ok"
    elif [ $rc -eq 77 ]; then echo "integration $name: skipped: $(tail -1 "$logs/$name.log")"
    else
        # The script's own verdicts first: a server log dumped at its end
        # must not push the reason out of sight.
        echo "---- integration $name (status $rc)"
        grep -E "FAIL|^\[$name\.sh\]" "$logs/$name.log" | tail -40
        echo "---- last lines of $name"; tail -60 "$logs/$name.log"
    fi
    result "integration $name" $rc "$(grep -aE "FAIL" "$logs/$name.log" | head -3 | cut -c1-240 | tr '\n' ' ')"
done
# Where the stage's time goes: the longest scripts.
echo "longest black-box scripts (s):"
for name in "${names[@]}"; do echo "$(cat "$logs/$name.secs" 2>/dev/null || echo 0) $name"; done | sort -rn | head -12 |
    awk '{ printf "  %5d  %s\n", $1, $2 }'
rm -rf "$logs"
finish
