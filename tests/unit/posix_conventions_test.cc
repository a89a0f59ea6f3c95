/*
 * Pins down how POSIX-style arguments are turned into the program's own form, where "\" separates
 * directories and "/" is an ordinary byte of a name, and how text is turned back for the host.
 * Table-driven tests first classify single words, then whole lists, then feed those lists to the
 * command line parser and check status, paths and refused word. The remaining tests cover the path
 * exchange in both directions and the conversion of DOS bytes to UTF-8. Expected paths are written
 * in the program's form, while refused words are in the form the user typed.
 */
#include "platform/posix_conventions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "front/parser.h"

namespace {

struct ArgumentCase {
    const char* argument;
    ArgumentKind kind;
    // In the program's form: joined letters for options, the swapped path for paths, the whole
    // word for an unknown option, and empty for "--version" and "--".
    const char* text;
};

// A slash word counts as options only when every letter has its own slash. "/S/V" gives "SV", but
// "/SV" and "/a/" are paths, so an absolute path such as "/srv" is not taken for switches.
const ArgumentCase ARGUMENT_CASES[] = {
    // Slash option words: their letters.
    {"/S", ARG_OPTIONS, "S"},
    {"/S/V", ARG_OPTIONS, "SV"},
    {"/?", ARG_OPTIONS, "?"},
    {"/a", ARG_OPTIONS, "a"},
    // Dash words: every character but the dashes is a letter, known or not.
    {"-s", ARG_OPTIONS, "s"},
    {"-S", ARG_OPTIONS, "S"},
    {"-sv", ARG_OPTIONS, "sv"},
    {"-s-v", ARG_OPTIONS, "sv"},
    {"-?", ARG_OPTIONS, "?"},
    {"-dry", ARG_OPTIONS, "dry"},
    {"-x1", ARG_OPTIONS, "x1"},
    {"-n", ARG_OPTIONS, "n"},
    // Long words.
    {"--help", ARG_OPTIONS, "H"},
    {"--version", ARG_VERSION, ""},
    {"--", ARG_END_OF_OPTIONS, ""},
    {"--dry-run", ARG_UNKNOWN_OPTION, "--dry-run"},
    {"--other", ARG_UNKNOWN_OPTION, "--other"},
    {"---", ARG_UNKNOWN_OPTION, "---"},
    // Everything else is a path, with "\" for "/" and "/" for "\", which is
    // a byte of a name.
    {"-", ARG_PATH, "-"},
    {"./-x", ARG_PATH, ".\\-x"},
    {"/a/", ARG_PATH, "\\a\\"},
    {"/SV", ARG_PATH, "\\SV"},
    {"/srv", ARG_PATH, "\\srv"},
    {"/ ", ARG_PATH, "\\ "},
    {"/home/ann/docs", ARG_PATH, "\\home\\ann\\docs"},
    {"/tmp/out/*.TXT", ARG_PATH, "\\tmp\\out\\*.TXT"},
    {"docs/sub", ARG_PATH, "docs\\sub"},
    {"*.*", ARG_PATH, "*.*"},
    {".", ARG_PATH, "."},
    {"c:n.txt", ARG_PATH, "c:n.txt"},
    {"My Documents/a b.txt", ARG_PATH, "My Documents\\a b.txt"},
    {"//", ARG_PATH, "\\\\"},
    // Quotes are ordinary characters of a path.
    {"\"lead", ARG_PATH, "\"lead"},
    {"in\"side", ARG_PATH, "in\"side"},
    {"trail\"", ARG_PATH, "trail\""},
    {"out \"x\" dir", ARG_PATH, "out \"x\" dir"},
    {"src\" dst", ARG_PATH, "src\" dst"},
    {"", ARG_PATH, ""},
    {"src/x\\y", ARG_PATH, "src\\x/y"},
    {"x\\", ARG_PATH, "x/"},
    {"\\S", ARG_PATH, "/S"},
    {"a b\\c/d", ARG_PATH, "a b/c\\d"},
};

TEST(PresentArgument, TableOfArguments) {
    for (const ArgumentCase& c : ARGUMENT_CASES) {
        SCOPED_TRACE(c.argument);
        const ProgramArgument presented = present_argument(c.argument);
        EXPECT_EQ(presented.kind, c.kind);
        EXPECT_EQ(presented.text, c.text);
        // A problem line names the argument as it was typed.
        EXPECT_EQ(host_path(presented.given.c_str()), c.argument);
    }
}

TEST(PresentArguments, EverythingAfterTheEndOfOptionsIsAPath) {
    const std::vector<ProgramArgument> presented =
        present_arguments({"-s", "--", "-s", "/S", "--", "--help", ""});
    // Must be an ASSERT: the lines below index the vector and the five-entry paths array, which a
    // different size would overrun.
    ASSERT_EQ(presented.size(), 7u);
    EXPECT_EQ(presented[0].kind, ARG_OPTIONS);
    EXPECT_EQ(presented[1].kind, ARG_END_OF_OPTIONS);
    // Only the first "--" ends the options; the second is itself a path. Separators are still
    // exchanged after it, so "/S" arrives as "\S".
    const char* const paths[] = {"-s", "\\S", "--", "--help", ""};
    for (std::size_t i = 2; i < presented.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(presented[i].kind, ARG_PATH);
        EXPECT_EQ(presented[i].text, paths[i - 2]);
    }
}

// What the Linux program makes of whole command lines.
struct CommandCase {
    std::vector<std::string> argv;
    const char* source;
    // Empty when the command line gives a single path.
    const char* dest;
    StatusCode status;
    // The offending word as typed, or for an empty argument its position counted from 1 with
    // options included: in "src", "-s", "" it is 3.
    const char* refused;
};

// Parsing carries on after a refusal: with an empty first argument, dest still receives "..\bk".
// With several surplus paths the first is the one reported, here "c.txt" and not "/mnt/usb".
const CommandCase COMMAND_CASES[] = {
    {{"src", "dst", "-s"}, "src", "dst", ST_OK, ""},
    {{"src", "out \"x\" dir"}, "src", "out \"x\" dir", ST_OK, ""},
    {{"src\" dst"}, "src\" dst", "", ST_OK, ""},
    {{"-", "--", "-s", "dst"}, "-", "-s", ST_TOO_MANY_PATHS, "dst"},
    {{"--", "-s", "dst"}, "-s", "dst", ST_OK, ""},
    {{"src", "dst", "-dry"}, "src", "dst", ST_UNKNOWN_OPTION, "-dry"},
    {{"src", "dst", "-n"}, "src", "dst", ST_UNKNOWN_OPTION, "-n"},
    {{"src", "dst", "--dry-run"}, "src", "dst", ST_UNKNOWN_OPTION, "--dry-run"},
    {{"src", "dst", "/x"}, "src", "dst", ST_UNKNOWN_OPTION, "/x"},
    {{"a.txt", "b.txt", "c.txt", "/mnt/usb"}, "a.txt", "b.txt", ST_TOO_MANY_PATHS, "c.txt"},
    {{"", "../bk", "-s"}, "", "..\\bk", ST_EMPTY_ARGUMENT, "1"},
    {{"src", "-s", ""}, "src", "", ST_EMPTY_ARGUMENT, "3"},
    // A "\" is part of a name: it never splits a word or starts an option.
    {{"src/x\\y", "d\\/S"}, "src\\x/y", "d/\\S", ST_OK, ""},
    {{"\\S", "dst"}, "/S", "dst", ST_OK, ""},
};

TEST(PresentArguments, WholeCommandLinesParsed) {
    for (const CommandCase& c : COMMAND_CASES) {
        // Reads the first word, so each row needs at least one argument.
        SCOPED_TRACE(c.argv.front());
        // The program's name takes index 0, which puts the first typed word at index 1.
        std::vector<ProgramArgument> arguments = {ProgramArgument{ARG_WORDS, "prog", "prog"}};
        for (const ProgramArgument& argument : present_arguments(c.argv))
            arguments.push_back(argument);
        // Both buffers start uninitialised, so the comparisons below also require the parser to
        // write an empty string for a path that was not given.
        char source[SLOT_SIZE];
        char dest[SLOT_SIZE];
        // All entries are null, so rows with "-s" check that the option is accepted, not what it
        // stores.
        char* const no_options[11] = {};
        char* const positional[] = {source, dest, nullptr};
        const ParseResult result = parse_command_line(arguments, OPTION_LETTERS, no_options,
                                                      positional);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(host_path(result.refused.c_str()), c.refused);
        EXPECT_STREQ(source, c.source);
        EXPECT_STREQ(dest, c.dest);
    }
}

TEST(HostPath, BackslashesBecomeSlashes) {
    EXPECT_EQ(host_path("\\home\\ann\\a.txt"), "/home/ann/a.txt");
    EXPECT_EQ(host_path("rel\\dir\\"), "rel/dir/");
    EXPECT_EQ(host_path("\\"), "/");
    EXPECT_EQ(host_path("plain name"), "plain name");
    EXPECT_EQ(host_path(""), "");
}

// The exchange has to treat each character once. Two whole-string replacements in a row would
// merge the separators: "/\/" would become "\\\" and then "///" instead of "\/\".
TEST(HostPath, SlashesOfTheProgramAreBackslashesOfNames) {
    EXPECT_EQ(host_path("src\\x/y"), "src/x\\y");
    EXPECT_EQ(host_path("/\\/"), "\\/\\");
    EXPECT_EQ(from_host_path("src/x\\y"), "src\\x/y");
}

// Every host path comes back from the program's form as it went in.
TEST(HostPath, TheExchangeLosesNothing) {
    std::string every_byte;
    // Zero is left out because the string is passed on through c_str(), where it would end the
    // text. The counter is an int so that it can reach 256 and stop the loop.
    for (int byte = 1; byte < 256; ++byte)
        every_byte += static_cast<char>(byte);
    for (const std::string& host : {every_byte, std::string("a\\\\b//c\\"), std::string()}) {
        const std::string program = from_host_path(host.c_str());
        EXPECT_EQ(host_path(program.c_str()), host);
    }
}

TEST(Utf8FromDos, AccentedLettersOfTheCatalogue) {
    EXPECT_EQ(utf8_from_dos("\x82"), "\xC3\xA9");
    EXPECT_EQ(utf8_from_dos("\x85"), "\xC3\xA0");
    EXPECT_EQ(utf8_from_dos("\x8A"), "\xC3\xA8");
    // The "j" ends the escape \x82, since it is no hex digit. A letter from a to f there would be
    // read as part of the escape, and the literal would need splitting.
    EXPECT_EQ(utf8_from_dos("Le fichier existe d\x82j\x85"),
              "Le fichier existe d\xC3\xA9j\xC3\xA0");
}

TEST(Utf8FromDos, AsciiUnchangedAndWideCharactersWhole) {
    const char ascii[] = "Syntax: MIRVEL source_files destination_directory /E /S /? \r\n";
    EXPECT_EQ(utf8_from_dos(ascii), ascii);
    EXPECT_EQ(utf8_from_dos(""), "");
    EXPECT_EQ(utf8_from_dos("\xB0"), "\xE2\x96\x91");  // a box-drawing shade, three bytes
    // 0xFF becomes the no-break space U+00A0, two bytes in UTF-8.
    EXPECT_EQ(utf8_from_dos("\xFF"), "\xC2\xA0");
}

}  // namespace
