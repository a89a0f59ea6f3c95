// One lock-protected queue of files for the workers, and the order their
// lines go out in (job/output_order.h).
//
// The queue keeps the files of each destination directory together, and a
// worker takes the next file of the directory that the fewest workers are
// busy in: a file system creates the files of one directory one at a time,
// so workers in different directories do not wait for each other. A file
// that failed for want of room or of descriptors beside others waits to be
// done again alone: until then no file begins.
#include "job/pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "job/output_order.h"
#include "platform/console.h"
#include "platform/process.h"
#include "transfer/flat_table.h"

namespace {

// Files the pool may hold per worker, waiting, in flight or done but not yet
// printed: enough that the walk runs several directories ahead, and that
// small files keep every worker busy behind a large one; few enough that
// what they hold stays small. Workers that create files in one directory
// wait for each other, so the further the walk runs ahead, the more
// directories they spread over.
constexpr std::size_t FILES_HELD_PER_WORKER = 2560;

// The walk hands files over this many at a time, so that it takes the lock
// and wakes sleeping workers once for them all: a small file is done in
// about the time the walk takes to find a few.
constexpr std::size_t HAND_OUT_BATCH = 16;

// A worker takes up to this many files of one directory at once, and no
// more than a share of the files waiting: an eighth for each worker, so
// that the last files of a run still spread over every worker.
constexpr std::size_t TAKE_AT_MOST = 16;
constexpr std::size_t TAKE_SHARE = 8;

struct DirectoryQueue;

// Counts by key for the files in flight: most files have one key, few two.
// Key 0 marks a free slot. The walk hands a file out only once none of its
// keys is counted, so a count is seldom more than 1.
struct KeyCount {
    std::uint64_t key;
    std::uint8_t count;
};

struct KeyCountKind {
    typedef KeyCount Slot;
    typedef std::uint64_t Key;
    static bool is_free(const KeyCount& slot) { return slot.key == 0; }
    static KeyCount free_slot() { return KeyCount{0, 0}; }
    static std::uint64_t key_of(const KeyCount& slot) { return slot.key; }
    static std::size_t hash(std::uint64_t key) {
        return static_cast<std::size_t>(key ^ (key >> 29));
    }
    static constexpr std::size_t FIRST_SIZE = 1024;
    static constexpr std::size_t FULLEST_QUARTERS = 2;  // half full at most
};

typedef FlatTable<KeyCountKind> KeyCounts;

bool key_counted(const KeyCounts& counts, std::uint64_t key) {
    return flat_find(counts, key) != nullptr;
}

void key_count_up(KeyCounts* counts, std::uint64_t key) {
    KeyCount* slot = flat_take(counts, key);
    slot->key = key;
    ++slot->count;
}

void key_count_down(KeyCounts* counts, std::uint64_t key) {
    KeyCount* slot = &counts->slots[flat_slot(*counts, key)];
    if (--slot->count == 0)
        flat_remove(counts, key);
}

// What the walk waits for, so that a worker wakes it once that has come,
// not at every file it finishes.
struct WalkWait {
    bool waiting;
    std::size_t files_held_at_most;
    std::uint64_t key;       // a twin key that must not be in flight; 0 for none
    std::uint64_t identity;  // likewise, an identity key
};

// A file handed out and not yet done: what its worker needs, and what
// keeps it apart from its twins while in flight. Its lines are in its
// output slot.
struct WaitingFile {
    OutputSlot* slot;
    std::uint64_t twin_key;
    std::uint64_t identity_key;  // of the destination that is there already; 0 for none
    DirectoryQueue* queue;       // where the file waits, and counts as busy once taken
    FileWork work;
    std::uint64_t order = 0;  // its place in walk order
};

// The files of one destination directory not yet done, in walk order.
struct DirectoryQueue {
    std::string directory;
    std::deque<WaitingFile> waiting;
    int busy;  // its files that workers are on
};

}  // namespace

