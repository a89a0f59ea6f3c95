// Copies written aside: each copy is written as a file without its final
// name and takes that name in one step once it is complete.
#pragma once

#include <string>

#include "platform/files.h"

// A copy is written as a file without its final name, in the directory that
// is to hold it, and takes that name in one step once it is complete: a
// failure, an interruption or a crash never leaves a part of a file under a
// final name, nor takes away the older copy there.

// A copy being written. On Linux, where the file system has them, it is an
// unnamed file, which nothing can leave behind; elsewhere it has a hidden
// temporary name in the destination's directory (POSIX ".~mv" and six
// letters or digits; Win32 "~MV" and five, with the hidden attribute),
// made exclusively, so that runs writing into one directory never meet.
struct PendingFile {
    FileHandle file = NO_FILE;  // open for writing; NO_FILE once closed
    std::string temporary;      // its temporary name, in the program's form; "" while unnamed
    bool close_failed = false;  // pending_place failed as it closed it: a write failure
    // The directory that is to hold it, when the caller holds it open
    // (VolumeFacts): the copy is made and named relative to it.
    DirectoryHandle directory = NO_DIRECTORY;
    // /V: the name is to be on the medium once taken. Win32 moves the copy
    // written through; POSIX flushes each destination directory once the
    // last name is taken in it (dir_flush, called by the job).
    bool write_through = false;
};

// Makes the file that is to become `destination`, with the permission bits
// a new copy of `model` gets (POSIX). `opened`, when given, gets its facts:
// its identity is the one the copy keeps under its final name. The final
// name itself is not looked at: final_name_check does that first. The
// record is made anew but for `pending->directory`, which stays.
[[nodiscard]] int pending_create(const char* destination, const FileFacts* model,
                                 PendingFile* pending, FileFacts* opened = nullptr);
// Opens the copy for reading past the system's cache, as file_open_read_back
// does a named file, for the compare of /V before the copy is named.
[[nodiscard]] int pending_open_read_back(const PendingFile& pending, FileHandle* file);
// How a copy takes its name.
enum PlaceMode {
    PLACE_NEW,      // never over a name that is there: RT_EXISTS, the copy still pending
    PLACE_REPLACE,  // over the file there
    // /R: over the file there whatever its attributes. POSIX needs nothing
    // more, a rename asking only the directory's permission; Win32 clears
    // the attributes that keep a move out only once one was refused for
    // them, and gives them back if the move still fails. The file replaced
    // is never changed otherwise: it may be the source, another hard link,
    // a snapshot's file.
    PLACE_REPLACE_CLEARED,
};
// Closes the complete copy and gives it the name `destination` in one step.
// On Win32 the hidden attribute is taken off first. A failure leaves the
// copy pending, for pending_drop.
[[nodiscard]] int pending_place(PendingFile* pending, const char* destination, PlaceMode mode);
// Closes the copy if it is still open and removes it: nothing of it stays.
void pending_drop(PendingFile* pending);

// What stands at a copy's final name, looked at without opening it.
struct FinalName {
    bool exists;
    bool regular;     // a plain file; false for a directory, device or pipe
    FileFacts facts;  // when it exists: length, time, identity
};
// The rules of what may be replaced, checked on the final name before the
// copy begins and again just before the name is taken: a symbolic link
// there is RT_ACCESS, and left alone; the very file `model` describes is
// ST_SAME_FILE; a read-only file (Win32: read-only, hidden or system) is
// RT_ACCESS unless `force` is set, the attributes then being cleared by the
// caller just before the rename. 0 otherwise, with `found` saying what is
// there. `directory`, when held, is the one that holds `destination`.
[[nodiscard]] int final_name_check(const char* destination, const FileFacts* model, bool force,
                                   FinalName* found, DirectoryHandle directory = NO_DIRECTORY);

// What a host saw at a final name that exists, for final_name_verdict.
struct FinalNameLook {
    bool link;       // a symbolic link (POSIX) or a reparse point (Win32)
    bool same_file;  // the very file the copy is made from
    bool regular;    // a plain file
    // Not to be written. Only a regular file's counts, and only without
    // `force`: the host may leave it false otherwise, and save the call it
    // may cost.
    bool read_only;
};
// The rules above, the same on both hosts.
[[nodiscard]] int final_name_verdict(const FinalNameLook& look, bool force);
