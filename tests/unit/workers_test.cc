// Many files at once: the pool releases each file's lines in walk order, and
// a run with eight workers prints and leaves exactly what a run with one
// does, also when a file fails or the walk ends fatally in the middle.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "job/job.h"
#include "job/pool.h"
#include "messages/messages.h"
#include "platform/console.h"
#include "platform/dir_entry.h"
#include "platform/errors.h"
#include "platform/fault.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "test_support.h"

namespace {

// --- the pool alone ---------------------------------------------------------

// Workers that print a few lines for each file, each after a pause of its
// own, and note how many files of one destination ignoring case are in
// flight at once.
struct Scripted {
    std::mutex lock;
    std::map<std::string, int> in_flight;  // by destination in lower case
    int most_twins_at_once = 0;
    int most_files_at_once = 0;
    int files_now = 0;
};

std::string lower(std::string text) {
    for (char& ch : text)
        ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
    return text;
}

StatusCode scripted_file(const FileWork& work, const void* context) {
    Scripted* script = static_cast<Scripted*>(const_cast<void*>(context));
    const std::string key = lower(work.path);
    {
        std::lock_guard<std::mutex> hold(script->lock);
        script->most_twins_at_once = std::max(script->most_twins_at_once, ++script->in_flight[key]);
        script->most_files_at_once = std::max(script->most_files_at_once, ++script->files_now);
    }
    const std::string name = work.path.substr(2);
    console_bytes(work.lines, name.c_str());
    console_bytes(work.lines, " begins\r");
    std::this_thread::sleep_for(std::chrono::microseconds(work.number % 7 * 300));
    console_bytes(work.lines, name.c_str());
    console_bytes(work.lines, " ends\n");
    {
        std::lock_guard<std::mutex> hold(script->lock);
        --script->in_flight[key];
        --script->files_now;
    }
    return work.number % 5 == 0 ? ST_WRITE_FAILED : ST_OK;
}

std::string scripted_lines(const std::string& name) {
    return name + " begins\r" + name + " ends\n";
}

TEST(Pool, LinesComeOutInWalkOrderWithTheWalksOwnBetween) {
    Scripted script;
    std::string expected;
    std::vector<StatusCode> finished;
    int failures = 0;
    std::string console;
    {
        ConsoleCapture capture;
        Output walk_lines;
        WorkerPool* pool = pool_start(8, scripted_file, &script, &walk_lines);
        ASSERT_NE(pool, nullptr);
        for (int i = 1; i <= 200; ++i) {
            const std::string name = "F" + std::to_string(i);
            pool_hand_out(pool, FileWork{"S\\" + name, i, 0, nullptr}, "D\\" + name, nullptr,
                          &finished);
            expected += scripted_lines(name);
            if (i % 50 == 0) {
                // What the walk prints keeps its place between the files.
                console_bytes(&walk_lines, "directory line\n");
                expected += "directory line\n";
            }
        }
        pool_finish(pool, &finished);
        console = capture.text;
    }
    EXPECT_EQ(console, expected);
    ASSERT_EQ(finished.size(), 200u);
    for (StatusCode result : finished)
        failures += result != ST_OK ? 1 : 0;
    EXPECT_EQ(failures, 40);
}

// A file the walk gave no number (/D) gets the count of the numbered lines
// before it, whether its worker writes at the head or holds its lines, and
// a file skipped without a line takes no number.
StatusCode numbered_later(const FileWork& work, const void* /*context*/) {
    const int index = std::stoi(work.path.substr(3));
    if (index % 3 == 0)
        return ST_FILE_UNCHANGED;
    const std::string name = work.path.substr(2);
    console_bytes(work.lines, name.c_str());
    console_bytes(work.lines, " begins\r");
    std::this_thread::sleep_for(std::chrono::microseconds(index % 7 * 300));
    pool_number_here(work.output);
    console_bytes(work.lines, name.c_str());
    console_bytes(work.lines, "\n");
    return ST_OK;
}

TEST(Pool, NumbersWaitForTheFilesBeforeThem) {
    std::string expected;
    std::vector<StatusCode> finished;
    std::string console;
    {
        ConsoleCapture capture;
        Output walk_lines;
        WorkerPool* pool = pool_start(8, numbered_later, nullptr, &walk_lines);
        ASSERT_NE(pool, nullptr);
        int number = 0;
        for (int i = 1; i <= 200; ++i) {
            const std::string name = "F" + std::to_string(i);
            pool_hand_out(pool, FileWork{"S\\" + name, 0, 0, nullptr}, "D\\" + name, nullptr,
                          &finished);
            if (i % 3 != 0) {
                expected += name;
                expected += " begins\r";
                expected += std::to_string(++number);
                expected += ": ";
                expected += name;
                expected += "\n";
            }
            if (i % 50 == 0) {
                console_bytes(&walk_lines, "directory line\n");
                expected += "directory line\n";
            }
        }
        pool_finish(pool, &finished);
        console = capture.text;
    }
    EXPECT_EQ(console, expected);
    EXPECT_EQ(finished.size(), 200u);
}

// Names that one file system may take for one file are never in flight
// together; others are.
TEST(Pool, CaseTwinsAreNeverInFlightTogether) {
    Scripted script;
    std::vector<StatusCode> finished;
    {
        ConsoleCapture capture;
        Output walk_lines;
        WorkerPool* pool = pool_start(8, scripted_file, &script, &walk_lines);
        ASSERT_NE(pool, nullptr);
        int number = 0;
        for (int i = 0; i < 60; ++i) {
            const std::string name = "F" + std::to_string(i) + ".TXT";
            for (const std::string& twin : {name, lower(name), "f" + name.substr(1)})
                pool_hand_out(pool, FileWork{"S\\" + twin, ++number, 0, nullptr}, "D\\" + twin,
                              nullptr, &finished);
        }
        pool_finish(pool, &finished);
    }
    EXPECT_EQ(finished.size(), 180u);
    EXPECT_EQ(script.most_twins_at_once, 1);
}

// --- whole runs ---------------------------------------------------------------

// A source of many small files, a large one and a subdirectory.
struct ManyFiles : TempDirTest {
    void SetUp() override {
        TempDirTest::SetUp();
        fs::create_directories(dir / "SRC" / "SUB");
        std::mt19937 random_bytes(7);
        for (int i = 0; i < 60; ++i) {
            std::string bytes(static_cast<std::size_t>(random_bytes() % 3000), '\0');
            for (char& ch : bytes)
                ch = static_cast<char>(random_bytes());
            write_file(dir / "SRC" / ("F" + std::to_string(i) + ".DAT"), bytes);
        }
        write_file(dir / "SRC" / "BIG.DAT", std::string(3 << 20, 'b'));
        for (int i = 0; i < 20; ++i)
            write_file(dir / "SRC" / "SUB" / ("S" + std::to_string(i) + ".TXT"), "sub");
    }

