#!/bin/sh
# Builds the libFuzzer targets and runs each for a bounded time (seconds,
# default 20) on the corpus kept in fuzz/corpus; new inputs go to a scratch
# directory, never into the repository.
set -eu
cd "$(dirname "$0")/.."
seconds="${1:-20}"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
for target in parser wildcard paths; do
    mkdir -p "$scratch/$target"
    echo "fuzz: $target for ${seconds}s"
    build-fuzz/fuzz/fuzz_$target "$scratch/$target" "fuzz/corpus/$target" \
        -max_total_time="$seconds" -max_len=4096 -print_final_stats=0 2>"$scratch/$target.log" ||
        { tail -40 "$scratch/$target.log"; exit 1; }
    grep -E '^#[0-9]+ *DONE' "$scratch/$target.log" || tail -1 "$scratch/$target.log"
done
