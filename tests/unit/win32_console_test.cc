// The Win32 console and process: standard handles opened where missing,
// texts and paths in the console's code page, redirected output in whole
// blocks, the program's own file and words.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/process.h"
#include "test_support.h"

namespace {

// A standard handle missing at start, or no longer valid, is replaced by
// one on the null device, so that no line is ever written into a file
// opened later; a valid one is left as it is.
TEST(StandardStreams, MissingOrInvalidHandlesAreOpenedOnTheNullDevice) {
    HANDLE kept_input = GetStdHandle(STD_INPUT_HANDLE);
    HANDLE kept_output = GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE kept_error = GetStdHandle(STD_ERROR_HANDLE);
    HANDLE stale = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(),
                                &stale, 0, FALSE, DUPLICATE_SAME_ACCESS));
    ASSERT_TRUE(CloseHandle(stale));
    // The stale one first: the null device opened for it may take its value.
    ASSERT_TRUE(SetStdHandle(STD_INPUT_HANDLE, stale));
    ASSERT_TRUE(SetStdHandle(STD_ERROR_HANDLE, nullptr));
    open_missing_standard_streams();
    for (const DWORD which : {STD_INPUT_HANDLE, STD_ERROR_HANDLE}) {
        HANDLE handle = GetStdHandle(which);
        EXPECT_NE(handle, nullptr) << which;
        EXPECT_NE(handle, INVALID_HANDLE_VALUE) << which;
        EXPECT_EQ(GetFileType(handle), static_cast<DWORD>(FILE_TYPE_CHAR)) << which;
        EXPECT_TRUE(CloseHandle(handle)) << which;
    }
    EXPECT_EQ(GetStdHandle(STD_OUTPUT_HANDLE), kept_output);
    EXPECT_TRUE(SetStdHandle(STD_INPUT_HANDLE, kept_input));
    EXPECT_TRUE(SetStdHandle(STD_ERROR_HANDLE, kept_error));
}

// Texts are DOS code page bytes, unchanged under 850 and 437; paths are
// UTF-8 and are shown in the console's code page, one "?" for each character
// it has no byte for. Other code pages: the end-to-end rows under chcp.
TEST(Console, TextsAsTheyArePathsInTheConsoleCodePage) {
    const UINT code_page = GetConsoleOutputCP() != 0 ? GetConsoleOutputCP() : GetOEMCP();
    if (code_page != 437 && code_page != 850)
        GTEST_SKIP() << "console code page " << code_page;
    ConsoleCapture capture;
    console_text("Fichier non trouv\x82");
    console_bytes(": ", 2);
    console_path("C:\\dir\\caf\xC3\xA9.txt");
    console_bytes(" 100.0%  \r\n");
    // Cyrillic, a CJK letter, an emoji (two units), a lone surrogate.
    console_path("\xD0\x96\xE5\x86\x99\xF0\x9F\x98\x80\xED\xA0\x80!");
    EXPECT_EQ(capture.text,
              "Fichier non trouv\x82: C:\\dir\\caf\x82.txt 100.0%  \r\n"
              "????"
              "!");
}

using RedirectedConsole = TempDirTest;

// Redirected output is held in 4 KiB blocks and goes out, byte for byte, as
// each block fills and on a flush.
TEST_F(RedirectedConsole, WritesWholeBlocksUnchanged) {
    console_flush();
    HANDLE saved = GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE out = CreateFileA(path("out").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                             CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(SetStdHandle(STD_OUTPUT_HANDLE, out));

    console_bytes("a\nb");
    const std::uintmax_t held = fs::file_size(dir / "out");
    const std::string long_piece(5000, 'x');
    console_bytes(long_piece.data(), long_piece.size());
    const std::uintmax_t one_block = fs::file_size(dir / "out");
    console_flush();
    const std::uintmax_t flushed = fs::file_size(dir / "out");

    SetStdHandle(STD_OUTPUT_HANDLE, saved);
    CloseHandle(out);
    EXPECT_EQ(held, 0u);
    EXPECT_EQ(one_block, 4096u);
    EXPECT_EQ(flushed, 5003u);
    EXPECT_EQ(read_file(dir / "out"), "a\nb" + long_piece);
}

TEST(ProgramArguments, OwnFileThenWordsAsGiven) {
    char* argv[] = {const_cast<char*>("whatever"),
                    const_cast<char*>("*.TXT"),
                    const_cast<char*>("C:\\My Documents\\x"),
                    const_cast<char*>("/s/V"),
                    const_cast<char*>("a\"b"),
                    const_cast<char*>("")};
    const std::vector<ProgramArgument> arguments = program_arguments(6, argv).arguments;
    ASSERT_EQ(arguments.size(), 6u);
    char own_file[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, own_file, sizeof own_file);
    EXPECT_EQ(arguments[0].text, std::string(own_file, length));
    EXPECT_NE(arguments[0].text.find('\\'), std::string::npos);
    const char* const given[] = {"*.TXT", "C:\\My Documents\\x", "/s/V", "a\"b", ""};
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(arguments[i].kind, ARG_WORDS);
        EXPECT_EQ(arguments[i].given, arguments[i].text);
        if (i > 0) {
            EXPECT_EQ(arguments[i].text, given[i - 1]);
        }
    }
}

}  // namespace
