#!/usr/bin/env bash
# Times mirvel against the tools people use instead of it (cp, rsync, dd, cmp, diff) and, under
# Wine, MIRVEL.EXE against Wine's xcopy, then prints one table of medians, ratios and peak memory.
# See bench/README.md for the datasets, the method and the options.
set -Eeuo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
mirvel=$root/build/mirvel
mirvel_exe=$root/build-win32/MIRVEL.EXE
quick=0
keep=""
use_wine=1
only=""

usage() {
    cat <<'EOF'
Usage: bench/run.sh [--quick] [--keep DIR] [--no-wine] [--only GROUP] [--mirvel PATH]
                    [--mirvel-exe PATH]
  --quick            fewer runs and a 64 MiB file instead of 1 GiB (a smoke test)
  --keep DIR         keep the datasets (and the Wine prefix) in DIR and reuse them next time
  --no-wine          skip the Win32 program under Wine
  --only GROUP       time one group of rows: big, small, cores, mixed, large, sparse, xfs,
                     btrfs, tmpfs, unchanged, memory, tree or wine
  --mirvel PATH      the Linux program to time (default: build/mirvel)
  --mirvel-exe PATH  the Win32 program to time (default: build-win32/MIRVEL.EXE)
EOF
}

arguments=("$@")
while (($#)); do
    case $1 in
        --quick) quick=1 ;;
        --keep) keep=${2:?--keep needs a directory}; shift ;;
        --no-wine) use_wine=0 ;;
        --only) only=${2:?--only needs a group}; shift ;;
        --mirvel) mirvel=${2:?--mirvel needs a path}; shift ;;
        --mirvel-exe) mirvel_exe=${2:?--mirvel-exe needs a path}; shift ;;
        -h|--help) usage; exit 0 ;;
        *) usage >&2; exit 2 ;;
    esac
    shift
done

if ((quick)); then
    big_mib=64 rounds=2 runs_per_round=1 photo_mib=1
else
    big_mib=1024 rounds=5 runs_per_round=2 photo_mib=25
fi
photo_files=80
warmup=1
small_files=10000 small_subdirs=20
large_files=100000
# The workers mirvel runs with: MIRVEL_JOBS when set, else one per processor up to 8. The
# memory target allows 1 MiB each.
workers=${MIRVEL_JOBS:-$(($(nproc) < 8 ? $(nproc) : 8))}
mixed_files=500 mixed_subdirs=4

say() { printf '%s\n' "$*" >&2; }

# wanted GROUP: whether the run times that group of rows (all of them without --only).
wanted() { [ -z "$only" ] || [ "$only" = "$1" ]; }

# One run at a time: two runs would time each other, and with the same --keep DIR they would
# share the datasets and the Wine prefix. flock holds the lock for the whole run; --close keeps
# it out of the script, so that a wineserver left behind never holds it.
lock=${TMPDIR:-/tmp}/mirvel-bench.lock
if [ -z "${MIRVEL_BENCH_LOCKED:-}" ]; then
    if ! flock -n "$lock" true; then
        say "waiting for the other benchmark run to finish ($lock)"
    fi
    MIRVEL_BENCH_LOCKED=1 exec flock --close "$lock" bash "$0" "${arguments[@]}"
fi

# ---------------------------------------------------------------------------------------------
# Tools: rsync, hyperfine, GNU time and python3 come from Debian when missing.

