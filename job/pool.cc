// One lock-protected queue of files for the workers, and one list of output
// records in walk order: a record per file handed out, and one for what the
// walk itself prints between files. The record at the head of the list is
// written to the console as it comes (its progress shows live), from the
// moment it gets there; the others hold their bytes until every record
// before them is done.
//
// The queue keeps the files of each destination directory together, and a
// worker takes the next file of the directory that the fewest workers are
// busy in: a file system creates the files of one directory one at a time,
// so workers in different directories do not wait for each other.
#include "job/pool.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/platform.h"

namespace {

// Files the pool may hold per worker, waiting, in flight or done but not yet
// printed: enough that the walk runs several directories ahead, and that
// small files keep every worker busy behind a large one; few enough that
// what they hold stays small. Workers that create files in one directory
// wait for each other, so the further the walk runs ahead, the more
// directories they spread over: on a tree of 100,000 files in directories
// of 4,800, 1536 a worker was 4-8% slower than 2048, and 3072 about 5%
// faster again; at the peak 2048 took 8.4 MiB, 2560 9.4 MiB, 3072 10.7 MiB.
constexpr std::size_t FILES_PER_WORKER = 2560;

// The walk hands files over this many at a time, so that it takes the lock
// and wakes sleeping workers once for them all: a small file is done in
// about the time the walk takes to find a few.
constexpr std::size_t HAND_OUT_BATCH = 16;

struct DirectoryQueue;

constexpr std::size_t NO_NUMBER = SIZE_MAX;

// Counts by key for the files in flight, with nothing allocated per file:
// open addressing with linear probing in a table at most half full, doubled
// when it would be fuller (most files have one key, few two), a slot freed
// by moving back the keys behind it. Key 0 marks a free slot. The walk
// hands a file out only once none of its keys is counted, so a count is
// seldom more than 1.
struct KeyCounts {
    std::vector<std::uint64_t> keys;  // a power of two of them
    std::vector<std::uint8_t> counts;
    std::size_t mask;
    std::size_t used;  // slots that hold a key
};

void key_counts_init(KeyCounts* counts, std::size_t size) {
    counts->keys.assign(size, 0);
    counts->counts.assign(size, 0);
    counts->mask = size - 1;
    counts->used = 0;
}

std::size_t key_home(const KeyCounts& counts, std::uint64_t key) {
    return static_cast<std::size_t>(key ^ (key >> 29)) & counts.mask;
}

// The slot of `key`, or the free slot where it would go.
std::size_t key_slot(const KeyCounts& counts, std::uint64_t key) {
    std::size_t at = key_home(counts, key);
    while (counts.keys[at] != 0 && counts.keys[at] != key)
        at = (at + 1) & counts.mask;
    return at;
}

bool key_counted(const KeyCounts& counts, std::uint64_t key) {
    return counts.keys[key_slot(counts, key)] == key;
}

void key_counts_grow(KeyCounts* counts) {
    KeyCounts larger;
    key_counts_init(&larger, 2 * counts->keys.size());
    for (std::size_t at = 0; at < counts->keys.size(); ++at) {
        if (counts->keys[at] == 0)
            continue;
        const std::size_t to = key_slot(larger, counts->keys[at]);
        larger.keys[to] = counts->keys[at];
        larger.counts[to] = counts->counts[at];
        ++larger.used;
    }
    *counts = std::move(larger);
}

void key_count_up(KeyCounts* counts, std::uint64_t key) {
    if (2 * (counts->used + 1) > counts->keys.size())
        key_counts_grow(counts);
    const std::size_t at = key_slot(*counts, key);
    if (counts->keys[at] == 0)
        ++counts->used;
    counts->keys[at] = key;
    ++counts->counts[at];
}

void key_count_down(KeyCounts* counts, std::uint64_t key) {
    std::size_t hole = key_slot(*counts, key);
    if (--counts->counts[hole] > 0)
        return;
    // Each key after the hole, up to the next free slot, moves into the hole
    // when its home does not lie between the hole and where it is.
    std::size_t at = hole;
    for (;;) {
        at = (at + 1) & counts->mask;
        const std::uint64_t next = counts->keys[at];
        if (next == 0)
            break;
        const std::size_t home = key_home(*counts, next);
        const bool stays = hole <= at ? (hole < home && home <= at) : (hole < home || home <= at);
        if (stays)
            continue;
        counts->keys[hole] = next;
        counts->counts[hole] = counts->counts[at];
        hole = at;
    }
    counts->keys[hole] = 0;
    counts->counts[hole] = 0;
    --counts->used;
}

// What the walk waits for, so that a worker wakes it once that has come,
// not at every file it finishes.
struct WalkWait {
    bool waiting;
    std::size_t files_held_at_most;
    std::uint64_t key;       // a twin key that must not be in flight; 0 for none
    std::uint64_t identity;  // likewise, an identity key
};

// Thousands are held at a time: the small fields come first, together.
struct Record {
    bool is_file;
    bool done;  // a file's, set by its worker under the lock; a text record is born done
    // A file's `held` and `live`, between its worker and its turn at the
    // head: held for a moment only, and one in each record.
    std::atomic_flag output_busy = ATOMIC_FLAG_INIT;
    bool live;  // at the head: its worker writes straight out
    StatusCode result;
    std::string held;  // bytes not yet written
    // Where in `held` the number of its numbered line goes, while not yet
    // known; NO_NUMBER otherwise.
    std::size_t number_at;
    bool numbered;  // it has a numbered line whose number the pool gives
    std::uint64_t twin_key;
    std::uint64_t identity_key;  // of the destination that is there already; 0 for none
    DirectoryQueue* queue;       // where a file waits, and counts as busy once taken
};

// A file not yet taken: what its worker needs lives here, not in the record,
// which holds only the file's lines once it is done.
struct WaitingFile {
    Record* record;
    FileWork work;
};

// The files of one destination directory not yet done, in walk order.
struct DirectoryQueue {
    std::string directory;
    std::deque<WaitingFile> waiting;
    int busy;  // its files that workers are on
};

}  // namespace

