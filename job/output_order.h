// The console lines of the files the workers do, released in the order the
// walk handed the files out: one output slot per file, and one for what the
// walk itself prints between files. The slot at the head of the order lets
// its lines through as they come (its progress shows live), from the moment
// it gets there; the others hold their bytes until every slot before them
// is done. The pool calls these under its lock, except where a function
// says it is the worker's own; no line is written under the lock: what is
// released is written by one thread at a time, the releaser, after it let
// the lock go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "messages/status.h"
#include "platform/console.h"

// Thousands are held at a time: the small fields come first, together.
struct OutputSlot {
    bool is_file;
    bool done;            // a file's, set under the lock; a text slot is born done
    bool numbered;        // it has a numbered line whose number the order gives
    bool taken;           // a worker has begun it
    bool waits_again;     // it waits to be done again, alone
    StatusCode result;    // a file's, set by its worker
    std::int64_t length;  // what its copy may write, once its worker knows; -1 before
    // Where in the held lines the number of its numbered line goes, while
    // not yet known; NO_NUMBER otherwise.
    std::size_t number_at;
    // A file's lines, between its worker and its turn at the head: live at
    // the head, held before.
    Output lines;
};

// Every slot not yet printed, in walk order.
struct OutputOrder {
    std::deque<OutputSlot*> slots;
    // The numbered lines of the slots printed so far: changed only as
    // slots are released, which the slot at the head waits for, so its
    // worker may read it while it writes.
    int lines_numbered = 0;
    // A thread writes what it released, the lock let go: until it is done
    // no other slot goes live and nothing else is released.
    bool releasing = false;
};

// The output of the file a worker is doing.
struct FileOutput {
    OutputOrder* order;
    OutputSlot* slot;
    struct WorkerPool* pool;  // the pool the file is in
};

OutputSlot* output_slot_new(bool is_file);

// A file handed out takes its place at the end of the order; at the head,
// its lines go straight out from now on.
void output_add_file(OutputOrder* order, OutputSlot* slot);

// The walk's own bytes, after every file handed out before them: a slot of
// their own at the end of the order.
void output_add_text(OutputOrder* order, std::string bytes);

// The worker's: where the number of its numbered line goes (see
// pool_number_here).
void output_number_here(FileOutput* output);

// The worker's, once its file is done: a file done may wait long for its
// turn, behind thousands of others, and keeps its lines in no more memory
// than they take.
void output_keep_only_lines(OutputSlot* slot);

// A file whose try may be made again keeps what it lets out, so that the
// try made again writes only what goes beyond it.
void output_slot_may_restart(OutputSlot* slot);

// The worker's answer asks for the file to be done again: what it held goes,
// and it keeps its place; what it let out is not written a second time.
void output_slot_restart(OutputSlot* slot);

// The file is done; true when the caller is to release the lines (it was
// the head, and no release is under way).
bool output_file_done(OutputOrder* order, OutputSlot* slot);

// One round of a release: the slots at the head that are done leave the
// order, their lines appended to `out` and their results to `results`
// (returns how many files they are); the lines the new head held go too.
// When nothing is left to write, the head, if any, goes live instead. The
// releaser writes `out` without the lock and comes back until it is empty.
std::size_t output_take_released(OutputOrder* order, std::vector<StatusCode>* results,
                                 std::string* out);
