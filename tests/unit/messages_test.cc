#include "messages/messages.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/errors.h"
#include "test_support.h"

namespace {

struct LanguageGuard {
    explicit LanguageGuard(int english) { english_messages = english; }
    ~LanguageGuard() { english_messages = 0; }
};

struct TextCase {
    StatusCode code;
    const char* french;
    const char* english;
};

// Bytes as the console gets them on Win32: DOS code page 850.
const TextCase TEXT_CASES[] = {
    {0, "OK", "OK"},
    {2, "Fichier non trouv\202", "File not found"},
    {3, "Chemin non trouv\202", "Path not found"},
    {5, "Permission refus\202e", "Permission denied"},
    {35, "Le fichier existe d\202j\205", "File already exists"},
    {ST_MKDIR_FAILED, "Impossible de cr\202er le r\202pertoire", "Impossible to make directory"},
    {ST_TIME_NOT_SET, "Impossible de changer date et heure du fichier",
     "Impossible to change date and time of file"},
    {ST_BAD_RESULT, "-> erreur: mauvais code de retour", "error: wrong return code"},
    {ST_FATAL_NOTICE, "erreur fatale", "Fatal error"},
    {28, "Disque plein", "Disc full"},
    {ST_NUMBER_PREFIX, "numero ", "number "},
    {ST_ERROR_PREFIX, "Erreur: ", "Error: "},
    {ST_PATH_TOO_LONG, "Chemin trop long", "Path too long"},
    {ST_SAME_FILE, "Source et destination identiques", "Source and destination are the same file"},
    {ST_VERIFY_FAILED, "V\202rification \202chou\202e", "Verification failed"},
    {ST_EMPTY_ARGUMENT, "Argument vide", "Empty argument"},
    {ST_UNKNOWN_OPTION, "Option inconnue", "Unknown option"},
    {ST_TOO_MANY_PATHS, "Trop de chemins", "Too many paths"},
    {ST_CYCLIC_COPY, "Copie cyclique", "Cyclic copy"},
    // Codes without a row.
    {ST_FILE_SKIPPED, "numero 1995", "number 1995"},
    {ST_FILE_FAILED, "numero 1993", "number 1993"},
    {-1, "numero 4294967295", "number 4294967295"},
    {22, "numero 22", "number 22"},
};

TEST(MessageText, BothLanguagesByteForByte) {
    for (const TextCase& c : TEXT_CASES) {
        SCOPED_TRACE(c.code);
        {
            LanguageGuard french(0);
            EXPECT_STREQ(message_text(c.code), c.french);
        }
        LanguageGuard english(1);
        EXPECT_STREQ(message_text(c.code), c.english);
    }
}

TEST(MessageText, OnlyTheThreeAccentedLettersLeaveAscii) {
    for (const MessageEntry* row = message_catalogue; row->french; ++row) {
        for (const char* p = row->french; *p; ++p) {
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
    const std::string first_copy = first;
    const char* second = message_text(1993);
    EXPECT_EQ(first_copy, "numero 1995");
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first, "numero 1993");
}

#ifdef _WIN32
const char* const PATH_SHOWN = "C:\\dir\\a.txt";
#else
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
TEST(ReportStatus, FrenchTextReachesALinuxTerminalAsUtf8) {
    LanguageGuard french(0);
    ConsoleCapture capture;
    report_status(35, "\\tmp\\caf\xc3\xa9");
    EXPECT_EQ(capture.text, "Le fichier existe d\xc3\xa9j\xc3\xa0: /tmp/caf\xc3\xa9\n");
}
#endif

}  // namespace
