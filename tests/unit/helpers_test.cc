// The messages between a run and its helper processes, and what the run
// learns from them.
#include <gtest/gtest.h>

#include <string>

#include "job/helpers.h"
#include "messages/messages.h"
#include "platform/platform.h"

namespace {

FileFacts identity_facts(std::uint64_t volume, std::uint64_t index) {
    FileFacts facts = {};
    facts.volume = volume;
    facts.index = index;
    facts.identity_known = true;
    return facts;
}

TEST(HelperMessages, RunAndFileComeBackAsSent) {
    RunState sent = new_run("SRC \xc3\xa9\\*.TXT", "D\\x y",
                            JobOptions{true, false, true, false, true});
    const int english_before = english_messages;
    english_messages = 1;
    const std::string setup = setup_message(sent);
    english_messages = english_before;
    RunState read = new_run("", "", JobOptions{false, false, false, false, false});
    int english = 0;
    ASSERT_TRUE(read_setup_message(setup, &read, &english));
    EXPECT_EQ(read.source_spec, sent.source_spec);
    EXPECT_EQ(read.dest_dir, sent.dest_dir);
    EXPECT_TRUE(read.options.subdirectories && read.options.no_overwrite && read.options.verify);
    EXPECT_FALSE(read.options.compare || read.options.force);
    EXPECT_EQ(english, 1);

    FileWork work = {"SRC\\SUB\\\xe2\x82\xac.dat", 4711, 600 * 1024, nullptr};
    work.directory = 9;
    FileWork back;
    ASSERT_TRUE(read_file_message(file_message(work), &back));
    EXPECT_EQ(back.path, work.path);
    EXPECT_EQ(back.number, 4711);
    EXPECT_EQ(back.work_space, 600U * 1024);
    EXPECT_EQ(back.directory, 9U);
}

// Every message cut short, or of another kind, is refused rather than read
// past its end.
TEST(HelperMessages, ShortOrForeignMessagesAreRefused) {
    RunState run = new_run("A\\*.*", "B", JobOptions{false, true, false, false, false});
    FileWork work = {"A\\F.TXT", 1, 0, nullptr};
    DestinationRecord record;
    record_written(&record, identity_facts(3, 4), "B\\F.TXT");
    const std::string messages[] = {setup_message(run), file_message(work),
                                    done_message(ST_OK, record)};
    for (const std::string& message : messages) {
        for (std::size_t length = 0; length < message.size(); ++length) {
            const std::string cut = message.substr(0, length);
            RunState into = new_run("", "", JobOptions{false, false, false, false, false});
            int english = 0;
            FileWork file;
            DestinationRecord learnt;
            StatusCode result = ST_OK;
            EXPECT_FALSE(read_setup_message(cut, &into, &english)) << length;
            EXPECT_FALSE(read_file_message(cut, &file)) << length;
            EXPECT_FALSE(read_done_message(cut, &result, &learnt)) << length;
        }
    }
    FileWork file;
    EXPECT_FALSE(read_file_message(setup_message(run), &file));
}

// What a helper wrote joins the run's record of the directory: a later
// file that opens onto it under another name is a twin of it.
TEST(HelperMessages, WrittenFilesJoinTheRunsRecord) {
    DestinationRecord helpers_record;
    record_written(&helpers_record, identity_facts(7, 70), "D\\README.MD");
    FileFacts stamped = identity_facts(7, 71);
    stamped.length = 12;
    stamped.time_known = true;
    stamped.time.date = 0x5000;
    stamped.time.time = 0x4A21;
    record_stamp(&helpers_record, stamped, "D\\NOTES.TXT");
    StatusCode result = ST_OK;
    DestinationRecord learnt;
    ASSERT_TRUE(
        read_done_message(done_message(ST_VERIFY_FAILED, helpers_record), &result, &learnt));
    EXPECT_EQ(result, ST_VERIFY_FAILED);

    DestinationRecord runs;
    record_written(&runs, identity_facts(7, 1), "D\\OTHER.TXT");
    record_merge(&runs, learnt);
    record_merge(&runs, learnt);  // twice changes nothing
    EXPECT_TRUE(record_holds(&runs, identity_facts(7, 70), "D\\Readme.Md"));
    EXPECT_FALSE(record_holds(&runs, identity_facts(7, 70), "D\\README.MD"));
    EXPECT_TRUE(record_holds(&runs, identity_facts(7, 1), "D\\other.txt"));
    EXPECT_EQ(runs.written.count, 2U);
    EXPECT_EQ(runs.stamps.size(), 1U);
}

}  // namespace

// The record of a directory of thousands of files: each identity keeps the
// name that last wrote it, through every growth of the table, and a file
// found under another name is one this run wrote.
TEST(DestinationRecordTable, EveryFileWrittenIsFoundUnderItsOwnName) {
    DestinationRecord record;
    const int files = 5000;
    for (int i = 0; i < files; ++i) {
        const std::string name = "D\\F" + std::to_string(i) + ".DAT";
        record_written(&record, identity_facts(1, static_cast<std::uint64_t>(i) << 32),
                       name.c_str());
    }
    record_written(&record, identity_facts(1, 0), "D\\F0.DAT");  // the same name again
    record_written(&record, identity_facts(1, 7ULL << 32), "D\\RENAMED.DAT");
    EXPECT_EQ(record.written.count, static_cast<std::size_t>(files));
    for (int i = 0; i < files; ++i) {
        SCOPED_TRACE(i);
        const std::string name = i == 7 ? std::string("D\\RENAMED.DAT")
                                        : "D\\F" + std::to_string(i) + ".DAT";
        const FileFacts found = identity_facts(1, static_cast<std::uint64_t>(i) << 32);
        EXPECT_FALSE(record_holds(&record, found, name.c_str()));
        EXPECT_TRUE(record_holds(&record, found, "D\\f0.dat"));
    }
    EXPECT_FALSE(record_holds(&record, identity_facts(2, 0), "D\\F0.DAT"));
    record_reset(&record);
    EXPECT_FALSE(record_holds(&record, identity_facts(1, 0), "D\\OTHER.DAT"));
}
