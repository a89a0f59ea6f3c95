#!/usr/bin/env bash
# Runs every test of MIRVEL: installs what is missing (as root), builds the
# Linux and the Win32 program, runs the unit tests of both (the Win32 ones
# under Wine) and the end-to-end tables against build/mirvel and against
# build-win32/MIRVEL.EXE under Wine, each row with one worker and with
# eight; then the unit tests and the Linux end-to-end tables again in the
# AddressSanitizer and UndefinedBehaviorSanitizer build (build-sanitize/)
# and in the ThreadSanitizer build (build-tsan/, the tables with eight
# workers), each libFuzzer target for FUZZ_SECONDS (default 15), and, as
# root, both programs' copies onto FAT32 and exFAT images, case twins on
# an exFAT image with eight workers and one, and what full disks,
# interruptions, kills and a randomized fault campaign leave (whole.py); then
# every example command of the documents (examples.py). Ends with "N passed, N failed" (test
# cases, table rows and fuzz targets; a build or a suite that cannot run
# counts as one failure) and a non-zero status when anything failed. Needs
# no input.
set -u
exec </dev/null
cd "$(dirname "$0")/.." || exit 1
source scripts/wine-env.sh

SUITE_TIMEOUT=1800  # seconds
FUZZ_SECONDS="${FUZZ_SECONDS:-15}"
passed=0
failed=0
run_dir=""

note() { printf '\n== %s\n' "$*"; }

# Adds a suite's counts to the totals.
count() {
    passed=$((passed + $1))
    failed=$((failed + $2))
}

# Counts a GoogleTest run from its log and status: a crash or a non-zero
# status without a failed test is one failure more.
count_gtest() {
    local log="$1" status="$2" ok bad
    ok="$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\..*/\1/p' "$log" | tail -1)"
    bad="$(grep -cE '^\[  FAILED  \] [^ ]+ \([0-9]+ ms\)' "$log")"
    ok="${ok:-0}"
    if [ "$status" -ne 0 ] && [ "$bad" -eq 0 ]; then
        echo "(the suite ended with status $status)"
        bad=1
    fi
    count "$ok" "$bad"
}

# Counts an end-to-end run from its last line.
count_e2e() {
    local log="$1" status="$2" line
    line="$(tail -1 "$log")"
    if [[ "$line" =~ ^([0-9]+)\ passed,\ ([0-9]+)\ failed$ ]]; then
        count "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}"
        [ "$status" -eq 0 ] || [ "${BASH_REMATCH[2]}" -ne 0 ] || count 0 1
    else
        echo "(the suite did not finish: status $status)"
        count 0 1
    fi
}

# Runs a suite with its output shown and kept for counting; a suite that
# hangs is stopped, so that the run still ends with its count.
run_suite() {
    local counter="$1" log="$2"
    shift 2
    local start=$SECONDS status
    timeout --kill-after=30 "$SUITE_TIMEOUT" "$@" 2>&1 | tee "$log"
    status=${PIPESTATUS[0]}
    [ "$status" -eq 0 ] || echo "(the suite exited with status $status)"
    "$counter" "$log" "$status"
    echo "($((SECONDS - start)) s)"
}

build() {
    local preset="$1" start=$SECONDS
    note "build $preset"
    # Warnings fail the build here, as they must not reach main.
    if cmake --preset "$preset" -DMIRVEL_WERROR=ON >/dev/null && cmake --build --preset "$preset"; then
        echo "($((SECONDS - start)) s)"
        return 0
    fi
    echo "build $preset failed"
    count 0 1
    return 1
}

finish() {
    wine_env_stop
    [ -n "$run_dir" ] && rm -rf "$run_dir"
    echo
    echo "$passed passed, $failed failed"
    [ "$failed" -eq 0 ]
}
trap 'finish; exit $?' EXIT
trap 'echo "interrupted"; count 0 1; exit' INT TERM

