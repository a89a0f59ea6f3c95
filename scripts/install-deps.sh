#!/bin/sh
# Installs what building and testing MIRVEL needs on a Debian machine:
# the native toolchain, GoogleTest, the i686 mingw-w64 cross compiler and
# Wine with the i386 architecture, and what the test command uses (Debian's
# Python 3 for the end-to-end runner, setpriv and useradd for running Wine as
# an unprivileged user, clang with its runtime libraries for the libFuzzer
# targets, the zone files for the rows that copy in a given time zone,
# exfatprogs, exfat-fuse, dosfstools and fusefat for the tests that copy
# onto FAT and exFAT images, FUSE for Python and mkfs.ext4 for the rows run
# on a medium that loses writes, xfsprogs for the rows on an XFS image, gcc
# for the shim that makes reads fail in the fault campaign). Does
# nothing when everything is there.
set -eu

need=""
have_cmd() { command -v "$1" >/dev/null 2>&1; }
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'ok installed'; }

have_cmd g++ || need="$need g++"
have_cmd gcc || need="$need gcc"
have_cmd cmake || need="$need cmake"
have_cmd ninja || need="$need ninja-build"
have_pkg googletest || need="$need googletest"
have_pkg libgtest-dev || need="$need libgtest-dev"
have_cmd i686-w64-mingw32-g++-posix || need="$need g++-mingw-w64-i686-posix"
have_pkg wine32:i386 || need="$need wine32:i386"
have_cmd wine || need="$need wine"
have_cmd cmp || need="$need diffutils"
have_cmd sudo || need="$need sudo"
[ -x /usr/bin/python3 ] || need="$need python3"
have_cmd setpriv || need="$need util-linux"
have_cmd useradd || need="$need passwd"
have_cmd clang++ || need="$need clang"
have_pkg libclang-rt-14-dev || need="$need libclang-rt-14-dev"
have_cmd clang-format || need="$need clang-format"
have_cmd clang-tidy || need="$need clang-tidy"
have_cmd dpkg-shlibdeps || need="$need dpkg-dev"
have_pkg tzdata || need="$need tzdata"
have_cmd losetup || need="$need mount"
have_cmd mkfs.exfat || need="$need exfatprogs"
have_cmd mount.exfat-fuse || need="$need exfat-fuse"
have_cmd mkfs.vfat || need="$need dosfstools"
have_cmd fusefat || need="$need fusefat"
have_pkg python3-fusepy || need="$need python3-fusepy"
have_cmd mkfs.ext4 || need="$need e2fsprogs"
have_cmd mkfs.xfs || need="$need xfsprogs"

if [ -z "$need" ]; then
    exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps: missing:$need (run as root to install)" >&2
    exit 1
fi

export DEBIAN_FRONTEND=noninteractive
case " $need " in
*":i386"*)
    dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
    ;;
esac
# Another install may hold the package lock for a while: wait for it.
lock_wait="-o DPkg::Lock::Timeout=600"
# shellcheck disable=SC2086
apt-get $lock_wait update -qq
# shellcheck disable=SC2086
apt-get $lock_wait install -y -qq --no-install-recommends $need
