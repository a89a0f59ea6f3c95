#!/bin/sh
# Checks MIRVEL's own C++ sources against .clang-format and .clang-tidy.
#
#   scripts/check-style.sh [native-build-dir [win32-build-dir]]
#
# The layout check covers every .cc and .h file of the repository. The lint
# uses the compile database of the native build (default build/, configured
# here with CMAKE_EXPORT_COMPILE_COMMANDS when it has none); files that only
# the Win32 build compiles are linted when a Win32 build directory is given,
# with the mingw-w64 compiler's own headers. Exits 1 on any finding.
set -eu
export LC_ALL=C
cd "$(dirname "$0")/.."
root="$(pwd)"
native="${1:-build}"
win32="${2:-}"

pick_tool() {
    for candidate in "$@"; do
        if command -v "$candidate" >/dev/null 2>&1; then
            echo "$candidate"
            return 0
        fi
    done
    echo "check-style: none of $* found (Debian packages clang-format, clang-tidy)" >&2
    exit 1
}
format_tool="$(pick_tool clang-format-14 clang-format)"
tidy_tool="$(pick_tool clang-tidy-14 clang-tidy)"
jobs="$(nproc 2>/dev/null || echo 2)"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# The project's own sources, tracked or new; build directories are ignored.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files --cached --others --exclude-standard -- '*.cc' '*.h'
else
    find front messages walk transfer job platform tests fuzz bench \
        \( -name '*.cc' -o -name '*.h' \) -type f 2>/dev/null
fi | sort >"$scratch/sources"

failed=0

echo "check-style: clang-format on $(wc -l <"$scratch/sources") files"
# shellcheck disable=SC2016
xargs -P "$jobs" -n 1 sh -c '"$0" --dry-run --Werror "$1" 2>/dev/null || echo "$1"' \
    "$format_tool" <"$scratch/sources" | sort >"$scratch/unformatted"
if [ -s "$scratch/unformatted" ]; then
    echo "check-style: not formatted (see: $format_tool --dry-run FILE; apply: $format_tool -i FILE):"
    sed 's/^/    /' "$scratch/unformatted"
    failed=1
fi

# Makes sure a build directory has a compile database; $2 holds the
# configure arguments of a new one.
with_database() {
    if [ -f "$1/compile_commands.json" ]; then
        return 0
    fi
    if [ -f "$1/CMakeCache.txt" ]; then
        cmake -B "$1" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
    else
        # shellcheck disable=SC2086
        cmake -S "$root" -B "$1" -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON $2 >/dev/null
    fi
}

# The project's files listed in a compile database, relative to the root.
database_sources() {
    sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "$1/compile_commands.json" |
        sed -n "s|^$root/||p" | sort -u | comm -12 - "$scratch/sources"
}

# The compiler of the first entry of a compile database.
database_compiler() {
    sed -n 's/^ *"command": "\([^ ]*\) .*/\1/p' "$1/compile_commands.json" | head -n 1
}

# Lints the files listed in $2 with the database of $1; extra clang-tidy
# arguments follow. Only the output of a file with findings is shown.
lint() {
    database="$1"
    list="$2"
    shift 2
    echo "check-style: clang-tidy on $(wc -l <"$list") files ($database)"
    # shellcheck disable=SC2016
    xargs -P "$jobs" -n 1 sh -c '
        output="$("$@" 2>&1)" && exit 0
        printf "%s\n" "$output" |
            grep -Ev "^[0-9]+ warnings?( and [0-9]+ errors?)? generated\.$|^Suppressed [0-9]+ warnings|^Use -header-filter"
        exit 1
    ' lint "$tidy_tool" -p "$database" --quiet --warnings-as-errors='*' "$@" <"$list"
}

with_database "$native" ""
database_sources "$native" >"$scratch/native"
# Files no build compiles here (the fuzz targets need clang's libFuzzer)
# borrow the flags of their neighbours; the Win32 sources need the mingw pass.
comm -23 "$scratch/sources" "$scratch/native" | grep '\.cc$' | grep -v win32 >"$scratch/borrowed" || true
cat "$scratch/borrowed" >>"$scratch/native"
if ! lint "$native" "$scratch/native"; then
    failed=1
fi

if [ -n "$win32" ]; then
    with_database "$win32" "-DCMAKE_TOOLCHAIN_FILE=$root/cmake/mingw-i686.cmake"
    database_sources "$win32" >"$scratch/win32"
    # clang finds windows.h from the compiler's name, but not mingw's libstdc++.
    compiler="$(database_compiler "$win32")"
    includes=""
    for dir in $(echo | "$compiler" -xc++ -E -v - 2>&1 |
                 sed -n '/<\.\.\.> search starts here:/,/End of search list/p' | sed '1d;$d'); do
        includes="$includes --extra-arg=-isystem$dir"
    done
    # shellcheck disable=SC2086
    if ! lint "$win32" "$scratch/win32" --extra-arg=-nostdinc++ $includes; then
        failed=1
    fi
else
    echo "check-style: no Win32 build directory given, not linted:" \
        "$(grep win32 "$scratch/sources" | tr '\n' ' ')"
fi

if [ "$failed" -ne 0 ]; then
    echo "check-style: findings above" >&2
    exit 1
fi
echo "check-style: clean"
