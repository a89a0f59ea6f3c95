/*
 * Checks how parse_command_line turns a list of typed arguments into a source, a destination and a
 * set of options, and what it answers when it refuses one. Small builders make the arguments,
 * either words as the Win32 runtime splits them or the path and option kinds of the Linux
 * presentation; parse() runs them and copies the outcome into a Parsed. The options set are state
 * shared between runs and read through option_set, so they have to be read before the next parse.
 */
#include "front/parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Parsed {
    std::string source;
    std::string dest;
    std::string flags;  // the letters set, in OPTION_LETTERS order
    ParseResult result;
};

// Runs the parser with the program's own option letters and two positional slots. The buffers are
// static and keep what the last call left in them, so a row that expects an empty source or
// destination also checks that the parser emptied its slot.
Parsed parse(const std::vector<ProgramArgument>& arguments) {
    static char source[SLOT_SIZE];
    static char dest[SLOT_SIZE];
    // Entries are matched to option letters by index. A null entry gives the text after a letter
    // nowhere to go: /Sxyz sets S and xyz is dropped.
    char* const no_options[11] = {};
    // The null pointer ends the list of slots, so the parser takes two paths at most.
    char* const positional[] = {source, dest, nullptr};
    Parsed parsed;
    parsed.result = parse_command_line(arguments, OPTION_LETTERS, no_options, positional);
    parsed.source = source;
    parsed.dest = dest;
    // Goes through the letters in table order, so the order typed does not show: "/s a /E b" gives
    // "ES".
    for (int i = 0; OPTION_LETTERS[i]; ++i) {
        if (option_set(i))
            parsed.flags += OPTION_LETTERS[i];
    }
    return parsed;
}

ProgramArgument word(const std::string& text) {
    return ProgramArgument{ARG_WORDS, text, text};
}

// Arguments as the Win32 runtime hands them over, argument 0 first.
std::vector<ProgramArgument> words(const std::vector<std::string>& texts) {
    std::vector<ProgramArgument> arguments;
    arguments.reserve(texts.size());
    for (const std::string& text : texts)
        arguments.push_back(word(text));
    return arguments;
}

// A line cut at its blanks, as the runtime splits a line that holds no quote
// and no tab.
std::vector<ProgramArgument> split_line(const std::string& line) {
    std::vector<std::string> texts;
    std::string current;
    bool in_word = false;
    for (char ch : line) {
        // Only the space cuts, so a tab stays inside its word. A run of spaces adds nothing, so an
        // empty argument cannot come from here; rows that need one build it with words() or
        // path().
        if (ch == ' ') {
            if (in_word)
                texts.push_back(current);
            current.clear();
            in_word = false;
        } else {
            current += ch;
            in_word = true;
        }
    }
    // A line may end without a blank: "prog" gets its only word here.
    if (in_word)
        texts.push_back(current);
    return words(texts);
}

ProgramArgument path(const std::string& text) {
    return ProgramArgument{ARG_PATH, text, text};
}

// The letters come without their dash or slash, next to the argument as it was typed. A refusal
// names the typed form: "dry" given as "-dry" is refused as "-dry".
ProgramArgument options(const std::string& letters, const std::string& given) {
    return ProgramArgument{ARG_OPTIONS, letters, given};
}

// --- the Windows rules, one line at a time -------------------------------------

struct LineCase {
    const char* line;
    const char* source;
    const char* dest;
    const char* flags;
};