    // The run, with `jobs` workers, of SRC into `destination`; returns what
    // it printed, with the destination's name made the same for every run.
    std::string run(int jobs, const char* destination, const JobOptions& options,
                    StatusCode* walked, int* failures, WalkCallback callback = job_callback) {
        RunState run = new_run(path("SRC"), path(destination), options);
        run.jobs = jobs;
        std::string console;
        {
            ConsoleCapture capture;
            *walked = start_job(&run, callback);
            console = capture.text;
        }
        *failures = run.failures;
        const std::string shown = path(destination);
        const std::string as_printed = console_form(shown);
        for (std::size_t at = console.find(as_printed); at != std::string::npos;
             at = console.find(as_printed, at))
            console.replace(at, as_printed.size(), "DST");
        return console;
    }

    static std::string console_form(std::string path) {
#ifndef _WIN32
        for (char& ch : path)
            ch = ch == '\\' ? '/' : ch;
#endif
        return path;
    }

    std::map<std::string, std::string> tree(const char* destination) const {
        std::map<std::string, std::string> files;
        for (const auto& item : fs::recursive_directory_iterator(dir / destination))
            files[fs::relative(item.path(), dir / destination).string()] =
                item.is_directory() ? "dir" : read_file(item.path());
        return files;
    }
};

JobOptions options(bool subdirectories, bool compare, bool verify) {
    JobOptions chosen = {};
    chosen.subdirectories = subdirectories;
    chosen.compare = compare;
    chosen.verify = verify;
    return chosen;
}

TEST_F(ManyFiles, EightWorkersPrintAndCopyWhatOneDoes) {
    for (const JobOptions& chosen : {options(true, false, false), options(false, false, true)}) {
        SCOPED_TRACE(chosen.verify ? "/V" : "/S");
        StatusCode walked_one;
        StatusCode walked_eight;
        int failures_one;
        int failures_eight;
        const std::string one = run(1, "ONE", chosen, &walked_one, &failures_one);
        const std::string eight = run(8, "EIGHT", chosen, &walked_eight, &failures_eight);
        EXPECT_EQ(eight, one);
        EXPECT_EQ(walked_eight, walked_one);
        EXPECT_EQ(failures_eight, 0);
        EXPECT_EQ(failures_one, 0);
        EXPECT_EQ(tree("EIGHT"), tree("ONE"));
        remove_tree(dir / "ONE");
        remove_tree(dir / "EIGHT");
    }
}

TEST_F(ManyFiles, EightWorkersCompareAsOneDoes) {
    StatusCode walked;
    int failures;
    run(1, "DST", options(true, false, false), &walked, &failures);
    write_file(dir / "DST" / "F7.DAT", "changed");
    fs::remove(dir / "DST" / "F20.DAT");
    int failures_one;
    int failures_eight;
    const std::string one = run(1, "DST", options(true, true, false), &walked, &failures_one);
    const std::string eight = run(8, "DST", options(true, true, false), &walked, &failures_eight);
    EXPECT_EQ(eight, one);
    EXPECT_EQ(failures_one, 2) << one;
    EXPECT_EQ(failures_eight, 2);
}

// The lines of a run cut into one piece per file, each ending with the
// file's numbered line.
std::vector<std::string> file_pieces(const std::string& console) {
    std::vector<std::string> pieces(1);
    std::size_t start = 0;
    for (std::size_t end = console.find('\n'); end != std::string::npos;
         start = end + 1, end = console.find('\n', start)) {
        const std::string line = console.substr(start, end + 1 - start);
        pieces.back() += line;
        if (line.find(" -> ") != std::string::npos)
            pieces.emplace_back();
    }
    pieces.back() += console.substr(start);
    return pieces;
}

JobOptions unchanged_skipped(bool force) {
    JobOptions chosen = options(true, false, false);
    chosen.skip_unchanged = true;
    chosen.force = force;
    return chosen;
}

// /D over a copy of the whole tree opens no file, prints nothing and leaves
// every copy as it was; after changes of every kind, exactly the changed
// files are copied, numbered from 1 in walk order, as one worker does.
TEST_F(ManyFiles, UnchangedFilesAreLeftAloneAndTakeNoNumber) {
    StatusCode walked;
    int failures;
    run(1, "ONE", options(true, false, false), &walked, &failures);
    run(8, "EIGHT", options(true, false, false), &walked, &failures);
    const auto copy_time = fs::last_write_time(dir / "ONE" / "F3.DAT");
    for (int jobs : {1, 8}) {
        SCOPED_TRACE(jobs);
        // Any open, for reading or for writing, would fail and say so.
        inject_fault(CALL_OPEN_READ, 1, RT_ACCESS);
        inject_fault(CALL_OPEN_WRITE, 1, RT_ACCESS);
        EXPECT_EQ(
            run(jobs, jobs == 1 ? "ONE" : "EIGHT", unchanged_skipped(false), &walked, &failures),
            "");
        clear_faults();
        EXPECT_EQ(walked, ST_OK);
        EXPECT_EQ(failures, 0);
    }
    EXPECT_EQ(fs::last_write_time(dir / "ONE" / "F3.DAT"), copy_time);

    const fs::path source = dir / "SRC";
    const auto source_time = fs::last_write_time(source / "F3.DAT");
    write_file(source / "F3.DAT", "changed in bytes and length");
    fs::last_write_time(source / "F3.DAT", source_time);
    fs::last_write_time(source / "F10.DAT", source_time - std::chrono::hours(30));
    write_file(source / "SUB" / "S5.TXT", "old");
    fs::last_write_time(source / "SUB" / "S5.TXT", source_time - std::chrono::hours(24 * 400));
    write_file(source / "SUB" / "S50.TXT", "new");
    for (const char* destination : {"ONE", "EIGHT"})
        fs::remove(dir / destination / "F7.DAT");

    const std::string one = run(1, "ONE", unchanged_skipped(false), &walked, &failures);
    EXPECT_EQ(failures, 0);
    const std::string eight = run(8, "EIGHT", unchanged_skipped(false), &walked, &failures);
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(eight, one);
    EXPECT_EQ(tree("EIGHT"), tree("ONE"));
    const std::vector<std::string> pieces = file_pieces(one);
    ASSERT_EQ(pieces.size(), 6u) << one;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < 5; ++i) {
        const std::string numbered = pieces[i].substr(pieces[i].rfind('\r') + 1);
        const std::string number = std::to_string(i + 1) + ": ";
        EXPECT_EQ(numbered.compare(0, number.size(), number), 0) << one;
        const std::string source_path = numbered.substr(0, numbered.find(" -> "));
        names.push_back(source_path.substr(source_path.find_last_of("\\/") + 1));
    }
    EXPECT_EQ(pieces[5], "");
    std::sort(names.begin(), names.end());
    const std::vector<std::string> changed = {"F10.DAT", "F3.DAT", "F7.DAT", "S5.TXT", "S50.TXT"};
    EXPECT_EQ(names, changed) << one;
    EXPECT_EQ(read_file(dir / "ONE" / "SUB" / "S5.TXT"), "old");
}

