#include "platform/posix_conventions.h"

#include <gtest/gtest.h>

namespace {

struct ArgumentCase {
    const char* argument;
    const char* word;
};

const ArgumentCase ARGUMENT_CASES[] = {
    // Option words as they stand.
    {"/S", "/S"},
    {"/S/V", "/S/V"},
    {"/?", "/?"},
    {"/a", "/a"},
    // Dash words: each character is an option.
    {"-s", "/s"},
    {"-S", "/S"},
    {"-sv", "/s/v"},
    {"-s-v", "/s/v"},
    {"-?", "/?"},
    // Long words.
    {"--help", "/H"},
    {"--other", "/-"},
    // Everything else is a path, with "\" for "/".
    {"-", "-"},
    {"./-x", ".\\-x"},
    {"-x1", "-x1"},
    {"/a/", "\\a\\"},
    {"/home/ann/docs", "\\home\\ann\\docs"},
    {"/tmp/out/*.TXT", "\\tmp\\out\\*.TXT"},
    {"docs/sub", "docs\\sub"},
    {"*.*", "*.*"},
    {".", "."},
    {"My Documents/a b.txt", "My Documents\\a b.txt"},
    {"//", "\\\\"},
    {"", ""},
};

TEST(PresentArgument, TableOfArguments) {
    for (const ArgumentCase& c : ARGUMENT_CASES) {
        SCOPED_TRACE(c.argument);
        EXPECT_EQ(present_argument(c.argument), c.word);
    }
}

TEST(HostPath, BackslashesBecomeSlashes) {
    EXPECT_EQ(host_path("\\home\\ann\\a.txt"), "/home/ann/a.txt");
    EXPECT_EQ(host_path("rel\\dir\\"), "rel/dir/");
    EXPECT_EQ(host_path("\\"), "/");
    EXPECT_EQ(host_path("plain name"), "plain name");
    EXPECT_EQ(host_path(""), "");
}

TEST(Utf8FromDos, AccentedLettersOfTheCatalogue) {
    EXPECT_EQ(utf8_from_dos("\x82"), "\xC3\xA9");
    EXPECT_EQ(utf8_from_dos("\x85"), "\xC3\xA0");
    EXPECT_EQ(utf8_from_dos("\x8A"), "\xC3\xA8");
    EXPECT_EQ(utf8_from_dos("Le fichier existe d\x82j\x85"),
              "Le fichier existe d\xC3\xA9j\xC3\xA0");
}

TEST(Utf8FromDos, AsciiUnchangedAndWideCharactersWhole) {
    const char ascii[] = "Syntax: MIRVEL source_files destination_directory /E /S /? \r\n";
    EXPECT_EQ(utf8_from_dos(ascii), ascii);
    EXPECT_EQ(utf8_from_dos(""), "");
    EXPECT_EQ(utf8_from_dos("\xB0"), "\xE2\x96\x91");  // a box-drawing shade, three bytes
    EXPECT_EQ(utf8_from_dos("\xFF"), "\xC2\xA0");
}

}  // namespace