install_missing_tools() {
    local missing=()
    command -v rsync >/dev/null || missing+=(rsync)
    command -v hyperfine >/dev/null || missing+=(hyperfine)
    [ -x /usr/bin/time ] || missing+=(time)
    command -v python3 >/dev/null || missing+=(python3)
    # The btrfs image is made only as root, where loop devices can be had.
    if [ "$(id -u)" -eq 0 ] && ! command -v mkfs.btrfs >/dev/null; then missing+=(btrfs-progs); fi
    ((${#missing[@]})) || return 0
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    say "installing ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
}

# ---------------------------------------------------------------------------------------------
# Directories: the datasets live in --keep DIR or in the temporary directory; the copies always
# go to a fresh temporary directory beside them, so source and destination share a file system.

install_missing_tools
mirvel=$(realpath -m "$mirvel")
mirvel_exe=$(realpath -m "$mirvel_exe")
if [ -n "$keep" ]; then
    mkdir -p "$keep"
    data=$(realpath "$keep")
    work=$(mktemp -d "$data/run.XXXXXX")
else
    work=$(mktemp -d "${TMPDIR:-/tmp}/mirvel-bench.XXXXXX")
    data=$work/data
    mkdir -p "$data"
fi
mkdir -p "$work/json"
rows=$work/rows.tsv rss=$work/rss.tsv checks=$work/checks.tsv log=$work/hyperfine.log
space=$work/space.tsv peaks=$work/peaks.tsv
: >"$rows"; : >"$rss"; : >"$checks"; : >"$log"; : >"$space"; : >"$peaks"
wine_running=0
xfs_mount="" xfs_device=""
btrfs_mount="" btrfs_device="" tmpfs_mount=""

# The XFS image goes whatever happens: unmounted (lazily if busy), detached, removed with $work.
release_xfs() {
    if [ -n "$xfs_mount" ]; then
        umount "$xfs_mount" 2>/dev/null || umount -l "$xfs_mount" 2>/dev/null || true
        xfs_mount=""
    fi
    if [ -n "$xfs_device" ]; then
        losetup -d "$xfs_device" 2>/dev/null || true
        xfs_device=""
    fi
}

# The btrfs image and the tmpfs go the same way.
release_btrfs() {
    if [ -n "$btrfs_mount" ]; then
        umount "$btrfs_mount" 2>/dev/null || umount -l "$btrfs_mount" 2>/dev/null || true
        btrfs_mount=""
    fi
    if [ -n "$btrfs_device" ]; then
        losetup -d "$btrfs_device" 2>/dev/null || true
        btrfs_device=""
    fi
}

release_tmpfs() {
    if [ -n "$tmpfs_mount" ]; then
        umount "$tmpfs_mount" 2>/dev/null || umount -l "$tmpfs_mount" 2>/dev/null || true
        tmpfs_mount=""
    fi
}

cleanup() {
    release_xfs
    release_btrfs
    release_tmpfs
    if ((wine_running)); then
        wineserver -k 2>/dev/null || true
        wineserver -w 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'say "run.sh: line $LINENO failed: $BASH_COMMAND"' ERR

# ---------------------------------------------------------------------------------------------
# Datasets. Contents come from /dev/urandom so that nothing compresses or deduplicates.

big_dir=$data/big-${big_mib}M
big_label="$( ((big_mib >= 1024)) && echo "$((big_mib / 1024)) GiB" || echo "$big_mib MiB") file"

make_big_file() {
    local file=$big_dir/big.bin bytes=$((big_mib * 1024 * 1024))
    if [ -f "$file" ] && [ "$(stat -c %s "$file")" -eq "$bytes" ]; then
        return
    fi
    say "making the $big_label"
    rm -rf "$big_dir"
    mkdir -p "$big_dir"
    head -c "$bytes" /dev/urandom >"$file.part"
    mv "$file.part" "$file"
}

# make_file_tree NAME COUNT: COUNT files of 4 KiB spread evenly over the top directory and 20
# subdirectories.
make_file_tree() {
    local name=$1 files=$2 dir=$data/$1 d target count
    [ -e "$data/$name.done" ] && return
    say "making $files files of 4 KiB"
    rm -rf "$dir"
    local dirs=$((small_subdirs + 1))
    for ((d = 0; d < dirs; d++)); do
        target=$dir
        ((d == 0)) || target=$dir/sub$(printf %02d "$d")
        mkdir -p "$target"
        count=$((files / dirs + (d < files % dirs ? 1 : 0)))
        head -c $((count * 4096)) /dev/urandom |
            (cd "$target" && split -b 4096 -a 4 -d --additional-suffix=.dat - f)
    done
    touch "$data/$name.done"
}

# About 500 files from 0 B to 8 MiB: sizes spread evenly over the powers of two, plus the sizes
# around the usual chunk sizes where an off-by-one would show.
# Sets mixed_bytes; no subshell, so that the seeded RANDOM sequence stays the same run to run.
next_mixed_size() {
    local base=$((1 << (RANDOM % 24)))
    mixed_bytes=$((base + (RANDOM * 32768 + RANDOM) % base))
    ((mixed_bytes <= 8388608)) || mixed_bytes=8388608
}

make_mixed_tree() {
    local dir=$data/mixed i size target
    [ -e "$data/mixed.done" ] && return
    say "making $mixed_files files of mixed sizes"
    rm -rf "$dir"
    mkdir -p "$dir"
    for ((i = 1; i <= mixed_subdirs; i++)); do
        mkdir -p "$dir/part$i"
    done
    local fixed=(0 0 1 511 512 4095 4096 4097 65536 262143 262144 262145
                 524287 524288 524289 1048575 1048576 1048577 8388607 8388608)
    RANDOM=4242
    for ((i = 0; i < mixed_files; i++)); do
        if ((i < ${#fixed[@]})); then
            size=${fixed[i]}
        else
            next_mixed_size
            size=$mixed_bytes
        fi
        target=$dir
        ((i % (mixed_subdirs + 1) == 0)) || target=$dir/part$((i % (mixed_subdirs + 1)))
        head -c "$size" /dev/urandom >"$target/m$(printf %03d "$i").bin"
    done
    touch "$data/mixed.done"
}

# Photos of a camera: 80 files of 25 MiB in one directory.
photo_dir=$data/photos-${photo_files}x${photo_mib}M
make_photos() {
    local i
    [ -e "$photo_dir.done" ] && return
    say "making $photo_files files of $photo_mib MiB"
    rm -rf "$photo_dir"
    mkdir -p "$photo_dir"
    for ((i = 1; i <= photo_files; i++)); do
        head -c $((photo_mib * 1024 * 1024)) /dev/urandom >"$photo_dir/img$(printf %04d "$i").jpg"
    done
    touch "$photo_dir.done"
}

# 4 GiB of which only 5 bytes are data, in the middle: the rest is holes.
sparse_dir=$data/sparse
make_sparse_file() {
    local file=$sparse_dir/sparse.bin
    [ -f "$file" ] && [ "$(stat -c %s "$file")" -eq $((4 << 30)) ] && return
    say "making a 4 GiB file of holes around 5 bytes"
    rm -rf "$sparse_dir"
    mkdir -p "$sparse_dir"
    truncate -s 4G "$file"
    printf 'hello' | dd of="$file" bs=1 seek=$((2 << 30)) conv=notrunc status=none
}

# Whole trees: 20,000 files of mixed sizes in some 2,000 directories down to depth 8, the same
# files over one level (the top and 20 subdirectories), and a real tree of the system, links
# among its files (the links that lead nowhere left out: no tool can copy them).
tree_files=20000 tree_dirs=2000 tree_depth=8 real_tree=/usr/share/doc
make_trees() {
    [ -e "$data/trees.done" ] && return
    say "making $tree_files files in $tree_dirs directories, the same over one level, and $real_tree"
    rm -rf "$data/deep" "$data/flat" "$data/real"
    python3 "$here/make_tree.py" "$data/deep" "$tree_files" "$tree_dirs" "$tree_depth"
    python3 "$here/make_tree.py" --flat "$data/flat" "$tree_files" 20
    cp -a "$real_tree" "$data/real"
    find "$data/real" -xtype l -delete
    touch "$data/trees.done"
}

if wanted big || wanted xfs || wanted tmpfs || wanted wine; then make_big_file; fi
if wanted small || wanted cores || wanted btrfs || wanted large || wanted unchanged ||
    wanted wine; then
    make_file_tree small "$small_files"
fi
if wanted large; then make_file_tree large "$large_files"; fi
if wanted mixed; then make_mixed_tree; fi
if wanted sparse; then make_sparse_file; fi
if wanted unchanged; then make_photos; fi
if wanted tree; then make_trees; fi

# ---------------------------------------------------------------------------------------------
# Timing. A group is a set of commands timed together: hyperfine runs them in rounds of a few runs
# each, the order rotating from round to round, so that every command sees the same state of the
# machine; the medians are taken over all rounds. Each command also runs once more under GNU time
# for its peak resident memory.

names=() cmds=() preps=()

add() { names+=("$1"); cmds+=("$2"); preps+=("${3:-:}"); }

reset_group() { names=() cmds=() preps=(); }

run_group() {
    local id=$1 r k i n=${#names[@]}
    say "timing $id: ${names[*]}"
    for ((r = 0; r < rounds; r++)); do
        local args=()
        for ((k = 0; k < n; k++)); do
            i=$(((k + r) % n))
            args+=(-n "${names[i]}" -p "${preps[i]}" "${cmds[i]}")
        done
        if ! hyperfine --style basic --output null --ignore-failure --warmup "$warmup" \
                --runs "$runs_per_round" --export-json "$work/json/$id.$r.json" \
                "${args[@]}" >>"$log" 2>&1; then
            say "hyperfine failed on $id; its log:"
            tail -20 "$log" >&2
            return 1
        fi
    done
    for ((i = 0; i < n; i++)); do
        measure_rss "$id" "${names[i]}" "${cmds[i]}" "${preps[i]}"
    done
}

measure_rss() {
    local id=$1 name=$2 cmd=$3 prep=$4 out=$work/time.txt kb
    sh -c "$prep"
    eval "/usr/bin/time -v -o \"\$out\" $cmd" >/dev/null 2>&1 || true
    kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$out")
    printf '%s\t%s\t%s\n' "$id" "$name" "${kb:-}" >>"$rss"
}

# row ID DATASET OPERATION OURS PEER TARGET: one line of the table.
row() { printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$@" >>"$rows"; }

# space_row DATASET WHAT OURS OURS_KIB PEER PEER_KIB LIMIT: disk space taken by one copy each;
# LIMIT is "+N" (at most N MiB more than the peer's) or "N" (at most N MiB).
space_row() { printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$@" >>"$space"; }

# Blocks a file takes, in KiB (du counts what is allocated, not the length).
used_kib() { du -k "$1" | awk '{ print $1 }'; }

# Free space of a file system, in KiB, once everything written has reached it.
free_kib() { sync; stat -f -c '%a %S' "$1" | awk '{ printf "%d\n", $1 * $2 / 1024 }'; }

# check ID NAME STATUS: whether the program did its job once before it was timed.
check() { printf '%s\t%s\t%s\n' "$@" >>"$checks"; }

# The program must have copied (or compared) correctly, or its times mean nothing.
check_copy() {
    local id=$1 name=$2 src=$3 out=$4 cmd=$5 status
    rm -rf "$out"
    if eval "$cmd" >/dev/null 2>&1; then status=0; else status=$?; fi
    if ((status != 0)); then
        check "$id" "$name" "exit status $status"
    elif ! diff -rq "$src" "$out" >/dev/null 2>&1; then
        check "$id" "$name" "copy differs"
    else
        check "$id" "$name" ok
    fi
    rm -rf "$out"
}

check_compare() {
    local id=$1 name=$2 cmd=$3 status
    if eval "$cmd" >/dev/null 2>&1; then status=0; else status=$?; fi
    if ((status != 0)); then
        check "$id" "$name" "exit status $status on equal files"
    else
        check "$id" "$name" ok
    fi
}

q() { printf '%q' "$1"; }

have_mirvel=0
[ -x "$mirvel" ] && have_mirvel=1
((have_mirvel)) || say "no $mirvel: the peers are timed alone"

# bench_dataset KEY LABEL SOURCE OPTIONS: copy, overwrite and compare on one dataset.
bench_dataset() {
    local key=$1 label=$2 src=$3 opts=$4
    local out=$work/out ref=$work/ref-$key
    local s o r m
    s=$(q "$src") o=$(q "$out") r=$(q "$ref") m=$(q "$mirvel")
    local fresh="rm -rf $o && sync" is_big=0 is_small=0
    [ "$key" != big ] || is_big=1
    [ "$key" != small ] || is_small=1
    # The targets: the big file is copied as fast as cp does; many files at once go faster.
    local vs_cp=0.60 vs_rsync=- vs_diff=-
    if ((is_big)); then vs_cp=1.00; fi
    if ((is_small)); then vs_cp=0.35 vs_rsync=0.60 vs_diff=0.35; fi

    rm -rf "$ref"
    cp -r --preserve=timestamps "$src/." "$ref"

    # Copy into a destination that does not exist yet: every file is new.
    reset_group
    if ((have_mirvel)); then
        add mirvel "$m $s $o $opts" "$fresh"
        check_copy "$key-copy" mirvel "$src" "$out" "$m $s $o $opts"
    fi
    add cp "cp -r --preserve=timestamps $s/. $o" "$fresh"
    add rsync "rsync -a $s/ $o/" "$fresh"
    if ((is_big)); then
        add dd "dd if=$s/big.bin of=$o/big.bin bs=1M status=none" "rm -rf $o && mkdir $o && sync"
    fi
    run_group "$key-copy"
    row "$key-copy" "$label" copy mirvel cp "$vs_cp"
    row "$key-copy" "$label" copy mirvel rsync "$vs_rsync"
    if ((is_big)); then row "$key-copy" "$label" copy mirvel dd 1.05; fi

    # /V beside a plain copy: each copy written out to the device and read back from there.
    if ((have_mirvel)); then
        reset_group
        add mirvel "$m $s $o $opts" "$fresh"
        add "mirvel /V" "$m $s $o $opts /V" "$fresh"
        check_copy "$key-verify" "mirvel /V" "$src" "$out" "$m $s $o $opts /V"
        run_group "$key-verify"
        row "$key-verify" "$label" "copy /V" "mirvel /V" mirvel -
    fi

    # Copy over an existing copy: every file is rewritten in place (rsync -I rewrites them too,
    # through a temporary file, instead of skipping the unchanged ones).
    rm -rf "$out"
    cp -r --preserve=timestamps "$src/." "$out"
    reset_group
    if ((have_mirvel)); then add mirvel "$m $s $o $opts" sync; fi
    add cp "cp -r --preserve=timestamps $s/. $o" sync
    add "rsync -I" "rsync -a -I $s/ $o/" sync
    if ((is_big)); then add dd "dd if=$s/big.bin of=$o/big.bin bs=1M status=none" sync; fi
    run_group "$key-over"
    row "$key-over" "$label" overwrite mirvel cp -
    row "$key-over" "$label" overwrite mirvel "rsync -I" -
    if ((is_big)); then row "$key-over" "$label" overwrite mirvel dd -; fi
    rm -rf "$out"

    # Compare with an identical copy.
    reset_group
    if ((have_mirvel)); then
        add "mirvel /C" "$m $s $r $opts /C"
        check_compare "$key-cmp" "mirvel /C" "$m $s $r $opts /C"
    fi
    if ((is_big)); then
        add cmp "cmp $s/big.bin $r/big.bin"
        # What reading both files takes: the floor of any compare.
        add "dd, both" "dd if=$s/big.bin of=/dev/null bs=1M status=none &&
            dd if=$r/big.bin of=/dev/null bs=1M status=none"
        run_group "$key-cmp"
        row "$key-cmp" "$label" compare "mirvel /C" cmp 0.40
        row "$key-cmp" "$label" compare "mirvel /C" "dd, both" 1.10
    else
        add "diff -rq" "diff -rq $s $r"
        run_group "$key-cmp"
        row "$key-cmp" "$label" compare "mirvel /C" "diff -rq" "$vs_diff"
    fi
}

if wanted big; then bench_dataset big "$big_label" "$big_dir" ""; fi
if wanted small; then bench_dataset small "10,000 x 4 KiB" "$data/small" /S; fi
if wanted mixed; then bench_dataset mixed "$mixed_files mixed" "$data/mixed" /S; fi

# The cost of each file, against cp -r -p, with the processors a small machine has: each pair of
# commands runs under the same taskset (the same processors for both). One worker on every
# processor, every worker on one processor and on two, and the workers of every processor.
bench_cores() {
    local s o m out=$work/out
    s=$(q "$data/small") o=$(q "$out") m=$(q "$mirvel")
    local fresh="rm -rf $o && sync" label="10,000 x 4 KiB"
    local last=$(($(nproc) - 1))
    reset_group
    if ((have_mirvel)); then
        add "mirvel --jobs=1" "$m $s $o /S --jobs=1" "$fresh"
        add "mirvel, 1 core" "taskset -c 0 $m $s $o /S" "$fresh"
        add "mirvel, 2 cores" "taskset -c 0-1 $m $s $o /S" "$fresh"
        add "mirvel, all cores" "taskset -c 0-$last $m $s $o /S" "$fresh"
        check_copy cores-copy "mirvel, 2 cores" "$data/small" "$out" "taskset -c 0-1 $m $s $o /S"
    fi
    add "cp -r -p" "cp -r -p $s/. $o" "$fresh"
    add "cp -r -p, 1 core" "taskset -c 0 cp -r -p $s/. $o" "$fresh"
    add "cp -r -p, 2 cores" "taskset -c 0-1 cp -r -p $s/. $o" "$fresh"
    add "cp -r -p, all cores" "taskset -c 0-$last cp -r -p $s/. $o" "$fresh"
    run_group cores-copy
    row cores-copy "$label" "copy, --jobs=1" "mirvel --jobs=1" "cp -r -p" 1.00
    row cores-copy "$label" "copy, 1 core" "mirvel, 1 core" "cp -r -p, 1 core" -
    row cores-copy "$label" "copy, 2 cores" "mirvel, 2 cores" "cp -r -p, 2 cores" 0.60
    row cores-copy "$label" "copy, all cores" "mirvel, all cores" "cp -r -p, all cores" 0.25
    rm -rf "$out"
}
if wanted cores; then bench_cores; fi

# Ten times the files: the time each file takes must not grow with the tree.
# The small tree is copied again in the same rounds, so that the two times
# per file are taken side by side: over the minutes between the groups the
# file system's own speed drifts by more than the difference looked for.
bench_large() {
    local out=$work/out s o m small
    s=$(q "$data/large") o=$(q "$out") m=$(q "$mirvel") small=$(q "$data/small")
    reset_group
    if ((have_mirvel)); then
        add mirvel "$m $s $o /S" "rm -rf $o && sync"
        add "mirvel, 10,000" "$m $small $o /S" "rm -rf $o && sync"
        check_copy large-copy mirvel "$data/large" "$out" "$m $s $o /S"
    fi
    add cp "cp -r --preserve=timestamps $s/. $o" "rm -rf $o && sync"
    run_group large-copy
    row large-copy "$large_label" copy mirvel cp -
    rm -rf "$out"
}
large_label="$(printf "%'d" "$large_files" 2>/dev/null || echo "$large_files") x 4 KiB"
if wanted large; then bench_large; fi

# Memory flat with the files: one level of directories of 1,000 files of 100 bytes, copied with
# /S at 20,000, 200,000 and 1,000,000 files. The peak resident memory (GNU time, %M) may grow
# with the largest directory, never with the files of the run: at 200,000 within 2 MiB of the
# figure at 20,000 and 12 MiB at most, at 1,000,000 16 MiB at most; the time per file stays
# within 5 % of the one at 20,000. Each count is copied a few times, the medians taken.
flat_counts=(20000 200000 1000000)
flat_per_dir=1000 flat_bytes=100

# make_flat_tree FILES: FILES files in directories of $flat_per_dir below one top directory.
make_flat_tree() {
    local files=$1 dir=$data/flat-$1 d
    [ -e "$dir.done" ] && return
    say "making $files files of $flat_bytes bytes in directories of $flat_per_dir"
    rm -rf "$dir"
    for ((d = 0; d < files / flat_per_dir; d++)); do
        mkdir -p "$dir/d$(printf %04d "$d")"
        head -c $((flat_per_dir * flat_bytes)) /dev/urandom |
            (cd "$dir/d$(printf %04d "$d")" && split -b "$flat_bytes" -a 3 -d - f)
    done
    touch "$dir.done"
}

# flat_run FILES OUT: one copy under GNU time; prints "peak-KiB<TAB>seconds<TAB>status".
flat_run() {
    local out=$2 measure=$work/flat-time.txt status
    rm -rf "$out" && sync
    if /usr/bin/time -f '%M	%e' -o "$measure" "$mirvel" "$data/flat-$1" "$out" /S \
            >/dev/null 2>&1; then status=0; else status=$?; fi
    printf '%s\t%s\n' "$(tail -1 "$measure")" "$status"
}

bench_memory() {
    local out=$work/out count runs=$((quick ? 1 : 3)) r
    for count in "${flat_counts[@]}"; do
        make_flat_tree "$count"
        say "copying $count files of $flat_bytes bytes ($runs runs)"
        for ((r = 0; r < runs; r++)); do
            printf '%s\t%s\n' "$count" "$(flat_run "$count" "$out")" >>"$flat"
        done
        # The copy must be whole, or its figures mean nothing.
        if ! diff -rq "$data/flat-$count" "$out" >/dev/null 2>&1; then
            printf '%s\tcopy differs\n' "$count" >>"$flat"
        fi
        rm -rf "$out"
    done
}
flat=$work/flat-rows.tsv
: >"$flat"
if wanted memory && ((have_mirvel)); then bench_memory; fi

# The backup of every evening: a second run over a copy that is there already, nothing changed
# since. Each tool runs over a copy it made itself (mirvel's times are even seconds, which rsync
# and cp -u would take for changes), so that each one's run finds nothing to do.
bench_unchanged() {
    local key=$1 label=$2 src=$3 opts=$4 s m out
    s=$(q "$src") m=$(q "$mirvel")
    local dest_mirvel=$work/again-mirvel dest_rsync=$work/again-rsync dest_cp=$work/again-cp
    rm -rf "$dest_mirvel" "$dest_rsync" "$dest_cp"
    rsync -a "$src/" "$dest_rsync/"
    cp -a "$src/." "$dest_cp"
    reset_group
    if ((have_mirvel)); then
        out=$(q "$dest_mirvel")
        eval "$m $s $out $opts" >/dev/null 2>&1 || true
        check_unchanged "$key" "mirvel /D" "$src" "$dest_mirvel" "$m $s $out $opts /D"
        add "mirvel /D" "$m $s $out $opts /D" sync
    fi
    add rsync "rsync -a $s/ $(q "$dest_rsync")/" sync
    add "cp -au" "cp -au $s/. $(q "$dest_cp")" sync
    run_group "$key"
    row "$key" "$label" "again, unchanged" "mirvel /D" rsync "$5"
    row "$key" "$label" "again, unchanged" "mirvel /D" "cp -au" "$6"
    rm -rf "$dest_mirvel" "$dest_rsync" "$dest_cp"
}

# A /D run over an unchanged copy must print nothing, end with 0 and leave the copy as it was.
check_unchanged() {
    local id=$1 name=$2 src=$3 out=$4 cmd=$5 status printed before after
    before=$(find "$out" -type f -printf '%P %s %T@ %C@\n' | sort)
    if printed=$(eval "$cmd" 2>&1); then status=0; else status=$?; fi
    after=$(find "$out" -type f -printf '%P %s %T@ %C@\n' | sort)
    if ((status != 0)); then
        check "$id" "$name" "exit status $status"
    elif [ -n "$printed" ]; then
        check "$id" "$name" "printed lines"
    elif [ "$before" != "$after" ] || ! diff -rq "$src" "$out" >/dev/null 2>&1; then
        check "$id" "$name" "copy touched or different"
    else
        check "$id" "$name" ok
    fi
}

photo_label="$photo_files x $photo_mib MiB"
if wanted unchanged; then
    bench_unchanged small-again "10,000 x 4 KiB" "$data/small" /S 0.50 -
    bench_unchanged photos-again "$photo_label" "$photo_dir" "" - 1.50
fi

# peak_row ID DATASET OURS OTHER LIMIT: the peak memory of OURS at most LIMIT MiB above OTHER's,
# both timed in group ID.
peak_row() { printf '%s\t%s\t%s\t%s\t%s\n' "$@" >>"$peaks"; }

# bench_tree KEY LABEL SOURCE: /T with 8 workers on a whole tree, against the peers that follow
# links as /T does: a copy into a new directory, a second run over an unchanged copy (each tool
# over its own), and a compare. On the deep tree the /S copy of the same files over one level
# runs in the same rounds, for the memory that the depth costs.
bench_tree() {
    local key=$1 label=$2 src=$3 out=$work/out ref=$work/ref-$1 s o r m
    s=$(q "$src") o=$(q "$out") r=$(q "$ref") m="env MIRVEL_JOBS=8 $(q "$mirvel")"
    local fresh="rm -rf $o && sync"
    rm -rf "$ref"
    cp -rL --preserve=timestamps "$src/." "$ref"

    reset_group
    if ((have_mirvel)); then
        add "mirvel /T" "$m $s $o /T" "$fresh"
        check_copy "$key-copy" "mirvel /T" "$src" "$out" "$m $s $o /T"
        if [ "$key" = deep ]; then add "mirvel /S, one level" "$m $(q "$data/flat") $o /S" "$fresh"; fi
    fi
    add "cp -rL" "cp -rL --preserve=timestamps $s/. $o" "$fresh"
    add "rsync -aL" "rsync -aL $s/ $o/" "$fresh"
    run_group "$key-copy"
    row "$key-copy" "$label" copy "mirvel /T" "cp -rL" 0.30
    row "$key-copy" "$label" copy "mirvel /T" "rsync -aL" 0.20
    if [ "$key" = deep ]; then peak_row "$key-copy" "$label" "mirvel /T" "mirvel /S, one level" 2; fi
    rm -rf "$out"

    local again_mirvel=$work/again-mirvel again_rsync=$work/again-rsync
    rm -rf "$again_mirvel" "$again_rsync"
    rsync -aL "$src/" "$again_rsync/"
    reset_group
    if ((have_mirvel)); then
        eval "$m $s $(q "$again_mirvel") /T" >/dev/null 2>&1 || true
        check_unchanged "$key-again" "mirvel /T /D" "$src" "$again_mirvel" \
            "$m $s $(q "$again_mirvel") /T /D"
        add "mirvel /T /D" "$m $s $(q "$again_mirvel") /T /D" sync
    fi
    add "rsync -aL" "rsync -aL $s/ $(q "$again_rsync")/" sync
    run_group "$key-again"
    row "$key-again" "$label" "again, unchanged" "mirvel /T /D" "rsync -aL" 0.50
    rm -rf "$again_mirvel" "$again_rsync"

    reset_group
    if ((have_mirvel)); then
        add "mirvel /T /C" "$m $s $r /T /C"
        check_compare "$key-cmp" "mirvel /T /C" "$m $s $r /T /C"
    fi
    add "diff -r" "diff -r $s $r"
    run_group "$key-cmp"
    row "$key-cmp" "$label" compare "mirvel /T /C" "diff -r" 0.30
    rm -rf "$ref"
}

if wanted tree; then
    bench_tree deep "$(printf "%'d" "$tree_files" 2>/dev/null || echo "$tree_files") in a tree" \
        "$data/deep"
    bench_tree real "$real_tree" "$data/real"
fi

# ---------------------------------------------------------------------------------------------
# time_copy_beside_cp ID LABEL SOURCE OUT [TARGET]: a copy into a new OUT, mirvel and cp, at
# most TARGET times cp's time (twice without one).
time_copy_beside_cp() {
    local id=$1 label=$2 src=$3 out=$4 target=${5:-2.00} s o m
    s=$(q "$src") o=$(q "$out") m=$(q "$mirvel")
    reset_group
    if ((have_mirvel)); then
        add mirvel "$m $s $o" "rm -rf $o && sync"
        check_copy "$id" mirvel "$src" "$out" "$m $s $o"
    fi
    add cp "cp -r --preserve=timestamps $s/. $o" "rm -rf $o && sync"
    run_group "$id"
    row "$id" "$label" copy mirvel cp "$target"
}

# A sparse file: the copy must skip its holes, as cp does, in time and in blocks.

bench_sparse() {
    local label="4 GiB sparse, 5 B data" out=$work/out
    time_copy_beside_cp sparse-copy "$label" "$sparse_dir" "$out"

    local ours=- peer
    if ((have_mirvel)); then
        rm -rf "$out"
        "$mirvel" "$sparse_dir" "$out" >/dev/null 2>&1 || true
        ours=$(used_kib "$out/sparse.bin" 2>/dev/null || echo -)
    fi
    rm -rf "$out"
    cp -r --preserve=timestamps "$sparse_dir/." "$out"
    peer=$(used_kib "$out/sparse.bin")
    rm -rf "$out"
    space_row "$label" "blocks of the copy" mirvel "$ours" cp "$peer" +1.00
}

if wanted sparse; then bench_sparse; fi

# ---------------------------------------------------------------------------------------------
# The big file on XFS, which shares extents: the copy must share them as cp does, in time and in
# free space. The image lives in the work directory and is made, mounted and removed here.

xfs_note=""
xfs_unavailable() {
    if [ "$(id -u)" -ne 0 ]; then echo "a loop mount needs root"; return; fi
    local tool
    for tool in mkfs.xfs losetup mount umount; do
        command -v "$tool" >/dev/null || { echo "$tool is missing"; return; }
    done
    [ -e /dev/loop-control ] || { echo "no loop devices"; return; }
    grep -qw xfs /proc/filesystems || modprobe xfs 2>/dev/null ||
        { echo "the kernel has no XFS"; return; }
}

# Sets xfs_mount, or xfs_note to say why there is none.
mount_xfs() {
    local image=$work/xfs.img mnt=$work/xfs
    truncate -s $((big_mib * 2 + 512))M "$image"
    if ! mkfs.xfs -q -m reflink=1 "$image" >/dev/null 2>&1; then
        xfs_note="mkfs.xfs failed"
        return
    fi
    if ! xfs_device=$(losetup --find --show "$image" 2>/dev/null); then
        xfs_device="" xfs_note="no loop device free"
        return
    fi
    mkdir -p "$mnt"
    if ! mount -t xfs "$xfs_device" "$mnt" 2>/dev/null; then
        xfs_note="the XFS image cannot be mounted"
        return
    fi
    xfs_mount=$mnt
}

bench_xfs() {
    local label="XFS: $big_label" mnt=$xfs_mount
    local src=$mnt/src out=$mnt/out
    mkdir -p "$src"
    say "copying the $big_label onto XFS"
    cat "$big_dir/big.bin" >"$src/big.bin"
    touch -r "$big_dir/big.bin" "$src/big.bin"
    sync
    time_copy_beside_cp xfs-copy "$label" "$src" "$out" 1.00

    local ours=- peer before
    if ((have_mirvel)); then
        rm -rf "$out"
        before=$(free_kib "$mnt")
        "$mirvel" "$src" "$out" >/dev/null 2>&1 || true
        ours=$((before - $(free_kib "$mnt")))
    fi
    rm -rf "$out"
    before=$(free_kib "$mnt")
    cp -r --preserve=timestamps "$src/." "$out"
    peer=$((before - $(free_kib "$mnt")))
    rm -rf "$out"
    space_row "$label" "free space taken" mirvel "$ours" cp "$peer" 16.00
}

xfs_note=$(xfs_unavailable)
wanted xfs || xfs_note="not asked for (--only $only)"
if [ -z "$xfs_note" ]; then
    mount_xfs
fi
if [ -n "$xfs_mount" ]; then
    bench_xfs
    release_xfs
    rm -f "$work/xfs.img"
else
    say "XFS rows skipped: $xfs_note"
fi

# ---------------------------------------------------------------------------------------------
# The 10,000 files on btrfs, which shares extents as XFS does but keeps all of a subvolume's
# files in one tree: the copy against cp's with --reflink=auto, with 8 workers and with one. The
# image lives in the work directory and is made, mounted and removed here.

btrfs_note=""
btrfs_unavailable() {
    if [ "$(id -u)" -ne 0 ]; then echo "a loop mount needs root"; return; fi
    local tool
    for tool in mkfs.btrfs losetup mount umount; do
        command -v "$tool" >/dev/null || { echo "$tool is missing"; return; }
    done
    [ -e /dev/loop-control ] || { echo "no loop devices"; return; }
    grep -qw btrfs /proc/filesystems || modprobe btrfs 2>/dev/null ||
        { echo "the kernel has no btrfs"; return; }
}

# Sets btrfs_mount, or btrfs_note to say why there is none.
mount_btrfs() {
    local image=$work/btrfs.img mnt=$work/btrfs
    truncate -s 1G "$image"
    if ! mkfs.btrfs -q "$image" >/dev/null 2>&1; then
        btrfs_note="mkfs.btrfs failed"
        return
    fi
    if ! btrfs_device=$(losetup --find --show "$image" 2>/dev/null); then
        btrfs_device="" btrfs_note="no loop device free"
        return
    fi
    mkdir -p "$mnt"
    if ! mount -t btrfs "$btrfs_device" "$mnt" 2>/dev/null; then
        btrfs_note="the btrfs image cannot be mounted"
        return
    fi
    btrfs_mount=$mnt
}

bench_btrfs() {
    local label="btrfs: 10,000 x 4 KiB" src=$btrfs_mount/small out=$btrfs_mount/out s o m
    say "copying the 10,000 files onto btrfs"
    cp -r --preserve=timestamps "$data/small/." "$src"
    sync
    s=$(q "$src") o=$(q "$out") m=$(q "$mirvel")
    local fresh="rm -rf $o && sync"
    reset_group
    if ((have_mirvel)); then
        add "mirvel --jobs=8" "$m $s $o /S --jobs=8" "$fresh"
        add "mirvel --jobs=1" "$m $s $o /S --jobs=1" "$fresh"
        check_copy btrfs-copy "mirvel --jobs=8" "$src" "$out" "$m $s $o /S --jobs=8"
    fi
    add "cp --reflink=auto" "cp -r -p --reflink=auto $s/. $o" "$fresh"
    run_group btrfs-copy
    row btrfs-copy "$label" "copy, 8 workers" "mirvel --jobs=8" "cp --reflink=auto" 0.50
    row btrfs-copy "$label" "copy, --jobs=1" "mirvel --jobs=1" "cp --reflink=auto" 1.00
    rm -rf "$out"
}

btrfs_note=$(btrfs_unavailable)
wanted btrfs || btrfs_note="not asked for (--only $only)"
if [ -z "$btrfs_note" ]; then
    mount_btrfs
fi
if [ -n "$btrfs_mount" ]; then
    bench_btrfs
    release_btrfs
    rm -f "$work/btrfs.img"
else
    say "btrfs rows skipped: $btrfs_note"
fi

# ---------------------------------------------------------------------------------------------
# The big file on tmpfs, where the kernel could only move the bytes: the copy against cp's.

tmpfs_note=""
if [ "$(id -u)" -ne 0 ]; then
    tmpfs_note="a tmpfs mount needs root"
elif ! wanted tmpfs; then
    tmpfs_note="not asked for (--only $only)"
fi
if [ -z "$tmpfs_note" ]; then
    mkdir -p "$work/tmpfs"
    if mount -t tmpfs -o size=$((big_mib * 2 + 256))M tmpfs "$work/tmpfs" 2>/dev/null; then
        tmpfs_mount=$work/tmpfs
    else
        tmpfs_note="tmpfs cannot be mounted"
    fi
fi
if [ -n "$tmpfs_mount" ]; then
    mkdir -p "$tmpfs_mount/src"
    cp --preserve=timestamps "$big_dir/big.bin" "$tmpfs_mount/src/big.bin"
    time_copy_beside_cp tmpfs-copy "tmpfs: $big_label" "$tmpfs_mount/src" "$tmpfs_mount/out" 1.00
    release_tmpfs
else
    say "tmpfs rows skipped: $tmpfs_note"
fi

# ---------------------------------------------------------------------------------------------
# Under Wine: MIRVEL.EXE against Wine's xcopy, in a prefix of our own with one persistent
# wineserver for the whole run, so that no other Wine session is touched.

wine_path() { printf 'Z:%s' "${1//\//\\}"; }

start_wine() {
    export WINEPREFIX=${keep:+$data/wineprefix}
    WINEPREFIX=${WINEPREFIX:-$work/wineprefix}
    export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    mkdir -p "$WINEPREFIX"
    say "starting wineserver (prefix $WINEPREFIX)"
    # A server left running in our prefix (an earlier run that was stopped) gives way first.
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    wineserver -p
    wine_running=1
    wine cmd /c exit >/dev/null 2>&1
}

bench_wine() {
    local exe w_small w_big w_out w_ref out=$work/wout
    start_wine
    exe=$(q "$mirvel_exe")
    w_small=$(q "$(wine_path "$data/small")")
    w_big=$(q "$(wine_path "$big_dir")")
    w_out=$(q "$(wine_path "$out")")
    w_ref=$(q "$(wine_path "$work/ref-small")")
    local o fresh
    o=$(q "$out")
    fresh="rm -rf $o && sync"
    [ -d "$work/ref-small" ] || cp -r --preserve=timestamps "$data/small/." "$work/ref-small"

    reset_group
    add MIRVEL.EXE "wine $exe $w_small $w_out /S" "$fresh"
    add xcopy "wine xcopy /S /I /Y /Q $w_small $w_out" "$fresh"
    add "MIRVEL.EXE /C" "wine $exe $w_small $w_ref /S /C"
    check_copy wine-small MIRVEL.EXE "$data/small" "$out" "wine $exe $w_small $w_out /S"
    check_compare wine-small "MIRVEL.EXE /C" "wine $exe $w_small $w_ref /S /C"
    run_group wine-small
    row wine-small "Wine: 10,000 x 4 KiB" copy MIRVEL.EXE xcopy -
    row wine-small "Wine: 10,000 x 4 KiB" "compare vs copy" "MIRVEL.EXE /C" xcopy -

    reset_group
    add MIRVEL.EXE "wine $exe $w_big $w_out" "$fresh"
    add xcopy "wine xcopy /S /I /Y /Q $w_big $w_out" "$fresh"
    check_copy wine-big MIRVEL.EXE "$big_dir" "$out" "wine $exe $w_big $w_out"
    run_group wine-big
    row wine-big "Wine: $big_label" copy MIRVEL.EXE xcopy -

    # /V beside a plain copy, on the big file: 10,000 files each written out under Wine would
    # take longer than the rest of the run together (the Linux rows show that cost per file).
    reset_group
    add MIRVEL.EXE "wine $exe $w_big $w_out" "$fresh"
    add "MIRVEL.EXE /V" "wine $exe $w_big $w_out /V" "$fresh"
    check_copy wine-verify "MIRVEL.EXE /V" "$big_dir" "$out" "wine $exe $w_big $w_out /V"
    run_group wine-verify
    row wine-verify "Wine: $big_label" "copy /V" "MIRVEL.EXE /V" MIRVEL.EXE -
    rm -rf "$out"

    # The evening's backup again over an unchanged copy: /D beside xcopy /D, each over its own
    # first copy.
    local w_again x_again
    w_again=$(q "$(wine_path "$work/again-exe")") x_again=$(q "$(wine_path "$work/again-xcopy")")
    rm -rf "$work/again-exe" "$work/again-xcopy"
    wine "$mirvel_exe" "$(wine_path "$data/small")" "$(wine_path "$work/again-exe")" /S \
        >/dev/null 2>&1 || true
    wine xcopy /S /I /Y /Q "$(wine_path "$data/small")" "$(wine_path "$work/again-xcopy")" \
        >/dev/null 2>&1 || true
    reset_group
    add "MIRVEL.EXE /D" "wine $exe $w_small $w_again /S /D" sync
    add "xcopy /D" "wine xcopy /S /I /Y /Q /D $w_small $x_again" sync
    check_unchanged wine-again "MIRVEL.EXE /D" "$data/small" "$work/again-exe" \
        "wine $exe $w_small $w_again /S /D"
    run_group wine-again
    row wine-again "Wine: 10,000 x 4 KiB" "again, unchanged" "MIRVEL.EXE /D" "xcopy /D" -
    rm -rf "$work/again-exe" "$work/again-xcopy"
}

wine_note=""
if ((!use_wine)); then
    wine_note="Wine part skipped (--no-wine)"
elif ! wanted wine; then
    wine_note="Wine part not asked for (--only $only)"
elif ! command -v wine >/dev/null || ! command -v wineserver >/dev/null; then
    wine_note="Wine part skipped: wine is not installed"
elif [ ! -f "$mirvel_exe" ]; then
    wine_note="Wine part skipped: no $mirvel_exe"
else
    bench_wine
fi

# ---------------------------------------------------------------------------------------------
# The table.

describe_run() {
    printf 'mirvel benchmark, %s\n' "$(date '+%Y-%m-%d %H:%M')"
    printf 'host: %s, %s CPUs, %s; file system: %s\n' "$(uname -sr)" "$(nproc)" \
        "$(awk '/MemTotal/ {printf "%.0f GiB RAM", $2 / 1048576}' /proc/meminfo)" \
        "$(findmnt -no FSTYPE --target "$work" 2>/dev/null || echo unknown)"
    printf 'runs: %d rounds of %d (+%d warm-up) per command, order rotated each round; medians\n' \
        "$rounds" "$runs_per_round" "$warmup"
    printf 'programs: %s%s, %s workers\n' "$mirvel" "$( ((have_mirvel)) || echo ' (missing)')" \
        "$workers"
    if [ -n "$xfs_note" ]; then
        printf 'XFS rows skipped: %s\n' "$xfs_note"
    fi
    if [ -n "$btrfs_note" ]; then
        printf 'btrfs rows skipped: %s\n' "$btrfs_note"
    fi
    if [ -n "$tmpfs_note" ]; then
        printf 'tmpfs rows skipped: %s\n' "$tmpfs_note"
    fi
    if [ -z "$wine_note" ]; then
        printf 'under Wine %s: %s\n' "$(wine --version 2>/dev/null)" "$mirvel_exe"
    else
        printf '%s\n' "$wine_note"
    fi
}

print_table() {
    python3 - "$work/json" "$rows" "$rss" "$checks" "$space" "$workers" "$small_files" \
        "$large_files" "$flat" "$peaks" <<'EOF'
import glob, json, os, statistics, sys

json_dir, rows_file, rss_file, checks_file, space_file = sys.argv[1:6]
workers, small_files, large_files = (int(value) for value in sys.argv[6:9])
flat_file = sys.argv[9]
peaks_file = sys.argv[10]

def read_tsv(path):
    with open(path) as f:
        return [line.rstrip("\n").split("\t") for line in f if line.strip()]

times = {}
exit_codes = {}
for path in glob.glob(os.path.join(json_dir, "*.json")):
    group = os.path.basename(path).rsplit(".", 2)[0]
    with open(path) as f:
        for result in json.load(f)["results"]:
            key = (group, result["command"])
            times.setdefault(key, []).extend(result["times"])
            exit_codes.setdefault(key, []).extend(result["exit_codes"])
rss = {(g, n): int(kb) for g, n, kb in read_tsv(rss_file) if kb}
checks = {(g, n): s for g, n, s in read_tsv(checks_file)}

def median(group, name):
    runs = times.get((group, name))
    return statistics.median(runs) if runs else None

def seconds(value):
    return "-" if value is None else f"{value:.3f}"

def mib(group, name):
    kb = rss.get((group, name))
    return "-" if kb is None else f"{kb / 1024:.1f}"

def failed_runs(group, name):
    # A run that failed did not do the work, so its time cannot stand in a ratio.
    codes = exit_codes.get((group, name), [])
    bad = [c for c in codes if c != 0]
    return f"{name} exit {bad[0]} in {len(bad)} of {len(codes)} runs" if bad else None

def check_of(group, name):
    # The overwrite runs use the program that the copy check passed.
    for key in (group, group.replace("-over", "-copy")):
        if (key, name) in checks:
            return checks[(key, name)]
    return "ok"

header = ["dataset", "operation", "ours", "ours s", "peer", "peer s", "ratio", "target", "met",
          "RSS MiB ours/peer"]
table = []
for group, dataset, operation, ours, peer, target in read_tsv(rows_file):
    ours_s, peer_s = median(group, ours), median(group, peer)
    ratio = ours_s / peer_s if ours_s is not None and peer_s else None
    state = check_of(group, ours)
    failure = failed_runs(group, ours) or failed_runs(group, peer)
    if ours_s is None:
        met = "not run"
    elif state != "ok":
        met = "FAILED: " + state
    elif failure:
        met = "FAILED: " + failure
    elif target == "-":
        met = ""
    else:
        met = "yes" if ratio <= float(target) + 0.005 else "NO"
    table.append([dataset, operation, ours, seconds(ours_s), peer, seconds(peer_s),
                  "-" if ratio is None else f"{ratio:.2f}", target, met,
                  f"{mib(group, ours)} / {mib(group, peer)}"])

# The time per file of the large tree against the small one's, timed in the
# same rounds: no worse.
small_s = median("large-copy", "mirvel, 10,000") or median("small-copy", "mirvel")
large_s = median("large-copy", "mirvel")
if small_s and large_s:
    per_small, per_large = small_s / small_files * 1e6, large_s / large_files * 1e6
    ratio = per_large / per_small
    table.append([f"{large_files:,} x 4 KiB", "time per file", "mirvel", f"{per_large:.1f}",
                  f"mirvel, {small_files:,}", f"{per_small:.1f}", f"{ratio:.2f}", "1.00",
                  "yes" if ratio <= 1.005 else "NO", "(us per file)"])

# Peak memory against cp's on every dataset: at most 1 MiB more for each worker.
allowed = float(workers)
for group, dataset, operation, ours, peer, target in read_tsv(rows_file):
    if operation != "copy" or peer != "cp" or (group, ours) not in rss or (group, peer) not in rss:
        continue
    extra = (rss[(group, ours)] - rss[(group, peer)]) / 1024
    table.append([dataset, "peak RSS", ours, f"{rss[(group, ours)] / 1024:.2f}", peer,
                  f"{rss[(group, peer)] / 1024:.2f}", f"{extra:+.2f}", f"+{allowed:.2f}",
                  "yes" if extra <= allowed else "NO", "(MiB, not s)"])

# Peak memory of one mirvel run against another's in the same rounds: at most LIMIT MiB more.
for group, dataset, ours, other, limit in read_tsv(peaks_file):
    if (group, ours) not in rss or (group, other) not in rss:
        continue
    extra = (rss[(group, ours)] - rss[(group, other)]) / 1024
    table.append([dataset, "peak RSS", ours, f"{rss[(group, ours)] / 1024:.2f}", other,
                  f"{rss[(group, other)] / 1024:.2f}", f"{extra:+.2f}", f"+{float(limit):.2f}",
                  "yes" if extra <= float(limit) else "NO", "(MiB, not s)"])

# Disk space taken by one copy each, in MiB: at most the peer's plus N ("+N"), or at most N.
for dataset, what, ours, ours_kib, peer, peer_kib, limit in read_tsv(space_file):
    if ours_kib == "-":
        table.append([dataset, what, ours, "-", peer, f"{int(peer_kib) / 1024:.2f}", "-", limit,
                      "not run", "(MiB, not s)"])
        continue
    ours_mib, peer_mib = int(ours_kib) / 1024, int(peer_kib) / 1024
    if limit.startswith("+"):
        extra = ours_mib - peer_mib
        shown, met = f"{extra:+.2f}", extra <= float(limit)
    else:
        shown, met = "-", ours_mib <= float(limit)
    table.append([dataset, what, ours, f"{ours_mib:.2f}", peer, f"{peer_mib:.2f}", shown, limit,
                  "yes" if met else "NO", "(MiB, not s)"])

# Memory flat with the files: the copies of one level of 1,000-file directories. Peak RSS at
# each count (the largest of its runs) against the figure at 20,000 files and against a
# ceiling, and the time per file (the median) against the one at 20,000.
flat_runs, flat_failed = {}, {}
for fields in read_tsv(flat_file):
    count = int(fields[0])
    if len(fields) == 2:
        flat_failed[count] = fields[1]
        continue
    kb, secs, status = fields[1:4]
    flat_runs.setdefault(count, []).append((int(kb), float(secs), int(status)))
    if int(status) != 0:
        flat_failed[count] = "exit status " + status
flat_targets = {20000: (None, None), 200000: (2.0, 12.0), 1000000: (None, 16.0)}
if 20000 in flat_runs:
    base_kb = max(kb for kb, _, _ in flat_runs[20000])
    base_us = statistics.median(s for _, s, _ in flat_runs[20000]) / 20000 * 1e6
    for count in sorted(flat_runs):
        peak = max(kb for kb, _, _ in flat_runs[count]) / 1024
        extra = peak - base_kb / 1024
        above, ceiling = flat_targets.get(count, (None, None))
        met = [extra <= above] if above is not None else []
        met += [peak <= ceiling] if ceiling is not None else []
        target = " and ".join(([f"+{above:.0f}"] if above is not None else [])
                              + ([f"<= {ceiling:.0f}"] if ceiling is not None else [])) or "-"
        state = ("FAILED: " + flat_failed[count] if count in flat_failed
                 else "" if not met else "yes" if all(met) else "NO")
        table.append([f"{count:,} x {100} B, /S", "peak RSS", "mirvel", f"{peak:.2f}",
                      "mirvel, 20,000", f"{base_kb / 1024:.2f}", f"{extra:+.2f}", target, state,
                      "(MiB, not s)"])
    for count in sorted(flat_runs):
        if count == 20000:
            continue
        per_file = statistics.median(s for _, s, _ in flat_runs[count]) / count * 1e6
        ratio = per_file / base_us
        table.append([f"{count:,} x {100} B, /S", "time per file", "mirvel", f"{per_file:.1f}",
                      "mirvel, 20,000", f"{base_us:.1f}", f"{ratio:.2f}", "1.05",
                      "yes" if ratio <= 1.055 else "NO", "(us per file)"])

widths = [max(len(r[i]) for r in [header] + table) for i in range(len(header))]
def line(cells):
    return "  ".join(c.ljust(w) for c, w in zip(cells, widths)).rstrip()
print()
print(line(header))
print(line(["-" * w for w in widths]))
for r in table:
    print(line(r))
EOF
}

report=$work/table.txt
{ describe_run; print_table; } | tee "$report"
# With --keep the figures stay for a later look: the table, the raw hyperfine runs, the log.
if [ -n "$keep" ]; then
    results=$data/results-$(date +%Y%m%d-%H%M%S)
    mkdir -p "$results"
    cp -r "$report" "$work/json" "$rows" "$rss" "$checks" "$space" "$flat" "$peaks" "$log" "$results/"
    say "results kept in $results"
fi