note "dependencies"
if ! scripts/install-deps.sh; then
    echo "dependencies missing"
    count 0 1
    exit
fi

python=/usr/bin/python3
[ -x "$python" ] || python="$(command -v python3)"

# Under root the Wine tester must reach this directory: /tmp, not a private
# TMPDIR.
scratch="${TMPDIR:-/tmp}"
[ "$(id -u)" -ne 0 ] || scratch=/tmp
run_dir="$(mktemp -d "$scratch/mirvel-test.XXXXXX")"
chmod 755 "$run_dir"
mkdir -p "$run_dir/logs"

if build native; then
    # The 5 GiB transfer test writes a real 5 GiB copy: only with room for it.
    free_kib="$(df -Pk "${TMPDIR:-/tmp}" | awk 'NR == 2 { print $4 }')"
    if [ -z "${MIRVEL_BIG_TESTS:-}" ] && [ "${free_kib:-0}" -ge $((16 * 1024 * 1024)) ]; then
        export MIRVEL_BIG_TESTS=1
    fi
    note "unit tests, Linux"
    run_suite count_gtest "$run_dir/logs/unit-linux" build/tests/mirvel_tests --gtest_brief=1
    note "end-to-end, build/mirvel"
    run_suite count_e2e "$run_dir/logs/e2e-linux" \
        env PYTHONDONTWRITEBYTECODE=1 "$python" tests/e2e/run.py --host linux --program build/mirvel
    note "case twins on an exFAT image, eight workers and one"
    run_suite count_e2e "$run_dir/logs/twins" \
        env PYTHONDONTWRITEBYTECODE=1 "$python" tests/e2e/twins.py --program build/mirvel
fi

# The same suites with every memory error and undefined behaviour fatal.
# The 5 GiB copy is left out: under the sanitizers it would take minutes.
if build sanitize; then
    note "unit tests, Linux, with the sanitizers"
    run_suite count_gtest "$run_dir/logs/unit-sanitize" \
        env -u MIRVEL_BIG_TESTS build-sanitize/tests/mirvel_tests --gtest_brief=1
    note "end-to-end, build-sanitize/mirvel"
    run_suite count_e2e "$run_dir/logs/e2e-sanitize" \
        env PYTHONDONTWRITEBYTECODE=1 "$python" tests/e2e/run.py --host linux \
        --program build-sanitize/mirvel
fi

# Every access the workers share, checked: a race is said on stderr, which
# fails its row, and ends the unit tests with a status of their own.
if build tsan; then
    note "unit tests, Linux, with ThreadSanitizer"
    run_suite count_gtest "$run_dir/logs/unit-tsan" \
        env -u MIRVEL_BIG_TESTS TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/mirvel_tests \
        --gtest_brief=1
    note "end-to-end, build-tsan/mirvel, 8 workers"
    run_suite count_e2e "$run_dir/logs/e2e-tsan" \
        env PYTHONDONTWRITEBYTECODE=1 "$python" tests/e2e/run.py --host linux \
        --program build-tsan/mirvel --jobs 8
fi

note "fuzzing, ${FUZZ_SECONDS} s a target"
run_suite count_e2e "$run_dir/logs/fuzz" scripts/fuzz.sh "$FUZZ_SECONDS"

