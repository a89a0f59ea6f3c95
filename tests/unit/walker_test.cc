#include "walk/walker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "messages/messages.h"
#include "platform/dir_entry.h"
#include "platform/errors.h"
#include "platform/fault.h"
#include "platform/paths.h"
#include "test_support.h"

#ifdef _WIN32
#include <io.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// --- the recording callback ---------------------------------------------------

std::string trace_line(int event, const std::string& path, const DirEntry& entry) {
    if (event == WALK_FILE) {
        std::string line = "file " + path;
        if (entry.name != std::string(after_last(path.c_str(), '\\')))
            line += " (entry named " + std::string(entry.name) + ")";
        return line;
    }
    std::string line = event == WALK_ENTER_DIR   ? "enter "
                       : event == WALK_LEAVE_DIR ? "leave "
                                                 : "unknown event ";
    line += path;
    if (std::memcmp(&entry, &empty_entry, sizeof entry) != 0)
        line += " (entry not empty)";
    return line;
}

// What the search reported for each file, by name.
struct FileSeen {
    std::string name;
    std::uint32_t attributes;
    std::uint32_t size;
};

// The recording callback's context.
struct Recorder {
    // Every event seen, one line each: "enter ~\SUB", "file ~\A.TXT",
    // "leave ~", with the walk's root shown as "~". A line also notes what
    // breaks the walker's promises: an enter or leave entry that is not the
    // empty entry, a file entry whose name is not its path's last component.
    std::vector<std::string> trace;
    std::string shown_root;
    // The one scripted answer: `answer` to the event `answer_event` at the
    // path `answer_path` (as the trace shows it); 0 to every other event.
    int answer_event = 0;
    std::string answer_path;
    StatusCode answer = ST_OK;
    std::vector<FileSeen> files_seen;

    std::string shown(const char* path) const {
        std::string text = path;
        if (!shown_root.empty() && text.compare(0, shown_root.size(), shown_root) == 0)
            return "~" + text.substr(shown_root.size());
        return text;
    }
};

StatusCode record_event(int event, const char* path, DirEntry entry, void* context) {
    Recorder* recorder = static_cast<Recorder*>(context);
    const std::string path_shown = recorder->shown(path);
    recorder->trace.push_back(trace_line(event, path_shown, entry));
    if (event == WALK_FILE)
        recorder->files_seen.push_back({entry.name, entry.attributes, entry.size});
    return event == recorder->answer_event && path_shown == recorder->answer_path ? recorder->answer
                                                                                  : ST_OK;
}

// --- trees --------------------------------------------------------------------

void make_directory(const fs::path& path) {
    fs::create_directory(path);
}

// Two levels below the root, an empty subdirectory, and names that tell a
// *.TXT filter from an unfiltered walk.
void make_sample_tree(const fs::path& root) {
    write_file(root / "A.TXT", "alpha");
    write_file(root / "B.DAT", "bravo!");
    make_directory(root / "SUB1");
    write_file(root / "SUB1" / "C.TXT", "c");
    write_file(root / "SUB1" / "D.DAT", "d");
    make_directory(root / "SUB1" / "DEEP");
    write_file(root / "SUB1" / "DEEP" / "E.TXT", "e");
    make_directory(root / "SUB2");
}

const std::vector<std::string> FULL_WALK = {
    "enter ~",       "file ~\\A.TXT",       "file ~\\B.DAT",
    "enter ~\\SUB1", "file ~\\SUB1\\C.TXT", "file ~\\SUB1\\D.DAT",
    "leave ~\\SUB1", "enter ~\\SUB2",       "leave ~\\SUB2",
    "leave ~",
};

// Hidden and system entries as each host has them: on POSIX a dot name is
// hidden and a fifo is a system file; Win32 carries the attribute bits.
void make_special_tree(const fs::path& root) {
    write_file(root / ".PROFILE", "hidden");
    write_file(root / "PLAIN.TXT", "plain");
    make_directory(root / ".CONFIG");
    write_file(root / ".CONFIG" / "INNER.TXT", "inner");
#ifdef _WIN32
    write_file(root / "SYSTEM.DAT", "system");
    ASSERT_TRUE(path_set_attributes(program_path(root / ".PROFILE").c_str(), ATTR_HIDDEN));
    ASSERT_TRUE(path_set_attributes(program_path(root / ".CONFIG").c_str(), ATTR_HIDDEN));
    ASSERT_TRUE(path_set_attributes(program_path(root / "SYSTEM.DAT").c_str(), ATTR_SYSTEM));
#else
    ASSERT_EQ(mkfifo((root / "SYSTEM.DAT").c_str(), 0600), 0);
#endif
}