// The output of the file a worker is doing.
struct FileOutput {
    WorkerPool* pool;
    Record* record;
};

struct WorkerPool {
    std::mutex lock;
    std::condition_variable work_ready;  // a worker waits for a file
    std::condition_variable room;        // the walk waits for room, a twin, or the end
    std::deque<Record*> order;           // every record not yet printed, in walk order
    std::deque<DirectoryQueue*> queues;  // directories with files waiting or busy, in walk order
    std::size_t files_waiting;           // files not yet taken by a worker
    // files_waiting as a worker without the lock may look at it, and
    // whether the workers are to stop.
    std::atomic<std::size_t> files_waiting_seen;
    std::atomic<bool> stopping_seen;
    std::size_t files_held;  // file records in `order`
    std::size_t most_files;
    KeyCounts in_flight;               // twin and identity keys of files not yet done
    std::vector<StatusCode> finished;  // results not yet collected
    // The numbered lines of the records printed so far: changed only as
    // records are released, which the record at the head waits for, so its
    // worker may read it while it writes.
    int lines_numbered;
    WalkWait walk_wait;  // what the walk waits on `room` for
    bool stopping;
    // The walk's own: files not yet handed over, with their destination's
    // directory.
    struct Handed {
        WaitingFile file;
        std::string directory;
    };
    std::vector<Handed> batch;
    std::vector<WorkerThread> threads;
    FileWorker worker;
    const void* context;
};

// Two paths that only might be one file share a key too, which merely keeps
// them apart in time.
std::uint64_t twin_key(const std::string& target) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char ch : target) {
        unsigned char byte = static_cast<unsigned char>(ch);
        if (byte >= 'A' && byte <= 'Z')
            byte = static_cast<unsigned char>(byte - 'A' + 'a');
        else if (byte >= 0x80)
            byte = 0x80;
        hash = (hash ^ byte) * 1099511628211ULL;
    }
    return hash != 0 ? hash : 1;  // 0 is no key
}