// Every row has to parse with ST_OK, however odd. A slash ends a word and starts an option even
// with no blank before it, so a/c is the word a and the option C. Only the first letter after a
// slash counts: /SV sets S alone, /S/V sets both. Unknown letters, a slash with no letter after it
// and words past the second are passed over. The last row has no arguments at all, not even the
// program's name.
const LineCase LINE_CASES[] = {
    {"C:\\BIN\\MIRVEL.EXE a b /s ", "a", "b", "S"},
    {"prog /X a b ", "a", "b", ""},
    {"prog a/c b ", "a", "b", "C"},
    {"prog a b c d ", "a", "b", ""},
    {"prog /? ", "", "", "?"},
    {"prog a b / ", "a", "b", ""},
    {"prog /e/S /c /z /r /v /h ", "", "", "ESHCZRV"},
    {"prog a b /d/S ", "a", "b", "SD"},
    {"prog a/D b ", "a", "b", "D"},
    {"prog /SV a b ", "a", "b", "S"},
    {"prog /S/V a b ", "a", "b", "SV"},
    {"prog //S a b ", "a", "b", "S"},
    {"prog /s a /E b /s ", "a", "b", "ES"},
    {"prog a\tx b ", "a\tx", "b", ""},
    {"prog   a    b   ", "a", "b", ""},
    {"prog a/Sxyz/c b ", "a", "b", "SC"},
    {"prog", "", "", ""},
    {"", "", "", ""},
};

TEST(ParseCommandLine, TableOfLines) {
    for (const LineCase& c : LINE_CASES) {
        SCOPED_TRACE(c.line);
        const Parsed parsed = parse(split_line(c.line));
        EXPECT_EQ(parsed.result.status, ST_OK);
        EXPECT_EQ(parsed.source, c.source);
        EXPECT_EQ(parsed.dest, c.dest);
        EXPECT_EQ(parsed.flags, c.flags);
        EXPECT_FALSE(parsed.result.version_asked);
    }
}

// --- each argument one unit, on both hosts ---------------------------------------

struct ArgumentCase {
    const char* what;
    std::vector<ProgramArgument> arguments;
    const char* source;
    const char* dest;
    const char* flags;
    StatusCode status;
    // What the refusal names: the argument as typed or, for an empty one, its index in the list,
    // with the program as 0 and options counted. For prog, /S and two empty arguments it is "2".
    const char* refused;
};