struct WorkerPool {
    std::mutex lock;
    std::condition_variable work_ready;  // a worker waits for a file
    std::condition_variable room;        // the walk waits for room, a twin, or the end
    std::condition_variable turn;        // a copy waits for the files before it
    int waiting_for_turn;
    // What the copies in flight may write: the lengths their workers know,
    // how many do not know theirs yet, and the largest length known so far,
    // which stands for each of those.
    std::atomic<std::int64_t> bytes_busy;
    std::atomic<int> lengths_unknown;
    std::atomic<std::int64_t> largest_length;
    // The files waiting to be tried again alone, as a copy that is about to
    // take its name looks at them without the lock.
    std::atomic<int> retries_held;
    OutputOrder output;                  // the lines of every file handed out, in walk order
    Output* walk_lines;                  // the walk's record
    std::deque<DirectoryQueue*> queues;  // directories with files waiting or busy, in walk order
    std::size_t files_waiting;           // files not yet taken by a worker
    std::size_t files_busy;              // files a worker is on
    // Files to be tried again alone, once no file is in flight; none begins
    // meanwhile.
    std::vector<WaitingFile> retries;
    std::uint64_t files_handed;  // files handed out so far: the next one's place
    // files_waiting as a worker without the lock may look at it, and
    // whether the workers are to stop.
    std::atomic<std::size_t> files_waiting_seen;
    std::atomic<bool> stopping_seen;
    std::size_t files_held;  // files in `output`
    std::size_t most_files;
    KeyCounts in_flight;               // twin and identity keys of files not yet done
    std::vector<StatusCode> finished;  // results not yet collected
    WalkWait walk_wait;                // what the walk waits on `room` for
    bool stopping;
    // The walk's thread does each file as it hands it out: one worker, or
    // no thread to be had.
    bool walk_does_files;
    int most_workers;
    int workers_free;  // threads started and not on a file
    // Of those, the ones asleep on `work_ready`, and how many of these have
    // been woken and are not yet up.
    int workers_asleep;
    int wakes_owed;
    // The walk's own: files not yet handed over, with their destination's
    // directory.
    struct Handed {
        WaitingFile file;
        std::string directory;
    };
    std::vector<Handed> batch;
    std::vector<WaitingFile> walk_files;  // those the walk's thread is on
    std::vector<WorkerThread> threads;
    FileWorker worker;
    const void* context;
};

// Two paths that only might be one file share a key too, which merely keeps
// them apart in time.
std::uint64_t twin_key(const std::string& target) {
    const std::uint64_t hash = twin_name_key(target.data(), target.size());
    return hash != 0 ? hash : 1;  // 0 is no key
}

