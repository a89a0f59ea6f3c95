#include "front/parser.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct ParsedLine {
    std::string source;
    std::string dest;
    std::string flags;  // the letters set, in OPTION_LETTERS order
    StatusCode status;
    std::string overlong;
};

ParsedLine parse(const std::string& line) {
    static char source[SLOT_SIZE];
    static char dest[SLOT_SIZE];
    char* const no_options[11] = {};
    char* const positional[] = {source, dest, nullptr};
    ParsedLine parsed;
    parsed.status = parse_command_line(line.c_str(), OPTION_LETTERS, no_options, positional,
                                       &parsed.overlong);
    parsed.source = source;
    parsed.dest = dest;
    for (int i = 0; OPTION_LETTERS[i]; ++i) {
        if (option_set(i))
            parsed.flags += OPTION_LETTERS[i];
    }
    return parsed;
}

struct LineCase {
    const char* line;
    const char* source;
    const char* dest;
    const char* flags;
};

const LineCase LINE_CASES[] = {
    {"C:\\BIN\\MIRVEL.EXE a b /s ", "a", "b", "S"},
    {"prog /X a b ", "a", "b", ""},
    {"prog a/c b ", "a", "b", "C"},
    {"prog a b c d ", "a", "b", ""},
    {"prog /? ", "", "", "?"},
    {"prog a b / ", "a", "b", ""},
    {"prog /e/S /c /z /r /v /h ", "", "", "ESHCZRV"},
    {"prog /SV a b ", "a", "b", "S"},
    {"prog /S/V a b ", "a", "b", "SV"},
    {"prog //S a b ", "a", "b", "S"},
    {"prog /s a /E b /s ", "a", "b", "ES"},
    {"prog a\tx b ", "a\tx", "b", ""},
    {"prog   a    b   ", "a", "b", ""},
    // Argument 0 with blanks is skipped as a whole.
    {"\"C:\\Program Files\\MIRVEL.EXE\" a b ", "a", "b", ""},
    // An argument with blanks stays one word, slashes included.
    {"prog \"C:\\My Documents\\*.*\" \"D:\\a b/c\" /S ", "C:\\My Documents\\*.*", "D:\\a b/c", "S"},
    // A quote with no closing quote before a blank is an ordinary character.
    {"prog \"abc d ", "\"abc", "d", ""},
    {"prog \"a\"b c ", "\"a\"b", "c", ""},
    {"prog", "", "", ""},
    {"", "", "", ""},
};

TEST(ParseCommandLine, TableOfLines) {
    for (const LineCase& c : LINE_CASES) {
        SCOPED_TRACE(c.line);
        const ParsedLine parsed = parse(c.line);
        EXPECT_EQ(parsed.status, ST_OK);
        EXPECT_EQ(parsed.source, c.source);
        EXPECT_EQ(parsed.dest, c.dest);
        EXPECT_EQ(parsed.flags, c.flags);
    }
}

TEST(ParseCommandLine, EachParseStartsClean) {
    parse("prog a b /S /C ");
    const ParsedLine parsed = parse("prog /E ");
    EXPECT_EQ(parsed.source, "");
    EXPECT_EQ(parsed.dest, "");
    EXPECT_EQ(parsed.flags, "E");
}

TEST(ParseCommandLine, OptionValueGoesToItsSlot) {
    char value[SLOT_SIZE] = "stale";
    char* const option_slots[] = {nullptr, value};
    char* const positional[] = {nullptr};
    parse_command_line("prog /Sxyz/E ", "ES", option_slots, positional, nullptr);
    EXPECT_STREQ(value, "xyz");
    EXPECT_TRUE(option_set(0));
    EXPECT_TRUE(option_set(1));
}

TEST(ParseCommandLine, WordThatDoesNotFitIsRefusedNotTruncated) {
    const std::string fits(SLOT_SIZE - 1, 'a');
    const std::string too_long(SLOT_SIZE, 'b');

    ParsedLine parsed = parse("prog " + fits + " d ");
    EXPECT_EQ(parsed.status, ST_OK);
    EXPECT_EQ(parsed.source, fits);

    parsed = parse("prog s " + too_long + " " + too_long + "c /S ");
    EXPECT_EQ(parsed.status, ST_PATH_TOO_LONG);
    EXPECT_EQ(parsed.overlong, too_long);
    EXPECT_EQ(parsed.source, "s");
    EXPECT_EQ(parsed.dest, "");
    EXPECT_EQ(parsed.flags, "S");

    // Words past the last slot are skipped whatever their length.
    parsed = parse("prog s d " + too_long + " ");
    EXPECT_EQ(parsed.status, ST_OK);
}

TEST(OptionIndex, LettersInEitherCase) {
    EXPECT_EQ(option_index(OPTION_LETTERS, 'E'), OPT_ENGLISH);
    EXPECT_EQ(option_index(OPTION_LETTERS, 's'), OPT_SUBDIRS);
    EXPECT_EQ(option_index(OPTION_LETTERS, '?'), OPT_HELP_QUESTION);
    EXPECT_EQ(option_index(OPTION_LETTERS, 'h'), OPT_HELP);
    EXPECT_EQ(option_index(OPTION_LETTERS, 'c'), OPT_COMPARE);
    EXPECT_EQ(option_index(OPTION_LETTERS, 'Z'), OPT_NO_OVERWRITE);
    EXPECT_EQ(option_index(OPTION_LETTERS, 'r'), OPT_FORCE);
    EXPECT_EQ(option_index(OPTION_LETTERS, 'V'), OPT_VERIFY);
    EXPECT_EQ(option_index(OPTION_LETTERS, 'x'), -1);
    EXPECT_EQ(option_index(OPTION_LETTERS, '\0'), -1);
}

TEST(JoinArguments, EveryArgumentFollowedByOneBlank) {
    EXPECT_EQ(join_arguments({"C:\\MIRVEL.EXE", "a", "/S"}), "C:\\MIRVEL.EXE a /S ");
    EXPECT_EQ(join_arguments({"C:\\Program Files\\M.EXE", "C:\\My Docs\\*.*", "\"q"}),
              "\"C:\\Program Files\\M.EXE\" \"C:\\My Docs\\*.*\" \"\"q\" ");
}

TEST(JoinArguments, QuotedWordsComeBackWhole) {
    const ParsedLine parsed =
        parse(join_arguments({"C:\\Program Files\\M.EXE", "a b", "\"q", "/S"}));
    EXPECT_EQ(parsed.source, "a b");
    EXPECT_EQ(parsed.dest, "\"q");
    EXPECT_EQ(parsed.flags, "S");
}

}  // namespace