// A write that fails in one worker fails that file alone: its lines say so
// in its place, and every other file is copied.
TEST_F(ManyFiles, AFailureInOneWorkerLeavesTheOthersCopying) {
    StatusCode walked;
    int failures;
    const std::string good = run(1, "GOOD", options(true, false, false), &walked, &failures);
    // Not a want of room, which would be tried again alone.
    inject_fault(CALL_WRITE, 9, RT_IO_ERROR);
    const std::string eight = run(8, "DST", options(true, false, false), &walked, &failures);
    clear_faults();
    EXPECT_EQ(walked, ST_OK);
    EXPECT_EQ(failures, 1);

    // Every file's lines as in the good run but the one that failed: its
    // name line, the failure with its source, its numbered line.
    const std::vector<std::string> good_pieces = file_pieces(good);
    const std::vector<std::string> pieces = file_pieces(eight);
    ASSERT_EQ(pieces.size(), good_pieces.size());
    const std::string failed_text = std::string(message_text(ST_WRITE_FAILED)) + ": ";
    std::string failed_source;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (pieces[i] == good_pieces[i])
            continue;
        EXPECT_TRUE(failed_source.empty()) << "a second file differs: " << pieces[i];
        const std::size_t name_end = good_pieces[i].find('\r') + 1;
        const std::size_t numbered =
            good_pieces[i].find_last_of("\r\n", good_pieces[i].size() - 2) + 1;
        EXPECT_EQ(pieces[i].substr(0, name_end), good_pieces[i].substr(0, name_end));
        const std::size_t problem = pieces[i].find(failed_text);
        ASSERT_NE(problem, std::string::npos) << pieces[i];
        const std::size_t problem_end = pieces[i].find('\n', problem);
        failed_source = pieces[i].substr(problem + failed_text.size(),
                                         problem_end - problem - failed_text.size());
        EXPECT_EQ(pieces[i].substr(problem_end + 1), good_pieces[i].substr(numbered)) << pieces[i];
    }
    ASSERT_FALSE(failed_source.empty());

    // The failed copy was dropped: nothing is under its name, nor beside it.
    std::map<std::string, std::string> copied = tree("DST");
    std::map<std::string, std::string> wanted = tree("GOOD");
    const std::string from_source = failed_source.substr(console_form(path("SRC")).size() + 1);
    const std::string key = fs::path(from_source).make_preferred().string();
    EXPECT_EQ(copied.count(key), 0u) << key;
    wanted.erase(key);
    EXPECT_EQ(copied, wanted);
}