namespace {

// The destination directory of a path: everything before its last
// backslash.
std::string directory_of(const std::string& target) {
    const std::size_t cut = target.rfind('\\');
    return cut == std::string::npos ? std::string() : target.substr(0, cut);
}

void collect(WorkerPool* pool, std::vector<StatusCode>* finished) {
    finished->insert(finished->end(), pool->finished.begin(), pool->finished.end());
    pool->finished.clear();
}

// Under the lock: the queue of the directory, the last one unless the walk
// has moved on to another directory.
DirectoryQueue* queue_for(WorkerPool* pool, std::string directory) {
    if (!pool->queues.empty() && pool->queues.back()->directory == directory)
        return pool->queues.back();
    DirectoryQueue* queue = new DirectoryQueue{std::move(directory), {}, 0};
    pool->queues.push_back(queue);
    return queue;
}

// Under the lock: whether what the walk waits for has come. The end of the
// files is the end of their lines too, which a releaser may still write.
bool walk_may_go_on(const WorkerPool* pool, const WalkWait& wait) {
    return pool->files_held <= wait.files_held_at_most &&
           (wait.files_held_at_most > 0 || !pool->output.releasing) &&
           (wait.key == 0 || !key_counted(pool->in_flight, wait.key)) &&
           (wait.identity == 0 || !key_counted(pool->in_flight, wait.identity));
}

// How often a walk that waits looks whether a stop has come: a worker may be
// held in a write to a console that takes nothing, and must be reached.
constexpr std::chrono::milliseconds STOP_LOOK = std::chrono::milliseconds(100);

// Under the lock: the walk waits until it may go on, the workers woken
// first for the files handed over so far.
void walk_wait(WorkerPool* pool, std::unique_lock<std::mutex>* hold, const WalkWait& wait) {
    if (walk_may_go_on(pool, wait))
        return;
    pool->work_ready.notify_all();
    pool->walk_wait = wait;
    pool->walk_wait.waiting = true;
    while (!walk_may_go_on(pool, wait)) {
        pool->room.wait_for(*hold, STOP_LOOK);
        if (stop_requested())
            stop_reach_writers();
    }
    pool->walk_wait.waiting = false;
}

// The lock is held for a moment at a time, and a small file takes a few
// microseconds: a thread that finds it taken asks again for a while before
// it sleeps, since going to sleep and being woken cost more than the file,
// and the one who lets the lock go pays for the waking: mostly the walk,
// which every file waits for. A few tens of microseconds.
constexpr int LOCK_SPINS = 4000;

void take_lock(std::unique_lock<std::mutex>* hold) {
    for (int spin = 0; spin < LOCK_SPINS; ++spin) {
        if (hold->try_lock())
            return;
        worker_pause();
    }
    hold->lock();
}

void run_worker(void* argument);

// Under the lock: a thread more, when the files waiting are more than the
// free workers and the pool may have more. Where the system gives none, the
// walk's thread does the files.
void start_worker_if_wanted(WorkerPool* pool) {
    if (pool->walk_does_files || pool->files_waiting <= std::size_t(pool->workers_free) ||
        pool->threads.size() >= std::size_t(pool->most_workers))
        return;
    WorkerThread thread;
    if (!worker_start(run_worker, pool, &thread)) {
        pool->walk_does_files = pool->threads.empty();
        return;
    }
    pool->threads.push_back(thread);
    ++pool->workers_free;
}

// Under the lock: one worker asleep is woken, if any. The walk wakes one
// only when no worker is up to take its files; a worker that takes files
// while more wait wakes the next. Waking costs the waker more than a small
// file takes, and the walk is the one thread every file waits for.
void wake_a_worker(WorkerPool* pool) {
    if (pool->workers_asleep <= pool->wakes_owed)
        return;
    ++pool->wakes_owed;
    pool->work_ready.notify_one();
}

// Under the lock: the walk's batch joins the queue and the order, each file
// once there is room for it and no twin of it is in flight. One sleeping
// worker is woken for each file.
void hand_over_batch(WorkerPool* pool, std::unique_lock<std::mutex>* hold) {
    for (auto& waiting : pool->batch) {
        WaitingFile& file = waiting.file;
        const std::uint64_t key = file.twin_key;
        const std::uint64_t identity = file.identity_key;
        // Once full, the walk lets a quarter of the files go before it goes
        // on: woken for each one, it would take the lock as often as they.
        const std::size_t room = pool->files_held < pool->most_files
                                     ? SIZE_MAX
                                     : pool->most_files - pool->most_files / 4;
        walk_wait(pool, hold, WalkWait{true, room, key, identity});
        output_add_file(&pool->output, file.slot);
        ++pool->files_held;
        key_count_up(&pool->in_flight, key);
        if (identity != 0)
            key_count_up(&pool->in_flight, identity);
        DirectoryQueue* queue = queue_for(pool, std::move(waiting.directory));
        file.queue = queue;
        queue->waiting.push_back(std::move(file));
        ++pool->files_waiting;
        pool->files_waiting_seen.store(pool->files_waiting, std::memory_order_relaxed);
        start_worker_if_wanted(pool);
        if (pool->workers_free == pool->workers_asleep - pool->wakes_owed)
            wake_a_worker(pool);
    }
    pool->batch.clear();
}

// Under the lock, on the walk's thread, after its batch is handed over: the
// lines the walk printed since it handed out its last file take their place
// after the files; with nothing before them they are the walk's to write,
// which it does without the lock. Its record lets its lines straight
// through again once no file is in the order.
std::string place_walk_lines(WorkerPool* pool) {
    Output* walk = pool->walk_lines;
    OutputHold hold(walk);
    const bool alone = pool->output.slots.empty() && !pool->output.releasing;
    std::string own;
    if (!walk->held.empty()) {
        if (alone)
            own.swap(walk->held);
        else
            output_add_text(&pool->output, std::move(walk->held));
        walk->held.clear();
    }
    if (alone)
        walk->live = true;
    return own;
}

// On the walk's thread, the lock held in `hold`: the walk's own lines, then
// the lock let go.
void let_go_with_walk_lines(WorkerPool* pool, std::unique_lock<std::mutex>* hold) {
    const std::string own = place_walk_lines(pool);
    hold->unlock();
    if (!own.empty())
        console_write_now(own.data(), own.size());
}

// Under the lock: whether a worker may take a file now. While files wait
// to be tried again alone, none begins until every file in flight has
// ended; then the earliest of them goes, alone.
bool file_to_take(const WorkerPool* pool) {
    if (!pool->retries.empty())
        return pool->files_busy == 0;
    return pool->files_waiting > 0;
}

// Under the lock: the earliest file to be tried again alone.
void take_retry(WorkerPool* pool, WaitingFile* file) {
    auto earliest = pool->retries.begin();
    for (auto it = pool->retries.begin(); it != pool->retries.end(); ++it) {
        if (it->order < earliest->order)
            earliest = it;
    }
    *file = std::move(*earliest);
    pool->retries.erase(earliest);
    --pool->retries_held;
    file->work.alone = true;
    file->slot->waits_again = false;
    ++pool->files_busy;
}

// Under the lock: `file` leaves the front of `queue` for a worker.
void take_from_queue(WorkerPool* pool, DirectoryQueue* queue, WaitingFile* file) {
    *file = std::move(queue->waiting.front());
    queue->waiting.pop_front();
    file->work.alone = pool->walk_does_files;
    file->queue = queue;
    ++pool->files_busy;
    ++queue->busy;
    --pool->files_waiting;
    pool->files_waiting_seen.store(pool->files_waiting, std::memory_order_relaxed);
}

// Under the lock: a file taken and not begun goes back to the front of its
// queue, its place in walk order kept.
void put_back(WorkerPool* pool, WaitingFile* file) {
    DirectoryQueue* queue = file->queue;
    --pool->files_busy;
    --queue->busy;
    file->slot->taken = false;
    ++pool->files_waiting;
    pool->files_waiting_seen.store(pool->files_waiting, std::memory_order_relaxed);
    queue->waiting.push_front(std::move(*file));
}

// Under the lock: the file is the worker's; what it may write is not
// known until its source is open (pool_file_length), and counts as the
// largest length known until then.
void mark_taken(WaitingFile* file) {
    file->slot->taken = true;
    if (!file->work.alone)
        output_slot_may_restart(file->slot);
}

// Under the lock: the next files of the directory with the fewest workers
// in it, the earliest such directory first; none when none may be taken.
// A worker takes several of its files at once where many wait, a few for
// each worker, so that it takes the lock once for them: a file left alone
// under /D is two status calls, cheaper than the lock. Where the walk does
// the files, each is alone.
void take_files(WorkerPool* pool, std::vector<WaitingFile>* files) {
    if (!file_to_take(pool))
        return;
    if (!pool->retries.empty()) {
        files->emplace_back();
        take_retry(pool, &files->back());
        return;
    }
    DirectoryQueue* best = nullptr;
    for (DirectoryQueue* queue : pool->queues) {
        if (!queue->waiting.empty() && (best == nullptr || queue->busy < best->busy))
            best = queue;
        if (best != nullptr && best->busy == 0)
            break;
    }
    if (best == nullptr)
        return;
    const std::size_t share = pool->files_waiting / (TAKE_SHARE * std::size_t(pool->most_workers));
    const std::size_t most = std::max<std::size_t>(1, std::min(share, TAKE_AT_MOST));
    while (files->size() < most && !best->waiting.empty()) {
        files->emplace_back();
        take_from_queue(pool, best, &files->back());
        mark_taken(&files->back());
    }
}

// Under the lock: a file is done with its directory.
void leave_queue(WorkerPool* pool, WaitingFile* file) {
    DirectoryQueue* queue = file->queue;
    file->queue = nullptr;
    if (queue == nullptr || --queue->busy > 0 || !queue->waiting.empty())
        return;
    for (auto it = pool->queues.begin(); it != pool->queues.end(); ++it) {
        if (*it == queue) {
            pool->queues.erase(it);
            break;
        }
    }
    delete queue;
}

// Under the lock: one file fewer in flight under `key`.
void leave_flight(WorkerPool* pool, std::uint64_t key) {
    key_count_down(&pool->in_flight, key);
}

// Under the lock: this thread is the releaser. It writes what it released
// without the lock, and comes back for what came meanwhile.
void release_lines(WorkerPool* pool, std::unique_lock<std::mutex>* hold) {
    pool->output.releasing = true;
    for (;;) {
        std::string out;
        pool->files_held -= output_take_released(&pool->output, &pool->finished, &out);
        if (out.empty())
            break;
        hold->unlock();
        console_write_now(out.data(), out.size());
        take_lock(hold);
    }
    pool->output.releasing = false;
}

// Under the lock: the file is done with its directory and its keys.
void finish_file(WorkerPool* pool, WaitingFile* file) {
    leave_queue(pool, file);
    leave_flight(pool, file->twin_key);
    if (file->identity_key != 0)
        leave_flight(pool, file->identity_key);
}

// A file's worker is done with it, for now or for good: what it may write
// is no longer in flight.
void forget_length(WorkerPool* pool, OutputSlot* slot) {
    if (slot->length >= 0)
        pool->bytes_busy -= slot->length;
    else
        --pool->lengths_unknown;
    slot->length = -1;
}

// Without the lock: the worker's answer for one file.
void work_on(WorkerPool* pool, WaitingFile* taken) {
    OutputSlot* slot = taken->slot;
    FileOutput output = {&pool->output, slot, pool};
    taken->work.output = &output;
    taken->work.lines = &slot->lines;
    slot->result = pool->worker(taken->work, pool->context);
    output_keep_only_lines(slot);
}

// Under the lock: the worker is done with a file, for good or until it is
// tried again alone.
void end_file(WorkerPool* pool, std::unique_lock<std::mutex>* hold, WaitingFile* taken) {
    OutputSlot* slot = taken->slot;
    --pool->files_busy;
    forget_length(pool, slot);
    if (slot->result == ST_TRY_AGAIN_ALONE) {
        // Its keys stay counted: no twin of it may begin meanwhile.
        leave_queue(pool, taken);
        output_slot_restart(slot);
        slot->waits_again = true;
        pool->retries.push_back(std::move(*taken));
        ++pool->retries_held;
    } else {
        finish_file(pool, taken);
        taken->work = FileWork();
        if (output_file_done(&pool->output, slot))
            release_lines(pool, hold);
    }
}

// Under the lock `hold`: takes the next files, does them without the lock,
// and finishes them; the thread that finished the head writes the lines it
// releases. A file to be tried again alone stops the others, which go back
// to their queue not begun.
void do_files(WorkerPool* pool, std::unique_lock<std::mutex>* hold,
              std::vector<WaitingFile>* files) {
    files->clear();
    take_files(pool, files);
    if (files->empty())
        return;
    if (pool->files_waiting > 0)
        wake_a_worker(pool);
    // What a file taken may write counts from now on, begun or not: a copy
    // beside it that is about to take its name must leave room for it.
    pool->lengths_unknown += static_cast<int>(files->size());
    hold->unlock();
    std::size_t done = 0;
    while (done < files->size()) {
        WaitingFile& taken = (*files)[done++];
        work_on(pool, &taken);
        if (taken.slot->result == ST_TRY_AGAIN_ALONE)
            break;
    }
    take_lock(hold);
    for (std::size_t index = 0; index < done; ++index)
        end_file(pool, hold, &(*files)[index]);
    for (std::size_t index = files->size(); index > done; --index) {
        --pool->lengths_unknown;
        put_back(pool, &(*files)[index - 1]);
    }
    files->clear();
    if (pool->waiting_for_turn > 0)
        pool->turn.notify_all();
    if (!pool->retries.empty() && pool->files_busy == 0)
        pool->work_ready.notify_all();
    if (pool->walk_wait.waiting && walk_may_go_on(pool, pool->walk_wait))
        pool->room.notify_one();
}

// A worker that runs out of files looks for the walk's next ones for a
// while before it sleeps: the walk finds a file in a few microseconds, and
// waking a worker for each one would cost the walk about as much again.
constexpr int IDLE_SPINS = 20000;

void await_file(WorkerPool* pool, std::unique_lock<std::mutex>* hold) {
    hold->unlock();
    for (int spin = 0; spin < IDLE_SPINS; ++spin) {
        if (pool->files_waiting_seen.load(std::memory_order_relaxed) > 0 ||
            pool->stopping_seen.load(std::memory_order_relaxed))
            break;
        worker_pause();
    }
    take_lock(hold);
}

// Each file is finished and the next one taken in one hold of the lock.
void run_worker(void* argument) {
    WorkerPool* pool = static_cast<WorkerPool*>(argument);
    std::unique_lock<std::mutex> hold(pool->lock);
    std::vector<WaitingFile> files;
    for (;;) {
        if (!file_to_take(pool) && !pool->stopping)
            await_file(pool, &hold);
        while (!file_to_take(pool) && !pool->stopping) {
            ++pool->workers_asleep;
            pool->work_ready.wait(hold);
            --pool->workers_asleep;
            if (pool->wakes_owed > 0)
                --pool->wakes_owed;
        }
        if (!file_to_take(pool))
            return;
        --pool->workers_free;
        do_files(pool, &hold, &files);
        ++pool->workers_free;
    }
}

// On the walk's thread: hands over the batch, if any; where the walk does
// the files, it does them now.
void flush_batch(WorkerPool* pool, std::vector<StatusCode>* finished) {
    std::unique_lock<std::mutex> hold(pool->lock, std::defer_lock);
    take_lock(&hold);
    hand_over_batch(pool, &hold);
    while (pool->walk_does_files && file_to_take(pool))
        do_files(pool, &hold, &pool->walk_files);
    collect(pool, finished);
    let_go_with_walk_lines(pool, &hold);
}

}  // namespace