// A refusal does not stop the parse: later options are still set, later paths still fill free
// slots, and only the first refusal is reported. An empty argument uses up its slot, so an empty
// one followed by dst leaves the source empty and makes dst the destination. A third ARG_PATH is
// refused, while a third plain word is skipped.
const ArgumentCase ARGUMENT_CASES[] = {
    // Win32: each argument as the runtime split it.
    {"program path with blanks, skipped whole", words({"C:\\Program Files\\MIRVEL.EXE", "a", "b"}),
     "a", "b", "", ST_OK, ""},
    {"program path with a quote", words({"C:\\x\"y\\M.EXE", "a", "b"}), "a", "b", "", ST_OK, ""},
    {"leading quote", words({"prog", "\"abc", "d"}), "\"abc", "d", "", ST_OK, ""},
    {"quote inside", words({"prog", "a\"b", "c"}), "a\"b", "c", "", ST_OK, ""},
    {"trailing quote", words({"prog", "src", "dst\""}), "src", "dst\"", "", ST_OK, ""},
    {"quotes only", words({"prog", "\"\"", "\""}), "\"\"", "\"", "", ST_OK, ""},
    {"unbalanced quote and a blank: one word, never two", words({"prog", "src\" dst", "/S"}),
     "src\" dst", "", "S", ST_OK, ""},
    {"quote before a blank: no word runs on into the next argument", words({"prog", "a\" ", "b"}),
     "a\" ", "b", "", ST_OK, ""},
    {"blanks and quotes together", words({"prog", "src", "out \"x\" dir"}), "src", "out \"x\" dir",
     "", ST_OK, ""},
    {"blanks: one word, its slashes ordinary",
     words({"prog", "C:\\My Documents\\*.*", "D:\\a b/c", "/S"}), "C:\\My Documents\\*.*",
     "D:\\a b/c", "S", ST_OK, ""},
    {"a blank alone is a word", words({"prog", " ", "b"}), " ", "b", "", ST_OK, ""},
    {"a slash in a quoted word without blanks still starts an option",
     words({"prog", "\"a\"/s", "b"}), "\"a\"", "b", "S", ST_OK, ""},
    {"empty source", words({"prog", "", "dst", "/S"}), "", "dst", "S", ST_EMPTY_ARGUMENT, "1"},
    {"empty destination, options still read", words({"prog", "src", "", "/E"}), "src", "", "E",
     ST_EMPTY_ARGUMENT, "2"},
    {"only the first empty argument is named", words({"prog", "/S", "", ""}), "", "", "S",
     ST_EMPTY_ARGUMENT, "2"},
    // The Linux presentation: paths and option letters.
    {"paths keep their quotes and blanks",
     {word("prog"), path("out \"x\" dir"), path("\"lead"), options("s", "-s")},
     "out \"x\" dir",
     "\"lead",
     "S",
     ST_OK,
     ""},
    {"unbalanced and trailing quotes in paths",
     {word("prog"), path("src\" dst"), path("b\"")},
     "src\" dst",
     "b\"",
     "",
     ST_OK,
     ""},
    {"a path keeps its slashes",
     {word("prog"), path("a/s"), path("/S")},
     "a/s",
     "/S",
     "",
     ST_OK,
     ""},
    {"option letters",
     {word("prog"), options("svd", "-svd"), options("E", "/E")},
     "",
     "",
     "ESVD",
     ST_OK,
     ""},
    {"a letter that is no option",
     {word("prog"), path("a"), path("b"), options("dry", "-dry")},
     "a",
     "b",
     "",
     ST_UNKNOWN_OPTION,
     "-dry"},
    {"a refused word sets none of its letters",
     {word("prog"), options("hx", "-hx")},
     "",
     "",
     "",
     ST_UNKNOWN_OPTION,
     "-hx"},
    {"unknown long option",
     {word("prog"), path("a"), ProgramArgument{ARG_UNKNOWN_OPTION, "--dry-run", "--dry-run"},
      path("b")},
     "a",
     "b",
     "",
     ST_UNKNOWN_OPTION,
     "--dry-run"},
    {"a third path is refused, the first two taken",
     {word("prog"), path("a"), path("b"), path("c"), path("d")},
     "a",
     "b",
     "",
     ST_TOO_MANY_PATHS,
     "c"},
    {"the end of options is nothing itself",
     {word("prog"), ProgramArgument{ARG_END_OF_OPTIONS, "", "--"}, path("-s"), path("/S")},
     "-s",
     "/S",
     "",
     ST_OK,
     ""},
    {"empty path", {word("prog"), path("a"), path("")}, "a", "", "", ST_EMPTY_ARGUMENT, "2"},
    {"the first refusal is the one named",
     {word("prog"), options("x", "-x"), path(""), path("a"), path("b")},
     "",
     "a",
     "",
     ST_UNKNOWN_OPTION,
     "-x"},
};

TEST(ParseCommandLine, EachArgumentIsOneUnit) {
    for (const ArgumentCase& c : ARGUMENT_CASES) {
        SCOPED_TRACE(c.what);
        const Parsed parsed = parse(c.arguments);
        EXPECT_EQ(parsed.result.status, c.status);
        EXPECT_EQ(parsed.result.refused, c.refused);
        EXPECT_EQ(parsed.source, c.source);
        EXPECT_EQ(parsed.dest, c.dest);
        EXPECT_EQ(parsed.flags, c.flags);
    }
}

// Only the ARG_VERSION kind counts; the same text as a plain word asks for nothing. Asking for the
// version does not end the parse either, so the path after it still becomes the source.
TEST(ParseCommandLine, VersionIsNoted) {
    EXPECT_FALSE(parse(words({"prog", "--version"})).result.version_asked);
    const Parsed parsed =
        parse({word("prog"), ProgramArgument{ARG_VERSION, "", "--version"}, path("a")});
    EXPECT_TRUE(parsed.result.version_asked);
    EXPECT_EQ(parsed.result.status, ST_OK);
    EXPECT_EQ(parsed.source, "a");
}

