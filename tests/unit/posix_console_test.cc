// The Linux console and process: closed standard streams opened on the null
// device, texts in UTF-8 and paths as they are, the program's own file and
// words.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/process.h"
#include "test_support.h"

namespace {

// A standard stream closed at start is opened on the null device, so that
// the first file opened never takes its descriptor; one that is open is
// left as it is.
TEST(StandardStreams, ClosedOnesAreOpenedOnTheNullDevice) {
    const int kept_input = dup(STDIN_FILENO);
    const int kept_error = dup(STDERR_FILENO);
    ASSERT_GE(kept_input, 0);
    ASSERT_GE(kept_error, 0);
    struct stat before;
    ASSERT_EQ(fstat(STDOUT_FILENO, &before), 0);
    ASSERT_EQ(close(STDIN_FILENO), 0);
    ASSERT_EQ(close(STDERR_FILENO), 0);
    open_missing_standard_streams();
    struct stat null_device;
    ASSERT_EQ(stat("/dev/null", &null_device), 0);
    for (const int fd : {STDIN_FILENO, STDERR_FILENO}) {
        struct stat status;
        EXPECT_EQ(fstat(fd, &status), 0) << fd;
        EXPECT_EQ(status.st_rdev, null_device.st_rdev) << fd;
    }
    EXPECT_EQ(fcntl(STDIN_FILENO, F_GETFL) & O_ACCMODE, O_RDONLY);
    EXPECT_EQ(fcntl(STDERR_FILENO, F_GETFL) & O_ACCMODE, O_WRONLY);
    struct stat after;
    ASSERT_EQ(fstat(STDOUT_FILENO, &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(dup2(kept_input, STDIN_FILENO), STDIN_FILENO);
    EXPECT_EQ(dup2(kept_error, STDERR_FILENO), STDERR_FILENO);
    (void)close(kept_input);
    (void)close(kept_error);
}

TEST(Console, TextsInUtf8PathsWithSlashesNamesAsTheyAre) {
    ConsoleCapture capture;
    console_text("Fichier non trouv\x82");
    console_bytes(": ", 2);
    console_path("\\tmp\\dir\\caf\xC3\xA9.txt");
    console_bytes(" \x82\n");
    // A "/" of the program's path is a "\\" of a name.
    console_path("dir\\x/y");
    EXPECT_EQ(capture.text, "Fichier non trouv\xC3\xA9: /tmp/dir/caf\xC3\xA9.txt \x82\ndir/x\\y");
}

TEST(ProgramArguments, OwnFileThenPresentedWords) {
    char* argv[] = {const_cast<char*>("whatever"), const_cast<char*>("/home/ann/docs"),
                    const_cast<char*>("-sv"),      const_cast<char*>("--help"),
                    const_cast<char*>("a b/c"),    const_cast<char*>("--"),
                    const_cast<char*>("-s"),       const_cast<char*>("src/x\\y")};
    const std::vector<ProgramArgument> arguments = program_arguments(8, argv).arguments;
    ASSERT_EQ(arguments.size(), 8u);
    EXPECT_EQ(arguments[0].kind, ARG_WORDS);
    EXPECT_EQ(arguments[0].text, program_path(fs::read_symlink("/proc/self/exe")));
    EXPECT_EQ(arguments[0].text.find('/'), std::string::npos);
    EXPECT_EQ(arguments[1].kind, ARG_PATH);
    EXPECT_EQ(arguments[1].text, "\\home\\ann\\docs");
    EXPECT_EQ(arguments[2].kind, ARG_OPTIONS);
    EXPECT_EQ(arguments[2].text, "sv");
    EXPECT_EQ(arguments[3].kind, ARG_OPTIONS);
    EXPECT_EQ(arguments[3].text, "H");
    EXPECT_EQ(arguments[4].kind, ARG_PATH);
    EXPECT_EQ(arguments[4].text, "a b\\c");
    EXPECT_EQ(arguments[5].kind, ARG_END_OF_OPTIONS);
    EXPECT_EQ(arguments[6].kind, ARG_PATH);
    EXPECT_EQ(arguments[6].text, "-s");
    EXPECT_EQ(arguments[7].kind, ARG_PATH);
    EXPECT_EQ(arguments[7].text, "src\\x/y");
}

}  // namespace
