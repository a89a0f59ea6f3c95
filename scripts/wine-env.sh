# shellcheck shell=bash
# Wine for one test run, sourced by the scripts that run Win32 programs (bash).
#
#   wine_env_start DIR   makes DIR/home (HOME, Wine prefix, temporary files),
#                        starts one persistent wineserver and boots the prefix
#   as_tester CMD...     runs CMD in DIR/home with that environment; the
#                        array wine_tester is the same as a command prefix
#   wine_env_stop        ends the wineserver
#
# Under root the Win32 programs run as an unprivileged user, made here if
# needed: Wine lets root open a read-only file for writing, which would hide
# the very refusals the tests look for. DIR must be searchable by that user.

WINE_TESTER=mirveltest
wine_home=""
wine_tester=()
wine_server_started=""

wine_make_tester() {
    id -u "$WINE_TESTER" >/dev/null 2>&1 && return 0
    useradd --system --no-create-home --home-dir /nonexistent \
        --shell /usr/sbin/nologin "$WINE_TESTER"
}

as_tester() {
    "${wine_tester[@]}" "$@"
}

wine_env_start() {
    wine_home="$1/home"
    mkdir -p "$wine_home/tmp" "$wine_home/prefix"
    local user switch=()
    user="$(id -un)"
    if [ "$(id -u)" -eq 0 ]; then
        wine_make_tester || return 1
        user="$WINE_TESTER"
        chown -R "$WINE_TESTER:" "$wine_home"
        switch=(setpriv --reuid="$WINE_TESTER" --regid="$WINE_TESTER" --init-groups)
    fi
    wine_tester=(
        "${switch[@]}" env --chdir="$wine_home"
        HOME="$wine_home" USER="$user" LOGNAME="$user" TMPDIR="$wine_home/tmp"
        WINEPREFIX="$wine_home/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
        PYTHONDONTWRITEBYTECODE=1
    )
    # One server for the whole run: a warm start costs ~30 ms a program, a
    # cold one ~500 ms. It returns once it is listening.
    as_tester wineserver -p || return 1
    wine_server_started=yes
    as_tester timeout 600 wineboot -i >"$wine_home/wineboot.log" 2>&1 || {
        cat "$wine_home/wineboot.log" >&2
        return 1
    }
}

wine_env_stop() {
    [ -n "$wine_server_started" ] || return 0
    as_tester wineserver -k 2>/dev/null
    as_tester wineserver -w 2>/dev/null
    wine_server_started=""
}