WorkerPool* pool_start(int workers, FileWorker worker, const void* context, Output* walk_lines) {
    WorkerPool* pool = new WorkerPool;
    pool->walk_lines = walk_lines;
    pool->files_waiting = 0;
    pool->files_busy = 0;
    pool->files_handed = 0;
    pool->waiting_for_turn = 0;
    pool->bytes_busy = 0;
    pool->lengths_unknown = 0;
    pool->largest_length = 0;
    pool->retries_held = 0;
    pool->files_waiting_seen.store(0, std::memory_order_relaxed);
    pool->stopping_seen.store(false, std::memory_order_relaxed);
    pool->files_held = 0;
    pool->most_files = FILES_HELD_PER_WORKER * static_cast<std::size_t>(workers);
    pool->walk_wait = WalkWait{false, 0, 0, 0};
    pool->stopping = false;
    pool->walk_does_files = workers <= 1;
    pool->most_workers = workers;
    pool->workers_free = 0;
    pool->workers_asleep = 0;
    pool->wakes_owed = 0;
    pool->worker = worker;
    pool->context = context;
    return pool;
}

void pool_hand_out(WorkerPool* pool, FileWork work, const std::string& target,
                   const FileIdentity* identity, std::vector<StatusCode>* finished) {
    WaitingFile file = {output_slot_new(true), twin_key(target),    0, nullptr,
                        std::move(work),       pool->files_handed++};
    if (identity != nullptr) {
        // Never 0, and apart from the keys of names. The index is
        // multiplied by an odd number, which keeps every index of a volume
        // apart: files made one after the other have neighbouring indexes.
        file.identity_key = identity->volume * 0x9E3779B97F4A7C15ULL ^
                            identity->index * 0xC2B2AE3D27D4EB4FULL;
        if (file.identity_key == 0)
            file.identity_key = 1;
        if (file.identity_key == file.twin_key)
            file.identity_key ^= 2;
    }
    // What the walk printed since its last file goes before this one.
    bool walk_printed = false;
    {
        OutputHold hold(pool->walk_lines);
        walk_printed = !pool->walk_lines->held.empty();
    }
    if (walk_printed)
        flush_batch(pool, finished);
    {
        OutputHold hold(pool->walk_lines);
        pool->walk_lines->live = false;
    }
    pool->batch.push_back(WorkerPool::Handed{std::move(file), directory_of(target)});
    if (pool->walk_does_files || pool->batch.size() >= HAND_OUT_BATCH)
        flush_batch(pool, finished);
}