// The first parse is run only for what it leaves behind: a, b, S and C. If slots or options were
// not reset, they would show in the second result.
TEST(ParseCommandLine, EachParseStartsClean) {
    parse(split_line("prog a b /S /C "));
    const Parsed parsed = parse(split_line("prog /E "));
    EXPECT_EQ(parsed.source, "");
    EXPECT_EQ(parsed.dest, "");
    EXPECT_EQ(parsed.flags, "E");
}

TEST(ParseCommandLine, OptionValueGoesToItsSlot) {
    char value[SLOT_SIZE] = "stale";
    // Indexes follow the letters passed below, "ES": E has no slot and S writes to value. The
    // value stops at the next slash, so /Sxyz/E stores xyz over the stale text and still sets E.
    char* const option_slots[] = {nullptr, value};
    char* const positional[] = {nullptr};
    parse_command_line(words({"prog", "/Sxyz/E"}), "ES", option_slots, positional);
    EXPECT_STREQ(value, "xyz");
    EXPECT_TRUE(option_set(0));
    EXPECT_TRUE(option_set(1));
}

TEST(ParseCommandLine, WordThatDoesNotFitIsRefusedNotTruncated) {
    // One character of the slot is kept for the terminating null, so SLOT_SIZE - 1 characters is
    // the longest word that fits.
    const std::string fits(SLOT_SIZE - 1, 'a');
    const std::string too_long(SLOT_SIZE, 'b');

    Parsed parsed = parse(words({"prog", fits, "d"}));
    EXPECT_EQ(parsed.result.status, ST_OK);
    EXPECT_EQ(parsed.source, fits);

    // Two words are too long here: the first is the one named, the destination stays empty rather
    // than holding a cut path, and /S after them is still read.
    parsed = parse(words({"prog", "s", too_long, too_long + "c", "/S"}));
    EXPECT_EQ(parsed.result.status, ST_PATH_TOO_LONG);
    EXPECT_EQ(parsed.result.refused, too_long);
    EXPECT_EQ(parsed.source, "s");
    EXPECT_EQ(parsed.dest, "");
    EXPECT_EQ(parsed.flags, "S");

    parsed = parse({word("prog"), path(too_long + " x")});
    EXPECT_EQ(parsed.result.status, ST_PATH_TOO_LONG);
    EXPECT_EQ(parsed.result.refused, too_long + " x");

    // Words past the last slot are skipped whatever their length.
    parsed = parse(words({"prog", "s", "d", too_long}));
    EXPECT_EQ(parsed.result.status, ST_OK);
}

// Ties each OPT_ constant to the position of its letter in OPTION_LETTERS; reordering one without
// the other would make option_set answer for the wrong option.
TEST(OptionIndex, LettersInEitherCase) {
    EXPECT_EQ(option_index(OPTION_LETTERS, 'E'), OPT_ENGLISH);
    EXPECT_EQ(option_index(OPTION_LETTERS, 's'), OPT_SUBDIRS);
    EXPECT_EQ(option_index(OPTION_LETTERS, '?'), OPT_HELP_QUESTION);
    EXPECT_EQ(option_index(OPTION_LETTERS, 'h'), OPT_HELP);
    EXPECT_EQ(option_index(OPTION_LETTERS, 'c'), OPT_COMPARE);
    EXPECT_EQ(option_index(OPTION_LETTERS, 'Z'), OPT_NO_OVERWRITE);
    EXPECT_EQ(option_index(OPTION_LETTERS, 'r'), OPT_FORCE);
    EXPECT_EQ(option_index(OPTION_LETTERS, 'V'), OPT_VERIFY);
    EXPECT_EQ(option_index(OPTION_LETTERS, 'd'), OPT_SKIP_UNCHANGED);
    EXPECT_EQ(option_index(OPTION_LETTERS, 't'), OPT_WHOLE_TREE);
    EXPECT_EQ(option_index(OPTION_LETTERS, 'x'), -1);
    // The null that ends the letters must not be found as if it were a letter.
    EXPECT_EQ(option_index(OPTION_LETTERS, '\0'), -1);
}

}  // namespace