struct WalkerTest : testing::Test {
    fs::path root;
    std::string root_spec_prefix;  // the root and a backslash
    fs::path saved_current;
    Recorder recorder;
    std::vector<std::string>& trace = recorder.trace;
    std::vector<FileSeen>& files_seen = recorder.files_seen;

    void SetUp() override {
        root = make_temp_dir();
        recorder.shown_root = program_path(root);
        root_spec_prefix = recorder.shown_root + "\\";
        saved_current = fs::current_path();
    }

    void TearDown() override {
        fs::current_path(saved_current);
        remove_tree(root);
        clear_faults();
    }

    void script_answer(int event, const std::string& path, StatusCode result) {
        recorder.answer_event = event;
        recorder.answer_path = path;
        recorder.answer = result;
    }

    // The walk's console output; `result`, when given, gets what it returned.
    std::string walk(const std::string& spec, std::uint32_t flags, StatusCode* result = nullptr) {
        ConsoleCapture capture;
        const StatusCode walked = walk_directory(spec.c_str(), record_event, &recorder, flags);
        if (result != nullptr)
            *result = walked;
        return capture.text;
    }
};

// --- splitting --------------------------------------------------------------------

TEST(AfterLast, PointsJustPastTheLastOccurrenceOrAtTheStart) {
    struct Case {
        const char* text;
        char ch;
        std::size_t offset;
    };
    const Case cases[] = {
        {"", '\\', 0},           {"A.TXT", '\\', 0},
        {"\\*.*", '\\', 1},      {"C:\\SRC\\*.TXT", '\\', 7},
        {"SRC\\\\*.*", '\\', 5}, {"SRC\\", '\\', 4},
        {"C:\\SRC", '\0', 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(after_last(c.text, c.ch), c.text + c.offset);
    }
}

// --- the shape of a walk ------------------------------------------------------

TEST_F(WalkerTest, VisitsTheDirectoryThenOneLevelOfSubdirectoriesInNameOrder) {
    make_sample_tree(root);
    struct Case {
        const char* pattern;
        std::uint32_t flags;
        std::vector<std::string> trace;
    };
    const Case cases[] = {
        {"*.*", WALK_RECURSE, FULL_WALK},
        {"*.*", 0, {"enter ~", "file ~\\A.TXT", "file ~\\B.DAT", "leave ~"}},
        // The pattern filters the top directory only.
        {"*.TXT",
         WALK_RECURSE,
         {"enter ~", "file ~\\A.TXT", "enter ~\\SUB1", "file ~\\SUB1\\C.TXT", "file ~\\SUB1\\D.DAT",
          "leave ~\\SUB1", "enter ~\\SUB2", "leave ~\\SUB2", "leave ~"}},
        {"*.TXT", 0, {"enter ~", "file ~\\A.TXT", "leave ~"}},
        {"NOTHING*.X", 0, {"enter ~", "leave ~"}},
        // Without WALK_RECURSE no bit has a meaning, WALK_TREE neither.
        {"*.*", ~WALK_RECURSE, {"enter ~", "file ~\\A.TXT", "file ~\\B.DAT", "leave ~"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + (c.flags & WALK_RECURSE ? " recursive" : ""));
        trace.clear();
        EXPECT_EQ(walk(root_spec_prefix + c.pattern, c.flags), "");
        EXPECT_EQ(trace, c.trace);
    }
}

TEST_F(WalkerTest, HiddenAndSystemEntriesAreWalkedAndDotDirectoriesAreNot) {
    make_special_tree(root);
    EXPECT_EQ(walk(root_spec_prefix + "*.*", WALK_RECURSE), "");
    // The hidden directory is not a file of the file pass; "." and ".." of
    // every directory are found by the directory pass and never walked.
    const std::vector<std::string> expected = {
        "enter ~",          "file ~\\.PROFILE",           "file ~\\PLAIN.TXT", "file ~\\SYSTEM.DAT",
        "enter ~\\.CONFIG", "file ~\\.CONFIG\\INNER.TXT", "leave ~\\.CONFIG",  "leave ~",
    };
    EXPECT_EQ(trace, expected);
    ASSERT_EQ(files_seen.size(), 4u);
    EXPECT_NE(files_seen[0].attributes & ATTR_HIDDEN, 0u);
    EXPECT_EQ(files_seen[0].size, SEARCH_GIVES_SIZES ? 6u : 0u);
    EXPECT_EQ(files_seen[1].attributes & (ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY), 0u);
    EXPECT_EQ(files_seen[1].size, SEARCH_GIVES_SIZES ? 5u : 0u);
    EXPECT_NE(files_seen[2].attributes & ATTR_SYSTEM, 0u);
}

// A source pattern without a backslash names the current directory as ".".
TEST_F(WalkerTest, BarePatternWalksTheCurrentDirectory) {
    make_sample_tree(root);
    fs::current_path(root);
    struct Case {
        const char* spec;
        std::uint32_t flags;
        std::vector<std::string> trace;
    };
    const Case cases[] = {
        {"*.TXT", 0, {"enter .", "file .\\A.TXT", "leave ."}},
        {"B.DAT", 0, {"enter .", "file .\\B.DAT", "leave ."}},
        {"*.TXT",
         WALK_RECURSE,
         {"enter .", "file .\\A.TXT", "enter .\\SUB1", "file .\\SUB1\\C.TXT", "file .\\SUB1\\D.DAT",
          "leave .\\SUB1", "enter .\\SUB2", "leave .\\SUB2", "leave ."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec);
        trace.clear();
        EXPECT_EQ(walk(c.spec, c.flags), "");
        EXPECT_EQ(trace, c.trace);
    }
}

// A pattern at the root of the current drive: its directory is empty.
TEST_F(WalkerTest, RootRelativePatternNamesTheEmptyDirectory) {
    EXPECT_EQ(walk("\\NO-SUCH-NAME-FROM-THE-WALKER-TEST*.X", 0), "");
    EXPECT_EQ(trace, (std::vector<std::string>{"enter ", "leave "}));
}

TEST_F(WalkerTest, FailedSearchIsSaidOnceAndTheWalkGoesOn) {
    make_sample_tree(root);
    const std::string root_path = root_spec_prefix.substr(0, root_spec_prefix.size() - 1);
    std::string said;
    {
        ConsoleCapture capture;
        report_status(RT_ACCESS, root_path.c_str());
        said = capture.text;
    }
    inject_fault(CALL_SEARCH, 1, RT_ACCESS);  // the top directory's file pass
    StatusCode walked = ST_OK;
    EXPECT_EQ(walk(root_spec_prefix + "*.*", WALK_RECURSE, &walked), said);
    EXPECT_EQ(walked, RT_ACCESS);
    const std::vector<std::string> expected = {
        "enter ~",       "enter ~\\SUB1", "file ~\\SUB1\\C.TXT", "file ~\\SUB1\\D.DAT",
        "leave ~\\SUB1", "enter ~\\SUB2", "leave ~\\SUB2",       "leave ~",
    };
    EXPECT_EQ(trace, expected);
}

TEST_F(WalkerTest, NullCallbackWalksWithoutEvents) {
    make_sample_tree(root);
    ConsoleCapture capture;
    EXPECT_EQ(walk_directory((root_spec_prefix + "*.*").c_str(), nullptr, nullptr, WALK_RECURSE),
              ST_OK);
    EXPECT_EQ(capture.text, "");
    EXPECT_TRUE(trace.empty());
}

// --- the callback's answers ------------------------------------------------------

const char BAD_RESULT_LINE[] = "-> erreur: mauvais code de retour\n";

TEST_F(WalkerTest, AnswersSteerTheWalk) {
    make_sample_tree(root);
    struct Case {
        int event;
        const char* path;
        StatusCode result;
        std::vector<std::string> trace;
        const char* output;
    };
    // B.DAT, the rest of the top directory's files, is not delivered.
    const std::vector<std::string> top_pass_ended_at_a = {
        "enter ~",
        "file ~\\A.TXT",
        "enter ~\\SUB1",
        "file ~\\SUB1\\C.TXT",
        "file ~\\SUB1\\D.DAT",
        "leave ~\\SUB1",
        "enter ~\\SUB2",
        "leave ~\\SUB2",
        "leave ~",
    };
    const Case cases[] = {
        // Skipping or leaving on entry: nothing more for that directory.
        {WALK_ENTER_DIR, "~", ST_SKIP_DIR, {"enter ~"}, ""},
        {WALK_ENTER_DIR, "~", ST_LEAVE_DIR, {"enter ~"}, ""},
        {WALK_ENTER_DIR,
         "~\\SUB1",
         ST_SKIP_DIR,
         {"enter ~", "file ~\\A.TXT", "file ~\\B.DAT", "enter ~\\SUB1", "enter ~\\SUB2",
          "leave ~\\SUB2", "leave ~"},
         ""},
        // A skip on a file does not stop the pass.
        {WALK_FILE, "~\\A.TXT", ST_SKIP_DIR, FULL_WALK, ""},
        // Leaving on a file: no directory pass and no leave event; in a
        // subdirectory it ends that subdirectory only.
        {WALK_FILE, "~\\A.TXT", ST_LEAVE_DIR, {"enter ~", "file ~\\A.TXT"}, ""},
        {WALK_FILE,
         "~\\SUB1\\C.TXT",
         ST_LEAVE_DIR,
         {"enter ~", "file ~\\A.TXT", "file ~\\B.DAT", "enter ~\\SUB1", "file ~\\SUB1\\C.TXT",
          "enter ~\\SUB2", "leave ~\\SUB2", "leave ~"},
         ""},
        // Out of contract: announced once and the walk goes on; on a file
        // the rest of that directory's files are not delivered.
        {WALK_FILE, "~\\A.TXT", RT_NOT_FOUND, top_pass_ended_at_a, BAD_RESULT_LINE},
        {WALK_FILE,
         "~\\SUB1\\C.TXT",
         -1,
         {"enter ~", "file ~\\A.TXT", "file ~\\B.DAT", "enter ~\\SUB1", "file ~\\SUB1\\C.TXT",
          "leave ~\\SUB1", "enter ~\\SUB2", "leave ~\\SUB2", "leave ~"},
         BAD_RESULT_LINE},
        {WALK_ENTER_DIR, "~", ST_BAD_RESULT, FULL_WALK, BAD_RESULT_LINE},
        {WALK_LEAVE_DIR, "~\\SUB1", 1, FULL_WALK, BAD_RESULT_LINE},
        // Any walker code on leaving is quiet.
        {WALK_LEAVE_DIR, "~", ST_SKIP_DIR, FULL_WALK, ""},
        {WALK_LEAVE_DIR, "~\\SUB1", ST_LEAVE_DIR, FULL_WALK, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.result) + " on " + trace_line(c.event, c.path, empty_entry));
        trace.clear();
        script_answer(c.event, c.path, c.result);
        EXPECT_EQ(walk(root_spec_prefix + "*.*", WALK_RECURSE), c.output);
        EXPECT_EQ(trace, c.trace);
    }
}

// --- the fatal answer ------------------------------------------------------------

// A fatal answer is announced once and ends every walk around it at once;
// the walk hands it back instead of ending the process.
TEST_F(WalkerTest, FatalAnswerEndsTheWholeWalkAndIsHandedBack) {
    make_sample_tree(root);
    struct Case {
        int event;
        const char* path;
    };
    const Case cases[] = {
        {WALK_ENTER_DIR, "~"},       {WALK_FILE, "~\\B.DAT"}, {WALK_FILE, "~\\SUB1\\C.TXT"},
        {WALK_LEAVE_DIR, "~\\SUB2"}, {WALK_LEAVE_DIR, "~"},
    };
    for (const Case& c : cases) {
        const std::string last = (c.event == WALK_FILE        ? "file "
                                  : c.event == WALK_ENTER_DIR ? "enter "
                                                              : "leave ") +
                                 std::string(c.path);
        SCOPED_TRACE(last);
        trace.clear();
        script_answer(c.event, c.path, ST_FATAL);
        StatusCode walked = ST_OK;
        EXPECT_EQ(walk(root_spec_prefix + "*.*", WALK_RECURSE, &walked), "erreur fatale\n");
        EXPECT_EQ(walked, ST_FATAL);
        ASSERT_FALSE(trace.empty());
        EXPECT_EQ(trace.back(), last);
        const std::vector<std::string> prefix(FULL_WALK.begin(),
                                              FULL_WALK.begin() + static_cast<long>(trace.size()));
        EXPECT_EQ(trace, prefix);
    }
}

// --- the whole tree --------------------------------------------------------------

// /S at every level: each directory's files, then each subdirectory in
// turn, entered and left, whatever its depth; the pattern filters the top.
TEST_F(WalkerTest, WholeTreeWalksEveryLevelDepthFirst) {
    make_sample_tree(root);
    make_directory(root / "SUB1" / "DEEP" / "DEEPER");
    write_file(root / "SUB1" / "DEEP" / "DEEPER" / "F.DAT", "f");
    const std::uint32_t tree = WALK_RECURSE | WALK_TREE;
    const std::vector<std::string> deep_part = {
        "enter ~\\SUB1\\DEEP",         "file ~\\SUB1\\DEEP\\E.TXT",
        "enter ~\\SUB1\\DEEP\\DEEPER", "file ~\\SUB1\\DEEP\\DEEPER\\F.DAT",
        "leave ~\\SUB1\\DEEP\\DEEPER", "leave ~\\SUB1\\DEEP",
    };
    struct Case {
        const char* pattern;
        std::vector<std::string> head;
    };
    const Case cases[] = {
        {"*.*", {"enter ~", "file ~\\A.TXT", "file ~\\B.DAT"}},
        {"*.TXT", {"enter ~", "file ~\\A.TXT"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        trace.clear();
        std::vector<std::string> expected = c.head;
        for (const char* line : {"enter ~\\SUB1", "file ~\\SUB1\\C.TXT", "file ~\\SUB1\\D.DAT"})
            expected.push_back(line);
        expected.insert(expected.end(), deep_part.begin(), deep_part.end());
        for (const char* line : {"leave ~\\SUB1", "enter ~\\SUB2", "leave ~\\SUB2", "leave ~"})
            expected.push_back(line);
        EXPECT_EQ(walk(root_spec_prefix + c.pattern, tree), "");
        EXPECT_EQ(trace, expected);
    }
    // An answer out of contract ends the delivery of that directory's files,
    // not the walk of its subdirectories.
    trace.clear();
    script_answer(WALK_FILE, "~\\SUB1\\C.TXT", RT_NOT_FOUND);
    EXPECT_EQ(walk(root_spec_prefix + "*.*", tree), BAD_RESULT_LINE);
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "file ~\\SUB1\\D.DAT"), 0);
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "file ~\\SUB1\\DEEP\\DEEPER\\F.DAT"), 1);
    // A skip on entry leaves out that directory's whole subtree.
    trace.clear();
    script_answer(WALK_ENTER_DIR, "~\\SUB1\\DEEP", ST_SKIP_DIR);
    EXPECT_EQ(walk(root_spec_prefix + "*.*", tree), "");
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "enter ~\\SUB1\\DEEP\\DEEPER"), 0);
    EXPECT_EQ(trace.back(), "leave ~");
}