namespace {

// What the files in flight may still write, with room for what a file
// system takes besides the data.
std::int64_t room_needed(const WorkerPool* pool) {
    constexpr std::int64_t BESIDES = std::int64_t{1} << 20;
    const std::int64_t bytes = pool->bytes_busy.load() +
                               pool->lengths_unknown.load() * pool->largest_length.load();
    return bytes + bytes / 16 + BESIDES;
}

// Under the lock: whether the copy of `slot` may take its name now (1),
// is to be dropped (0), or waits (-1).
int turn_to_name(const OutputOrder& order, const OutputSlot* slot) {
    for (const OutputSlot* before : order.slots) {
        if (before == slot)
            return 1;
        if (before->waits_again)
            return 0;
        if (before->taken && !before->done)
            return -1;
    }
    return 1;
}

}  // namespace

bool pool_may_take_name(FileOutput* output, std::int64_t room_left) {
    WorkerPool* pool = output->pool;
    const bool room = room_left < 0 || room_left >= room_needed(pool);
    if (room && pool->retries_held.load() == 0)
        return true;
    std::unique_lock<std::mutex> hold(pool->lock);
    // An earlier file waits to be tried again for want of room: this copy
    // taking its name could take the room that file finds alone, where one
    // worker would have copied it first. It goes after it.
    if (room)
        return turn_to_name(pool->output, output->slot) != 0;
    ++pool->waiting_for_turn;
    int verdict = turn_to_name(pool->output, output->slot);
    while (verdict < 0 && !stop_requested()) {
        pool->turn.wait_for(hold, STOP_LOOK);
        verdict = turn_to_name(pool->output, output->slot);
    }
    --pool->waiting_for_turn;
    return verdict != 0;
}

