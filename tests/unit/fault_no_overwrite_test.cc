// /Z under faults and under other programs: a file that is there is never
// written over, whether it cannot be opened, appears just before the copy or
// appears in a new directory while the copy is written.
#include <gtest/gtest.h>

#include <string>

#include "fault_run.h"
#include "platform/errors.h"
#include "platform/fault.h"
#include "platform/pending_file.h"
#include "test_support.h"

namespace {

// /Z must never write over a file that is there, even one that cannot be
// opened: a destination its owner may write but not read, or no descriptor
// left at that moment. What stands at the name is looked at without an
// open, and the file is kept as any other is.
TEST(FaultNoOverwrite, KeepsAnExistingFileItCannotOpen) {
    const FaultCase c = {
        "NoOverwrite", {{CALL_OPEN_READ, "DST\\A.TXT", 1, RT_ACCESS}}, "/Z", false, {}, 0, {}};
    for (const int workers : {1, 8}) {
        SCOPED_TRACE(workers);
        const fs::path dir = setting().root / c.tag;
        build_tree(dir, c);
        write_with_time(dir / "DST" / "A.TXT", "old data", setting().old_time);

        std::string console;
        EXPECT_EQ(run_with_faults(c, false, dir, &console, nullptr, workers), c.status) << console;

        EXPECT_EQ(read_file(dir / "DST" / "A.TXT"), "old data") << console;
        EXPECT_TRUE(fs::last_write_time(dir / "DST" / "A.TXT") == setting().old_time);
        remove_tree(dir);
    }
}

const char OTHER_PROGRAMS_BYTES[] = "written by another program";

// The host's form of `path` when it names DST\B.TXT, the file another
// program makes; "" for any other.
std::string b_in_host_form(const char* path) {
    std::string name = path;
    if (name.size() < 5 || name.compare(name.size() - 5, 5, "B.TXT") != 0)
        return std::string();
#ifndef _WIN32
    for (char& ch : name) {
        if (ch == '\\')
            ch = '/';
    }
#endif
    return name;
}

// Another program makes DST\B.TXT at the worst moment: just before /Z's
// copy creates it.
void another_program_writes_b(const char* path) {
    const std::string name = b_in_host_form(path);
    if (!name.empty())
        write_file(name, OTHER_PROGRAMS_BYTES);
}

void arm_another_program() {
    before_create_hook = another_program_writes_b;
}

// /Z names the copy or leaves the name alone in one step: a file that
// appears after the copy began, just before it takes the name, is kept,
// said with its own path, and no failure; the copy is dropped.
TEST(FaultNoOverwrite, KeepsAFileThatAppearsJustBeforeTheCopy) {
    const FaultCase c = {"NoOverwriteRace",
                         {},
                         "/Z",
                         false,
                         {copied("A.TXT"), named("B.TXT"), progress(),
                          problem(RT_EXISTS, "DST\\B.TXT"), numbered("B.TXT"), copied("C.TXT")},
                         0,
                         {}};
    const fs::path dir = setting().root / c.tag;
    build_tree(dir, c);

    run_and_expect(c, dir, arm_another_program);

    EXPECT_EQ(read_file(dir / "DST" / "B.TXT"), OTHER_PROGRAMS_BYTES);
    EXPECT_EQ(read_file(dir / "DST" / "A.TXT"), read_file(dir / "SRC" / "A.TXT"));
    EXPECT_EQ(read_file(dir / "DST" / "C.TXT"), read_file(dir / "SRC" / "C.TXT"));
    expect_only_named_files(dir / "DST");
    remove_tree(dir);
}

// The same file made read-only, as another program may leave it.
void another_program_writes_b_read_only(const char* path) {
    another_program_writes_b(path);
    const std::string name = b_in_host_form(path);
    if (name.empty())
        return;
    fs::permissions(name, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
}

void arm_another_program_read_only() {
    before_create_hook = another_program_writes_b_read_only;
}

// In a directory the run made, a file that another program makes there
// while a copy is written is judged when the copy takes the name, as any
// file there: replaced without /Z, and a read-only one refused without /R,
// kept as it was.
TEST(FaultNoOverwrite, AFileThatAppearsInANewDirectoryIsJudgedAtTheName) {
    struct Row {
        FaultCase c;
        void (*arm)();
        bool copy_wins;
    };
    const std::vector<Row> rows = {
        {{"AppearsReplaced",
          {},
          "",
          false,
          {copied("A.TXT"), copied("B.TXT"), copied("C.TXT")},
          0,
          {}},
         arm_another_program,
         true},
        {{"AppearsReadOnly",
          {},
          "",
          false,
          {copied("A.TXT"), named("B.TXT"), progress(), problem(RT_ACCESS, "SRC\\B.TXT"),
           numbered("B.TXT"), copied("C.TXT")},
          2,
          {}},
         arm_another_program_read_only,
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.c.tag);
        const fs::path dir = setting().root / row.c.tag;
        build_tree(dir, row.c);
        run_and_expect(row.c, dir, row.arm);
        EXPECT_EQ(read_file(dir / "DST" / "B.TXT"),
                  row.copy_wins ? read_file(dir / "SRC" / "B.TXT") : OTHER_PROGRAMS_BYTES);
        expect_only_named_files(dir / "DST");
        if (fs::exists(dir / "DST" / "B.TXT"))
            fs::permissions(dir / "DST" / "B.TXT", fs::perms::owner_write, fs::perm_options::add);
        remove_tree(dir);
    }
}

}  // namespace
