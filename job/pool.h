// Files copied or compared by worker threads while the walk goes on, with
// their console lines released in the order the walk handed them out: the
// output is the same byte for byte whatever the number of workers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "messages/status.h"
#include "platform/console.h"
#include "platform/times.h"
#include "transfer/destination_record.h"
#include "transfer/file_identity.h"

struct FileOutput;

// One file as the walk hands it out: all that a worker needs of it, small,
// since the walk may run thousands of files ahead. Its destination and its
// name follow from its path.
struct FileWork {
    std::string path;
    // The count of its numbered line (copy mode); 0 when the pool gives it
    // as the line goes out (pool_number_here).
    int number;
    // The working space the walk's thread measured where it handed the file
    // out: every thread takes the same chunks for it; 0 when not known.
    std::uint32_t work_space;
    // What the walk knows of the destination directory: shared by the
    // files of one directory, which workers may copy side by side.
    std::shared_ptr<DestinationRecord> record;
    // What the listing told of the source (/D).
    FileStamp listed = {};
    // Set by the pool for the worker that does the file: where its lines
    // go, and its place in the order; whether no other file is in flight
    // beside it, nor will begin before it ends.
    Output* lines = nullptr;
    FileOutput* output = nullptr;
    bool alone = false;
};

// A worker's answer for a file that failed in a way the files in flight
// beside it may have caused (a full destination, too many open files): its
// lines are dropped, and once the files in flight have ended it is done
// again, alone, before any file after it begins.
constexpr StatusCode ST_TRY_AGAIN_ALONE = 1990;

// Copies or compares one file whole and prints its lines to `work.lines`;
// returns its result. Runs on a worker thread beside others, or on the
// walk's thread where it does the files itself.
typedef StatusCode (*FileWorker)(const FileWork& work, const void* context);

// Names that a case-insensitive file system may take for one file have one
// key: ASCII letters folded, and every byte beyond ASCII taken as one and
// the same, since the host's folding of those is unknown here. Never 0.
std::uint64_t twin_key(const std::string& target);

struct WorkerPool;

// A pool of up to `workers` workers that run `worker`. None is started
// here: a thread is started as files arrive that the workers started are
// not free for, up to that many (fewer when the system gives fewer). With
// one worker, or where the system gives no thread, the walk's thread does
// each file itself as it hands it out. `walk_lines` is the walk's record:
// what the walk prints there keeps its place after the lines of every file
// handed out before it.
WorkerPool* pool_start(int workers, FileWorker worker, const void* context, Output* walk_lines);

// Hands one file to the workers, in walk order; the walk gives them over a
// few at a time. Waits while the pool holds as many files as it may, and
// while a file whose destination may be the same file is in flight: the
// same path ignoring case (two names that a case-insensitive file system
// takes for one), or the same `identity` (volume and index, of a
// destination there already: a hard link, a link), when given. Such files
// are never written at once, and the earlier one in walk order goes first.
// `finished` gets the results of the files done since the last call.
void pool_hand_out(WorkerPool* pool, FileWork work, const std::string& target,
                   const FileIdentity* identity, std::vector<StatusCode>* finished);

// Where files before it in walk order may yet be skipped without a line
// (/D), a file's number is known only once they are done: its worker calls
// this where the number of its numbered line goes, and the pool puts there
// the count of numbered lines before it, plus one, when they are.
void pool_number_here(FileOutput* output);

// The worker's, once its copy is complete and before it takes its name,
// with the room the destination has left (-1: not known). Where that room
// may not hold what the files in flight still write, the copy waits until
// the files before it in walk order that are in flight have ended: a copy
// made after them by one worker could not have taken room from them. False
// when one of them is to be tried again alone for want of room: this copy
// is dropped and tried again after it.
bool pool_may_take_name(FileOutput* output, std::int64_t room_left);
// The worker's, once its source is open: the length it may write.
void pool_file_length(FileOutput* output, std::int64_t length);

// Gives the workers every file handed out: the walk calls it before it goes
// to read a directory, which may take a while.
void pool_wake(WorkerPool* pool, std::vector<StatusCode>* finished);

// Waits until every file handed out is done and its lines are printed.
void pool_wait_idle(WorkerPool* pool, std::vector<StatusCode>* finished);

// Waits as pool_wait_idle does, stops the workers and frees the pool; the
// walk's record lets its lines straight through again.
void pool_finish(WorkerPool* pool, std::vector<StatusCode>* finished);