// Told again by each copy of /V's attempts.
void pool_file_length(FileOutput* output, std::int64_t length) {
    WorkerPool* pool = output->pool;
    OutputSlot* slot = output->slot;
    if (slot->length < 0)
        --pool->lengths_unknown;
    else
        pool->bytes_busy -= slot->length;
    slot->length = length;
    pool->bytes_busy += length;
    std::int64_t largest = pool->largest_length.load();
    while (length > largest && !pool->largest_length.compare_exchange_weak(largest, length)) {
    }
}

void pool_number_here(FileOutput* output) {
    output_number_here(output);
}

void pool_wake(WorkerPool* pool, std::vector<StatusCode>* finished) {
    flush_batch(pool, finished);
}

void pool_wait_idle(WorkerPool* pool, std::vector<StatusCode>* finished) {
    std::unique_lock<std::mutex> hold(pool->lock);
    hand_over_batch(pool, &hold);
    while (pool->walk_does_files && file_to_take(pool))
        do_files(pool, &hold, &pool->walk_files);
    walk_wait(pool, &hold, WalkWait{true, 0, 0, 0});
    collect(pool, finished);
    let_go_with_walk_lines(pool, &hold);
}

void pool_finish(WorkerPool* pool, std::vector<StatusCode>* finished) {
    pool_wait_idle(pool, finished);
    {
        std::lock_guard<std::mutex> hold(pool->lock);
        pool->stopping = true;
        pool->stopping_seen.store(true, std::memory_order_relaxed);
    }
    pool->work_ready.notify_all();
    for (WorkerThread& thread : pool->threads)
        worker_join(&thread);
    {
        OutputHold hold(pool->walk_lines);
        pool->walk_lines->live = true;
    }
    delete pool;
}