if build win32; then
    note "Wine"
    # The tester may not reach into the work tree: it gets its own copies.
    mkdir -p "$run_dir/bin"
    cp build-win32/MIRVEL.EXE build-win32/tests/mirvel_tests.exe \
        build-win32/tests/mirvel_paced.exe "$run_dir/bin/"
    cp -r tests/e2e "$run_dir/e2e"
    rm -rf "$run_dir/e2e/__pycache__"
    chmod -R a+rX "$run_dir/bin" "$run_dir/e2e"
    if wine_env_start "$run_dir"; then
        echo "prefix ready, tester $(as_tester id -un)"
        note "unit tests, Win32 under Wine"
        run_suite count_gtest "$run_dir/logs/unit-win32" \
            "${wine_tester[@]}" wine "$run_dir/bin/mirvel_tests.exe" --gtest_brief=1
        note "end-to-end, build-win32/MIRVEL.EXE under Wine"
        run_suite count_e2e "$run_dir/logs/e2e-win32" \
            "${wine_tester[@]}" "$python" "$run_dir/e2e/run.py" --host win32 \
            --program "$run_dir/bin/MIRVEL.EXE" --paced "$run_dir/bin/mirvel_paced.exe"
        note "case twins among many files under Wine, eight workers and one"
        run_suite count_e2e "$run_dir/logs/twins-win32" \
            "${wine_tester[@]}" "$python" "$run_dir/e2e/twins.py" \
            --win32 "$run_dir/bin/MIRVEL.EXE" -- wine
    else
        echo "Wine could not be set up"
        count 0 1
    fi
fi

# A suite of both programs on mounted media (as root only), the Win32
# program too when Wine is up: run_media_suite LOG SCRIPT.
run_media_suite() {
    local log="$1" script="$2" win32_args=()
    if [ -n "$wine_server_started" ]; then
        win32_args=(--win32 "$run_dir/bin/MIRVEL.EXE" --user "$(as_tester id -un)"
            -- "${wine_tester[@]}" wine)
    fi
    run_suite count_e2e "$run_dir/logs/$log" \
        env PYTHONDONTWRITEBYTECODE=1 "$python" "$script" --linux build/mirvel "${win32_args[@]}"
}

if [ -x build/mirvel ]; then
    # Copies onto real FAT32 and exFAT images.
    note "removable drives: FAT32 and exFAT images"
    run_media_suite images tests/e2e/images.py
    # What a run leaves when it fails, is interrupted or is killed (small
    # tmpfs and image mounts); the randomized campaign runs its default
    # number of cases (whole.py --campaign N runs more, --seed S one case
    # again).
    note "whole copies only: full disks, interruptions, kills, a fault campaign"
    run_media_suite whole tests/e2e/whole.py
fi

# Every example command of README.md, the manual and the Windows read-me, run
# as the documents write it on a small tree (tests/e2e/examples.py), the
# Windows ones under Wine as the tester, with copies of the documents.
if [ -x build/mirvel ]; then
    note "the documents' example commands"
    docs="$run_dir/docs"
    mkdir -p "$docs/doc" "$docs/packaging" "$run_dir/bin"
    cp README.md "$docs/"
    cp doc/mirvel.1 "$docs/doc/"
    cp packaging/LISEZMOI.TXT "$docs/packaging/"
    cp build/mirvel "$run_dir/bin/mirvel"
    chmod -R a+rX "$docs" "$run_dir/bin"
    if [ -n "$wine_server_started" ]; then
        run_suite count_e2e "$run_dir/logs/examples" \
            "${wine_tester[@]}" "$python" "$run_dir/e2e/examples.py" --docs "$docs" \
            --linux "$run_dir/bin/mirvel" --win32 "$run_dir/bin/MIRVEL.EXE" -- wine
    else
        run_suite count_e2e "$run_dir/logs/examples" \
            env PYTHONDONTWRITEBYTECODE=1 "$python" tests/e2e/examples.py --docs "$docs" \
            --linux "$run_dir/bin/mirvel"
    fi
fi

# A check that passes or fails as a whole counts as one.
count_status() {
    if [ "$2" -eq 0 ]; then count 1 0; else count 0 1; fi
}

if [ -x build/mirvel ] && [ -x build-win32/MIRVEL.EXE ]; then
    note "packages"
    run_suite count_status "$run_dir/logs/package" scripts/check-package.sh build build-win32
    note "style"
    run_suite count_status "$run_dir/logs/style" scripts/check-style.sh build build-win32
fi
