#!/bin/sh
# Builds the libFuzzer targets (preset "fuzz", clang) and runs each for a
# bounded time (seconds, default 20) from the corpus kept in fuzz/corpus.
# New inputs go to a scratch directory, never into the repository; an input
# that breaks a target is kept as build-fuzz/crashes/TARGET-*. Ends with
# "N passed, N failed", one count per target.
set -u
cd "$(dirname "$0")/.." || exit 1
seconds="${1:-20}"
cmake --preset fuzz >/dev/null && cmake --build --preset fuzz || {
    echo "fuzz build failed"
    echo "0 passed, 1 failed"
    exit 1
}
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p build-fuzz/crashes
passed=0
failed=0
for target in parser wildcard paths; do
    mkdir -p "$scratch/$target"
    log="$scratch/$target.log"
    if build-fuzz/fuzz/fuzz_$target "$scratch/$target" "fuzz/corpus/$target" \
        -max_total_time="$seconds" -max_len=4096 -timeout=10 -print_final_stats=1 \
        -artifact_prefix="build-fuzz/crashes/$target-" >"$log" 2>&1; then
        runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")"
        echo "ok   fuzz_$target: ${runs:-?} inputs in ${seconds} s"
        passed=$((passed + 1))
    else
        echo "FAIL fuzz_$target"
        tail -40 "$log" | sed 's/^/    /'
        failed=$((failed + 1))
    fi
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
