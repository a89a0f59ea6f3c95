// The console lines of the files the workers do, released in the order the
// walk handed the files out: one output slot per file, and one for what the
// walk itself prints between files. The slot at the head of the order is
// written to the console as it comes (its progress shows live), from the
// moment it gets there; the others hold their bytes until every slot
// before them is done. The pool calls these under its lock, except where
// a function says it is the worker's own.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "messages/status.h"

// Thousands are held at a time: the small fields come first, together.
struct OutputSlot {
    bool is_file;
    bool done;  // a file's, set by its worker under the lock; a text slot is born done
    // A file's `held` and `live`, between its worker and its turn at the
    // head: held for a moment only, and one in each slot.
    std::atomic_flag output_busy = ATOMIC_FLAG_INIT;
    bool live;          // at the head: its worker writes straight out
    StatusCode result;  // a file's, set by its worker
    std::string held;   // bytes not yet written
    // Where in `held` the number of its numbered line goes, while not yet
    // known; NO_NUMBER otherwise.
    std::size_t number_at;
    bool numbered;  // it has a numbered line whose number the order gives
};

// Every slot not yet printed, in walk order.
struct OutputOrder {
    std::deque<OutputSlot*> slots;
    // The numbered lines of the slots printed so far: changed only as
    // slots are released, which the slot at the head waits for, so its
    // worker may read it while it writes.
    int lines_numbered = 0;
};

// The output of the file a worker is doing.
struct FileOutput {
    OutputOrder* order;
    OutputSlot* slot;
};

OutputSlot* output_slot_new(bool is_file);

// A file handed out takes its place at the end of the order; at the head,
// it writes straight out from now on.
void output_add_file(OutputOrder* order, OutputSlot* slot);

// The walk's own bytes: after every file handed out before them.
void output_walk_bytes(OutputOrder* order, const char* bytes, std::size_t length);

// The worker's: its file's bytes, straight out at the head, else held.
// While a file is at the head no one else writes to the console (the walk
// adds slots behind it, the others wait for it).
void output_file_bytes(FileOutput* output, const char* bytes, std::size_t length);

// The worker's: where the number of its numbered line goes (see
// pool_number_here).
void output_number_here(FileOutput* output);

// The worker's, once its file is done: a file done may wait long for its
// turn, behind thousands of others, and keeps its lines in no more memory
// than they take.
void output_keep_only_lines(OutputSlot* slot);

// The file is done; when it is at the head, its lines and those of the
// slots done behind it go out, and the next slot, if any, writes for
// itself. The results of the files printed go to `results`; returns how
// many they are.
std::size_t output_file_done(OutputOrder* order, OutputSlot* slot,
                             std::vector<StatusCode>* results);