#ifndef _WIN32
// A directory reached again below itself is not entered, said once where
// it is met, and the walk goes on with its next sibling; a link to a
// directory that is no ancestor is walked as that directory.
TEST_F(WalkerTest, WholeTreeEntersNoDirectoryItLiesIn) {
    struct Case {
        const char* link;    // below the root
        const char* target;  // what it holds
        bool cyclic;
    };
    const Case cases[] = {
        {"SUB1/DEEP/UP", "../..", true},  // the top
        {"SUB1/DEEP/BACK", "..", true},   // the parent
        {"SUB1/DEEP/SELF", ".", true},    // itself
        {"SUB2/SIBLING", "../SUB1/DEEP", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        remove_tree(root);
        fs::create_directory(root);
        make_sample_tree(root);
        ASSERT_EQ(symlink(c.target, (root / c.link).c_str()), 0);
        trace.clear();
        files_seen.clear();
        StatusCode walked = ST_OK;
        std::string link_path = recorder.shown_root + "\\" + c.link;
        std::replace(link_path.begin(), link_path.end(), '/', '\\');
        ConsoleCapture said;
        report_status(ST_CYCLIC_COPY, link_path.c_str());
        const std::string line = said.text;
        said.text.clear();
        const std::string out = walk(root_spec_prefix + "*.*", WALK_RECURSE | WALK_TREE, &walked);
        const std::string entered = "enter " + recorder.shown(link_path.c_str());
        EXPECT_EQ(out, c.cyclic ? line : "");
        EXPECT_EQ(walked, c.cyclic ? ST_CYCLIC_COPY : ST_OK);
        EXPECT_EQ(std::count(trace.begin(), trace.end(), entered), c.cyclic ? 0 : 1);
        EXPECT_EQ(trace.back(), "leave ~");
        // Every real file once; the linked directory's again through a sibling link.
        EXPECT_EQ(files_seen.size(), c.cyclic ? 5u : 6u);
    }
}
#endif

}  // namespace