namespace {

// The destination directory of a path: everything before its last
// backslash.
std::string directory_of(const std::string& target) {
    const std::size_t cut = target.rfind('\\');
    return cut == std::string::npos ? std::string() : target.substr(0, cut);
}

Record* new_record(bool is_file) {
    Record* record = new Record;
    record->is_file = is_file;
    record->done = !is_file;
    record->live = false;
    record->twin_key = 0;
    record->identity_key = 0;
    record->result = ST_OK;
    record->queue = nullptr;
    record->number_at = NO_NUMBER;
    record->numbered = false;
    return record;
}

// The number of the record's numbered line, where it was held waiting:
// every record before it is printed by now.
void give_number(WorkerPool* pool, Record* record) {
    if (record->number_at == NO_NUMBER)
        return;
    const std::string number = std::to_string(pool->lines_numbered + 1) + ": ";
    record->held.insert(record->number_at, number);
    record->number_at = NO_NUMBER;
}

void collect(WorkerPool* pool, std::vector<StatusCode>* finished) {
    finished->insert(finished->end(), pool->finished.begin(), pool->finished.end());
    pool->finished.clear();
}

// A record's output, held for the moment of a write.
struct OutputHold {
    explicit OutputHold(Record* record) : busy(record->output_busy) {
        while (busy.test_and_set(std::memory_order_acquire))
            std::this_thread::yield();
    }
    ~OutputHold() { busy.clear(std::memory_order_release); }
    std::atomic_flag& busy;
};

// Under the lock: the file at the head writes straight out from now on,
// what it held first.
void make_live(WorkerPool* pool, Record* record) {
    OutputHold hold(record);
    give_number(pool, record);
    if (!record->held.empty())
        console_write_now(record->held.data(), record->held.size());
    record->held.clear();
    record->live = true;
}

// Under the lock: prints and frees the records at the head that are done,
// then lets the next one, if any, write for itself.
void release_done(WorkerPool* pool) {
    while (!pool->order.empty() && pool->order.front()->done) {
        Record* record = pool->order.front();
        pool->order.pop_front();
        give_number(pool, record);
        if (record->numbered)
            ++pool->lines_numbered;
        if (!record->held.empty())
            console_write_now(record->held.data(), record->held.size());
        if (record->is_file) {
            pool->finished.push_back(record->result);
            --pool->files_held;
        }
        delete record;
    }
    if (!pool->order.empty())
        make_live(pool, pool->order.front());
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

// Under the lock: whether what the walk waits for has come.
bool walk_may_go_on(const WorkerPool* pool, const WalkWait& wait) {
    return pool->files_held <= wait.files_held_at_most &&
           (wait.key == 0 || !key_counted(pool->in_flight, wait.key)) &&
           (wait.identity == 0 || !key_counted(pool->in_flight, wait.identity));
}

// Under the lock: the walk waits until it may go on, the workers woken
// first for the files handed over so far.
void walk_wait(WorkerPool* pool, std::unique_lock<std::mutex>* hold, const WalkWait& wait) {
    if (walk_may_go_on(pool, wait))
        return;
    pool->work_ready.notify_all();
    pool->walk_wait = wait;
    pool->walk_wait.waiting = true;
    pool->room.wait(*hold, [pool, &wait] { return walk_may_go_on(pool, wait); });
    pool->walk_wait.waiting = false;
}

// The lock is held for a moment at a time, and a small file takes a few
// microseconds: a thread that finds it taken asks again for a while before
// it sleeps, since going to sleep and being woken cost more than the file.
constexpr int LOCK_SPINS = 400;

void take_lock(std::unique_lock<std::mutex>* hold) {
    for (int spin = 0; spin < LOCK_SPINS; ++spin) {
        if (hold->try_lock())
            return;
        worker_pause();
    }
    hold->lock();
}

// Under the lock: the walk's batch joins the queue and the order, each file
// once there is room for it and no twin of it is in flight. One sleeping
// worker is woken for each file.
void hand_over_batch(WorkerPool* pool, std::unique_lock<std::mutex>* hold) {
    for (auto& waiting : pool->batch) {
        Record* record = waiting.file.record;
        const std::uint64_t key = record->twin_key;
        const std::uint64_t identity = record->identity_key;
        // Once full, the walk lets a quarter of the files go before it goes
        // on: woken for each one, it would take the lock as often as they.
        const std::size_t room = pool->files_held < pool->most_files
                                     ? SIZE_MAX
                                     : pool->most_files - pool->most_files / 4;
        walk_wait(pool, hold, WalkWait{true, room, key, identity});
        const bool at_head = pool->order.empty();
        pool->order.push_back(record);
        if (at_head)
            make_live(pool, record);
        ++pool->files_held;
        key_count_up(&pool->in_flight, key);
        if (identity != 0)
            key_count_up(&pool->in_flight, identity);
        record->queue = queue_for(pool, std::move(waiting.directory));
        record->queue->waiting.push_back(std::move(waiting.file));
        ++pool->files_waiting;
        pool->files_waiting_seen.store(pool->files_waiting, std::memory_order_relaxed);
        pool->work_ready.notify_one();
    }
    pool->batch.clear();
}

// On the walk's thread: hands over the batch, if any.
void flush_batch(WorkerPool* pool, std::vector<StatusCode>* finished) {
    if (pool->batch.empty())
        return;
    std::unique_lock<std::mutex> hold(pool->lock, std::defer_lock);
    take_lock(&hold);
    hand_over_batch(pool, &hold);
    collect(pool, finished);
}

// A worker's output for its file: straight out at the head, else held. While
// a file is at the head no one else writes to the console (the walk adds
// records behind it, the others wait for it).
void file_sink(void* owner, const char* bytes, std::size_t length) {
    Record* record = static_cast<FileOutput*>(owner)->record;
    OutputHold hold(record);
    if (record->live)
        console_write_now(bytes, length);
    else
        record->held.append(bytes, length);
}

// The walk's own output: after every file handed out before it.
void walk_sink(void* owner, const char* bytes, std::size_t length) {
    WorkerPool* pool = static_cast<WorkerPool*>(owner);
    std::unique_lock<std::mutex> hold(pool->lock);
    hand_over_batch(pool, &hold);
    if (pool->order.empty()) {
        console_write_now(bytes, length);
        return;
    }
    if (pool->order.back()->is_file)
        pool->order.push_back(new_record(false));
    pool->order.back()->held.append(bytes, length);
}

// Under the lock: the next file of the directory with the fewest workers
// in it, the earliest such directory first.
WaitingFile take_file(WorkerPool* pool) {
    DirectoryQueue* best = nullptr;
    for (DirectoryQueue* queue : pool->queues) {
        if (!queue->waiting.empty() && (best == nullptr || queue->busy < best->busy))
            best = queue;
        if (best != nullptr && best->busy == 0)
            break;
    }
    WaitingFile file = std::move(best->waiting.front());
    best->waiting.pop_front();
    ++best->busy;
    --pool->files_waiting;
    pool->files_waiting_seen.store(pool->files_waiting, std::memory_order_relaxed);
    return file;
}

// Under the lock: a file is done with its directory.
void leave_queue(WorkerPool* pool, Record* record) {
    DirectoryQueue* queue = record->queue;
    record->queue = nullptr;
    if (--queue->busy > 0 || !queue->waiting.empty())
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

// Under the lock: the file is done; its lines go out if it was the head.
void finish_file(WorkerPool* pool, Record* record) {
    record->done = true;
    leave_queue(pool, record);
    leave_flight(pool, record->twin_key);
    if (record->identity_key != 0)
        leave_flight(pool, record->identity_key);
    if (pool->order.front() == record)
        release_done(pool);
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

// A file done may wait long for its turn, behind thousands of others: it
// keeps its lines in no more memory than they take.
void keep_only_output(Record* record) {
    OutputHold hold(record);
    if (!record->live)
        record->held.shrink_to_fit();
}

// Each file is finished and the next one taken in one hold of the lock.
void run_worker(void* argument) {
    WorkerPool* pool = static_cast<WorkerPool*>(argument);
    std::unique_lock<std::mutex> hold(pool->lock);
    for (;;) {
        if (pool->files_waiting == 0 && !pool->stopping)
            await_file(pool, &hold);
        pool->work_ready.wait(hold, [pool] { return pool->files_waiting > 0 || pool->stopping; });
        if (pool->files_waiting == 0)
            return;
        WaitingFile taken = take_file(pool);
        Record* record = taken.record;
        hold.unlock();
        FileOutput output = {pool, record};
        taken.work.output = &output;
        console_set_thread_sink(file_sink, &output);
        record->result = pool->worker(taken.work, pool->context);
        console_set_thread_sink(nullptr, nullptr);
        taken.work = FileWork();
        keep_only_output(record);
        take_lock(&hold);
        finish_file(pool, record);
    }
}

}  // namespace

WorkerPool* pool_start(int workers, FileWorker worker, const void* context) {
    WorkerPool* pool = new WorkerPool;
    pool->files_waiting = 0;
    pool->files_waiting_seen.store(0, std::memory_order_relaxed);
    pool->stopping_seen.store(false, std::memory_order_relaxed);
    pool->files_held = 0;
    pool->most_files = FILES_PER_WORKER * static_cast<std::size_t>(workers);
    key_counts_init(&pool->in_flight, 1024);
    pool->lines_numbered = 0;
    pool->walk_wait = WalkWait{false, 0, 0, 0};
    pool->stopping = false;
    pool->worker = worker;
    pool->context = context;
    for (int i = 0; i < workers; ++i) {
        WorkerThread thread;
        if (!worker_start(run_worker, pool, &thread))
            break;
        pool->threads.push_back(thread);
    }
    if (pool->threads.empty()) {
        delete pool;
        return nullptr;
    }
    console_set_thread_sink(walk_sink, pool);
    return pool;
}

void pool_hand_out(WorkerPool* pool, FileWork work, const std::string& target,
                   const std::uint64_t* identity, std::vector<StatusCode>* finished) {
    Record* record = new_record(true);
    record->twin_key = twin_key(target);
    if (identity != nullptr) {
        // Never 0, and apart from the keys of names. The index is
        // multiplied by an odd number, which keeps every index of a volume
        // apart: files made one after the other have neighbouring indexes.
        record->identity_key = identity[0] * 0x9E3779B97F4A7C15ULL ^
                               identity[1] * 0xC2B2AE3D27D4EB4FULL;
        if (record->identity_key == 0)
            record->identity_key = 1;
        if (record->identity_key == record->twin_key)
            record->identity_key ^= 2;
    }
    pool->batch.push_back(WorkerPool::Handed{{record, std::move(work)}, directory_of(target)});
    if (pool->batch.size() >= HAND_OUT_BATCH)
        flush_batch(pool, finished);
}

void pool_number_here(FileOutput* output) {
    Record* record = output->record;
    OutputHold hold(record);
    record->numbered = true;
    if (!record->live) {
        record->number_at = record->held.size();
        return;
    }
    const std::string number = std::to_string(output->pool->lines_numbered + 1) + ": ";
    console_write_now(number.data(), number.size());
}

void pool_wake(WorkerPool* pool, std::vector<StatusCode>* finished) {
    flush_batch(pool, finished);
}

void pool_wait_idle(WorkerPool* pool, std::vector<StatusCode>* finished) {
    std::unique_lock<std::mutex> hold(pool->lock);
    hand_over_batch(pool, &hold);
    walk_wait(pool, &hold, WalkWait{true, 0, 0, 0});
    collect(pool, finished);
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
    console_set_thread_sink(nullptr, nullptr);
    delete pool;
}
