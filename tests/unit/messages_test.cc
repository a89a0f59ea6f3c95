#include "messages/messages.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/errors.h"
#include "test_support.h"

namespace {

// Leaves French set at the end of its scope, not the language that was set before, so an outer
// English guard would not survive an inner one.
struct LanguageGuard {
    explicit LanguageGuard(int english) { english_messages = english; }
    ~LanguageGuard() { english_messages = 0; }
};

// Every row answers for its code in the language chosen, and no code has a
// second row that would never be reached.
TEST(MessageText, EachRowInTheLanguageChosen) {
    for (const MessageEntry* row = message_catalogue; row->french; ++row) {
        SCOPED_TRACE(row->code);
        for (const MessageEntry* later = row + 1; later->french; ++later)
            EXPECT_NE(later->code, row->code) << "a second row for one code";
        EXPECT_NE(row->french[0], '\0');
        EXPECT_NE(row->english[0], '\0');
        {
            LanguageGuard french(0);
            EXPECT_STREQ(message_text(row->code), row->french);
        }
        LanguageGuard english(1);
        EXPECT_STREQ(message_text(row->code), row->english);
    }
}

// What a problem line can say is text, never a bare number: every error the
// platform layer answers that is reported as it stands (a file too large is
// said with a text of its own, an I/O error as the read error or the write
// failure of the side it met) and every code the job reports has its row;
// only an error without a number of its own reads "numero 22".
TEST(MessageText, EveryReportedCodeHasAText) {
    const StatusCode reported[] = {
        RT_NOT_FOUND,
        RT_PATH_NOT_FOUND,
        RT_TOO_MANY_OPEN,
        RT_ACCESS,
        RT_INVALID_DRIVE,
        RT_TABLE_FULL,
        RT_NO_SPACE,
        RT_READ_ONLY_FS,
        RT_EXISTS,
        ST_SAME_FILE,
        ST_NAME_REFUSED,
        ST_PATH_TOO_LONG,
        read_failure(RT_IO_ERROR),
        write_failure(RT_IO_ERROR),
        ST_DIFFERENT_SIZES,
        ST_WRITE_FAILED,
        ST_DIFFERENT_FILES,
        ST_READ_ERROR,
        ST_TIME_NOT_SET,
        ST_MKDIR_FAILED,
        ST_VERIFY_FAILED,
        ST_EMPTY_ARGUMENT,
        ST_UNKNOWN_OPTION,
        ST_TOO_MANY_PATHS,
        ST_CYCLIC_COPY,
        ST_INTERRUPTED,
        ST_COMPARE_READS_ALL,
        ST_LACK_OF_MEMORY,
        ST_FATAL_NOTICE,
        ST_BAD_RESULT,
    };
    for (const StatusCode code : reported) {
        SCOPED_TRACE(code);
        for (const int english : {0, 1}) {
            LanguageGuard language(english);
            const std::string text = message_text(code);
            EXPECT_EQ(text.rfind(message_text(ST_NUMBER_PREFIX), 0), std::string::npos) << text;
        }
    }
}

// An I/O error is the runtime's number, never the program's read error: the
// side it met says which line it gives.
TEST(MessageText, AnIoErrorIsSaidByTheSideItMet) {
    EXPECT_NE(RT_IO_ERROR, ST_READ_ERROR);
    EXPECT_EQ(read_failure(RT_IO_ERROR), ST_READ_ERROR);
    EXPECT_EQ(write_failure(RT_IO_ERROR), ST_WRITE_FAILED);
    for (const int other : {RT_NO_SPACE, RT_READ_ONLY_FS, RT_ACCESS, RT_OTHER}) {
        EXPECT_EQ(read_failure(other), other);
        EXPECT_EQ(write_failure(other), other);
    }
}

// A code without a row is its number, unsigned, after the prefix of the
// language.
TEST(MessageText, UnlistedCodesAreTheirNumber) {
    const struct {
        StatusCode code;
        const char* french;
        const char* english;
    } cases[] = {
        {ST_FILE_SKIPPED, "numero 1995", "number 1995"},
        {ST_FILE_FAILED, "numero 1993", "number 1993"},
        {-1, "numero 4294967295", "number 4294967295"},
        {RT_OTHER, "numero 22", "number 22"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        {
            LanguageGuard french(0);
            EXPECT_STREQ(message_text(c.code), c.french);
        }
        LanguageGuard english(1);
        EXPECT_STREQ(message_text(c.code), c.english);
    }
}

// In code page 850 the bytes 0x82, 0x85 and 0x8A are e acute, a grave and e grave. The catalogue
// ends at the row whose French text is null.
TEST(MessageText, OnlyTheThreeAccentedLettersLeaveAscii) {
    for (const MessageEntry* row = message_catalogue; row->french; ++row) {
        for (const char* p = row->french; *p; ++p) {
            // Where plain char is signed, 0x82 would be negative and slip past the test for 0x80
            // and above.
            const unsigned char byte = static_cast<unsigned char>(*p);
            if (byte >= 0x80) {
                EXPECT_TRUE(byte == 0x82 || byte == 0x85 || byte == 0x8A) << row->code;
            }
        }
        for (const char* p = row->english; *p; ++p)
            EXPECT_LT(static_cast<unsigned char>(*p), 0x80) << row->code;
    }
}

TEST(MessageText, UnlistedCodesShareOneBuffer) {
    const char* first = message_text(1995);
    // The text is copied before the second call overwrites it; afterwards first points at "numero
    // 1993".
    const std::string first_copy = first;
    const char* second = message_text(1993);
    EXPECT_EQ(first_copy, "numero 1995");
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first, "numero 1993");
}

#ifdef _WIN32
const char* const PATH_SHOWN = "C:\\dir\\a.txt";
#else
// Outside Win32 the path is shown with forward slashes.
const char* const PATH_SHOWN = "C:/dir/a.txt";
#endif

TEST(ReportStatus, TextColonBlankPath) {
    LanguageGuard english(1);
    ConsoleCapture capture;
    report_status(ST_TIME_NOT_SET, "C:\\dir\\a.txt");
    EXPECT_EQ(capture.text,
              std::string("Impossible to change date and time of file: ") + PATH_SHOWN + "\n");
}

TEST(AnnounceStatus, TextAlone) {
    LanguageGuard french(0);
    ConsoleCapture capture;
    announce_status(ST_FATAL_NOTICE);
    announce_status(1995);
    EXPECT_EQ(capture.text, "erreur fatale\nnumero 1995\n");
}

#ifndef _WIN32
// The catalogue's 0x82 and 0x85 come out as the UTF-8 pairs C3 A9 and C3 A0, while the path,
// already UTF-8, changes only its separators.
TEST(ReportStatus, FrenchTextReachesALinuxTerminalAsUtf8) {
    LanguageGuard french(0);
    ConsoleCapture capture;
    report_status(35, "\\tmp\\caf\xc3\xa9");
    EXPECT_EQ(capture.text, "Le fichier existe d\xc3\xa9j\xc3\xa0: /tmp/caf\xc3\xa9\n");
}
#endif

// The summary line's forms: singular after 0 and 1 in French, after 1 in
// English; digits grouped; sizes in bytes below 1 Ko, else one decimal.
TEST(SummaryText, EachLanguageHasItsForms) {
    struct Case {
        RunSummary summary;
        const char* french;
        const char* english;
    };
    const Case cases[] = {
        {{false, 12345, 2, 3650722201LL, 123},
         "12 345 fichiers copi\202s, 2 \202checs, 3,4 Go en 12,3 s\n",
         "12,345 files copied, 2 failed, 3.4 GB in 12.3 s\n"},
        {{false, 1, 0, 512, 0},
         "1 fichier copi\202, 0 \202chec, 512 o en 0,0 s\n",
         "1 file copied, 0 failed, 512 B in 0.0 s\n"},
        {{true, 0, 1, 0, 7},
         "0 fichier compar\202, 1 \202chec, 0 o en 0,7 s\n",
         "0 files compared, 1 failed, 0 B in 0.7 s\n"},
        {{true, 2, 0, 1024, 45678},
         "2 fichiers compar\202s, 0 \202chec, 1,0 Ko en 4 567,8 s\n",
         "2 files compared, 0 failed, 1.0 KB in 4,567.8 s\n"},
        {{false, 3, 0, 1048575, 1},
         "3 fichiers copi\202s, 0 \202chec, 1,0 Mo en 0,1 s\n",
         "3 files copied, 0 failed, 1.0 MB in 0.1 s\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.english);
        {
            LanguageGuard french(0);
            EXPECT_EQ(summary_text(c.summary), c.french);
        }
        LanguageGuard english(1);
        EXPECT_EQ(summary_text(c.summary), c.english);
    }
}

}  // namespace