// A stop requested while workers copy: each file is whole and listed, or
// removed and said at the end, or never begun; none is left half written.
TEST_F(ManyFiles, AStopLeavesEveryFileWholeOrGone) {
    StatusCode walked;
    int failures;
    const std::string good = run(1, "GOOD", options(true, false, false), &walked, &failures);
    const std::map<std::string, std::string> wanted = tree("GOOD");
    inject_fault(CALL_WRITE, 5, FAULT_STOP_REQUEST);
    const std::string eight = run(8, "DST", options(true, false, false), &walked, &failures);
    const bool stopped = stop_requested();
    forget_stop_request();
    clear_faults();
    EXPECT_TRUE(stopped);
    EXPECT_EQ(walked, ST_INTERRUPTED);
    EXPECT_EQ(failures, 0);

    const std::string interrupted = std::string(message_text(ST_INTERRUPTED)) + ": DST";
    const std::size_t first_removal = eight.find(interrupted);
    for (const auto& item : tree("DST")) {
        if (item.second == "dir")
            continue;
        EXPECT_EQ(item.second, wanted.at(item.first)) << item.first << " is not whole";
        const std::string listed = " -> DST" + console_form("\\" + item.first) + " ";
        EXPECT_NE(eight.find(listed), std::string::npos) << item.first << " is not listed";
    }
    // What was cut short is said where its lines stand, and is gone; the
    // files after it that were complete are kept and listed after it.
    EXPECT_NE(first_removal, std::string::npos);
    for (std::size_t at = first_removal; at != std::string::npos;
         at = eight.find(interrupted, at + 1)) {
        const std::size_t end = eight.find('\n', at);
        const std::string name = eight.substr(at + interrupted.size() + 1,
                                              end - at - interrupted.size() - 1);
        EXPECT_FALSE(fs::exists(dir / "DST" / fs::path(name).make_preferred())) << name;
    }
}

