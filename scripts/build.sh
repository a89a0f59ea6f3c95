#!/bin/sh
# Builds build/mirvel (Linux) and build-win32/MIRVEL.EXE (Win32), installing
# the toolchains first when they are missing and this runs as root.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset native >/dev/null
cmake --build --preset native
cmake --preset win32 >/dev/null
cmake --build --preset win32
