#!/bin/sh
# Builds the packages from existing build directories and checks that they
# hold a working program:
#
#   scripts/check-package.sh NATIVE-BUILD-DIR [WIN32-BUILD-DIR]
#
# The Debian package is unpacked into a scratch root with dpkg -x, and the
# mirvel found there must print the French help and exit 0, and say the
# package's version with --version, as its manual does. With a Win32 build
# directory, the ZIP must hold MIRVEL.EXE and LISEZMOI.TXT in the DOS code
# page with CR LF line ends (and the program's help, when wine is there).
# Nothing is written outside a scratch directory.
set -eu

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    echo "usage: $0 NATIVE-BUILD-DIR [WIN32-BUILD-DIR]" >&2
    exit 2
fi
native="$(cd "$1" && pwd)"
win32=""
if [ $# -eq 2 ]; then
    win32="$(cd "$2" && pwd)"
fi

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

fail() {
    echo "check-package: $*" >&2
    exit 1
}

# Runs cpack for a build directory; prints the one package it made.
make_package() {
    build="$1"
    out="$2"
    kind="$3"
    [ -f "$build/CPackConfig.cmake" ] || fail "$build has no CPackConfig.cmake (packaging not configured)"
    cpack --config "$build/CPackConfig.cmake" -B "$out" >"$out.log" 2>&1 ||
        { cat "$out.log" >&2; fail "cpack failed in $build"; }
    set -- "$out"/*."$kind"
    if [ $# -ne 1 ] || [ ! -f "$1" ]; then
        fail "expected one .$kind package in $out, found: $*"
    fi
    echo "$1"
}

# The first line of the help, the same on every host; and one accented line
# of the French help, as UTF-8 (Linux) or in the DOS code page (Win32).
banner="MIRVEL.EXE version 32 bits - Oct 18 1998"
syntax_utf8="$(printf 'Syntaxe: MIRVEL fichiers_source r\303\251pertoire_destination options')"

# Runs a program's help from a scratch directory and checks its status and
# its first line; the output is left in $scratch/help.
check_help() {
    status=0
    (cd "$scratch" && "$@" '/?' >"$scratch/help") || status=$?
    [ "$status" -eq 0 ] || fail "$* /? exited with status $status"
    first="$(head -n 1 "$scratch/help" | tr -d '\r')"
    [ "$first" = "$banner" ] || fail "$* /? printed '$first' instead of the French help banner"
}

# --- Debian package -------------------------------------------------------------

deb="$(make_package "$native" "$scratch/deb" deb)"
echo "check-package: $(basename "$deb")"
[ "$(dpkg-deb -f "$deb" Package)" = mirvel ] || fail "package name is not mirvel"

root="$scratch/root"
dpkg -x "$deb" "$root"
[ -x "$root/usr/bin/mirvel" ] || fail "no executable usr/bin/mirvel in the package"
[ -f "$root/usr/share/man/man1/mirvel.1" ] || fail "no usr/share/man/man1/mirvel.1 in the package"

# Nothing of the build tree or of the environment may be needed.
check_help env -i PATH=/usr/bin:/bin "$root/usr/bin/mirvel"
grep -qxF "$syntax_utf8" "$scratch/help" || fail "the French help of usr/bin/mirvel is not in UTF-8"
echo "check-package: usr/bin/mirvel /? prints the French help, status 0"

# The program, its manual and its package carry one version.
version="$(dpkg-deb -f "$deb" Version)"
said="$(env -i PATH=/usr/bin:/bin "$root/usr/bin/mirvel" --version)" ||
    fail "usr/bin/mirvel --version exited with status $?"
[ "$said" = "mirvel $version" ] || fail "usr/bin/mirvel --version printed '$said', not 'mirvel $version'"
grep -q "^\.TH MIRVEL 1 .* \"mirvel $version\"" "$root/usr/share/man/man1/mirvel.1" ||
    fail "the manual does not carry version $version"
echo "check-package: usr/bin/mirvel --version, the manual and the package say $version"

# --- Windows ZIP ----------------------------------------------------------------

if [ -n "$win32" ]; then
    zip="$(make_package "$win32" "$scratch/zip" zip)"
    echo "check-package: $(basename "$zip")"
    mkdir "$scratch/unzipped"
    (cd "$scratch/unzipped" && cmake -E tar xf "$zip")
    top="$scratch/unzipped/$(basename "$zip" .zip)"
    [ -f "$top/MIRVEL.EXE" ] || fail "no MIRVEL.EXE at the top of the ZIP"
    [ "$(head -c 2 "$top/MIRVEL.EXE")" = MZ ] || fail "MIRVEL.EXE is not a Windows program"
    readme="$top/LISEZMOI.TXT"
    [ -f "$readme" ] || fail "no LISEZMOI.TXT at the top of the ZIP"
    # Every line ends in CR LF, and "répertoire" is written with the DOS é.
    lines="$(wc -l <"$readme")"
    crlf_lines="$(LC_ALL=C grep -c "$(printf '\r')\$" "$readme")"
    last_byte="$(tail -c 1 "$readme" | od -An -tx1 | tr -d ' ')"
    if [ "$lines" -ne "$crlf_lines" ] || [ "$last_byte" != 0a ]; then
        fail "LISEZMOI.TXT has a line that does not end in CR LF"
    fi
    LC_ALL=C grep -q "$(printf 'r\202pertoire')" "$readme" || fail "LISEZMOI.TXT is not in the DOS code page"
    if command -v wine >/dev/null 2>&1; then
        check_help env WINEDEBUG=-all wine "$top/MIRVEL.EXE"
        echo "check-package: MIRVEL.EXE /? prints the French help, status 0"
    fi
fi
echo "check-package: packages good"