// --- a fatal end with files in flight -------------------------------------------

// What the gate answers once open, for the run that the gated one is held
// against.
std::uint32_t one_mib_probe() {
    return 1024 * 1024;
}

// Workers stop in the chunk loop until the walk has ended fatally, so that
// files are in flight when it does.
struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    int inside = 0;
    bool open = false;
    std::thread::id walk = std::this_thread::get_id();  // measures freely
};
Gate* gate = nullptr;

std::uint32_t gated_probe() {
    if (std::this_thread::get_id() == gate->walk)
        return one_mib_probe();
    std::unique_lock<std::mutex> hold(gate->lock);
    ++gate->inside;
    gate->changed.notify_all();
    // Never for good: a walk that failed to end would hang the suite.
    gate->changed.wait_for(hold, std::chrono::seconds(20), [] { return gate->open; });
    return one_mib_probe();
}

constexpr int FATAL_AT = 30;
int files_seen = 0;

// The job's callback until the FATAL_AT-th file, which ends the walk once
// every worker holds a file.
StatusCode fatal_midway(int event, const char* path, DirEntry entry, void* context) {
    if (event == WALK_FILE && ++files_seen == FATAL_AT) {
        std::unique_lock<std::mutex> hold(gate->lock);
        gate->changed.wait_for(hold, std::chrono::seconds(20), [] { return gate->inside >= 8; });
        EXPECT_EQ(gate->inside, 8);
        gate->open = true;
        gate->changed.notify_all();
        return ST_FATAL;
    }
    return job_callback(event, path, entry, context);
}

TEST_F(ManyFiles, FatalEndFinishesTheFilesInFlightThenSaysSo) {
    Gate shared;
    gate = &shared;
    files_seen = 0;
    std::uint32_t (*const saved_probe)() = system_calls.work_space;
    system_calls.work_space = gated_probe;
    StatusCode walked;
    int failures;
    const std::string eight = run(8, "DST", options(false, false, false), &walked, &failures,
                                  fatal_midway);
    system_calls.work_space = saved_probe;
    gate = nullptr;
    EXPECT_EQ(walked, ST_FATAL);
    EXPECT_EQ(failures, 0);

    // The files before the fatal one, whole and in order, then the notice.
    const std::string fatal_notice = std::string(message_text(ST_FATAL_NOTICE)) + "\n";
    ASSERT_GE(eight.size(), fatal_notice.size());
    EXPECT_EQ(eight.substr(eight.size() - fatal_notice.size()), fatal_notice);
    StatusCode unused;
    int unused_failures;
    system_calls.work_space = one_mib_probe;
    const std::string whole = run(1, "ALL", options(false, false, false), &unused,
                                  &unused_failures);
    system_calls.work_space = saved_probe;
    const std::string before = eight.substr(0, eight.size() - fatal_notice.size());
    EXPECT_EQ(whole.compare(0, before.size(), before), 0) << before;
    const std::string numbered_last = std::to_string(FATAL_AT - 1) + ": ";
    EXPECT_NE(before.find(numbered_last), std::string::npos);
    EXPECT_EQ(before.find(std::to_string(FATAL_AT) + ": "), std::string::npos);
    EXPECT_EQ(tree("DST").size(), static_cast<std::size_t>(FATAL_AT - 1));
}

// --- how many workers -------------------------------------------------------------

TEST(Workers, FitTheFilesTheProcessMayOpen) {
    struct Case {
        int asked;
        int room;
        bool verify;
        int workers;
    };
    // Three files a worker, five with /V; two for the walk.
    const Case cases[] = {
        {8, 1 << 20, false, 8}, {64, 1 << 20, true, 64}, {8, 26, false, 8}, {8, 25, false, 7},
        {8, 8, false, 2},       {8, 7, false, 1},        {8, 2, false, 1},  {8, 0, false, 1},
        {8, 42, true, 8},       {8, 41, true, 7},        {8, 12, true, 2},  {8, 11, true, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(workers_for_open_files(c.asked, c.room, c.verify), c.workers)
            << c.asked << " asked, room for " << c.room << (c.verify ? " with /V" : "");
}

}  // namespace
