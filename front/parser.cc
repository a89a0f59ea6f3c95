#include "front/parser.h"

#include <cstring>

const char OPTION_LETTERS[] = "ES?HCZRVDT";

unsigned char option_flags[255];

namespace {

char upper_ascii(char ch) {
    return (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch;
}

// Copies the word into a slot of SLOT_SIZE bytes; false when it does not fit.
bool fill_slot(char* slot, const char* text, const char* text_end) {
    const std::size_t length = static_cast<std::size_t>(text_end - text);
    if (length >= SLOT_SIZE)
        return false;
    std::memcpy(slot, text, length);
    slot[length] = '\0';
    return true;
}

// One parse's state: the caller's slots and what has been found so far.
struct Parse {
    const char* letters;
    int letter_count;
    char* const* option_slots;
    char* const* positional_slots;
    int slot_count;
    int position;  // of the last positional word, -1 before the first
    ParseResult result;
};

// Empties every slot the caller supplied and counts the positional ones.
void clear_slots(Parse* parse) {
    std::memset(option_flags, 0, sizeof option_flags);
    for (int i = 0; i < parse->letter_count; ++i) {
        if (parse->option_slots[i])
            parse->option_slots[i][0] = '\0';
    }
    parse->slot_count = 0;
    while (parse->positional_slots[parse->slot_count]) {
        parse->positional_slots[parse->slot_count][0] = '\0';
        ++parse->slot_count;
    }
}

// Only the first refusal is kept: it is the one the user meets first.
void refuse(Parse* parse, StatusCode code, const std::string& shown) {
    if (parse->result.status != ST_OK)
        return;
    parse->result.status = code;
    parse->result.refused = shown;
}

// The next positional word. Past the last slot it is skipped, or refused
// when `refuse_extra` says it must not be dropped.
void take_positional(Parse* parse, const char* text, const char* text_end, bool refuse_extra) {
    ++parse->position;
    if (parse->position >= parse->slot_count) {
        if (refuse_extra)
            refuse(parse, ST_TOO_MANY_PATHS, std::string(text, text_end));
        return;
    }
    if (!fill_slot(parse->positional_slots[parse->position], text, text_end))
        refuse(parse, ST_PATH_TOO_LONG, std::string(text, text_end));
}

const char* skip_to_slash(const char* p) {
    while (*p && *p != '/')
        ++p;
    return p;
}

// `p` is just past a "/": sets the option and fills its slot. A "/" that
// ends the option stays in place and starts the next one.
const char* take_option(Parse* parse, const char* p) {
    const int index = option_index(parse->letters, *p);
    if (index < 0)
        return skip_to_slash(p);
    option_flags[index] = 1;
    const char* start = p + 1;
    const char* end = skip_to_slash(start);
    if (index < parse->letter_count && parse->option_slots[index])
        fill_slot(parse->option_slots[index], start, end);
    return end;
}

// The Windows rules: an argument holding a blank is one positional word, in
// which "/" is an ordinary character. In any other a "/" starts an option
// and ends the word before it.
void read_words(Parse* parse, const std::string& argument) {
    const char* p = argument.c_str();
    if (argument.find(' ') != std::string::npos) {
        take_positional(parse, p, p + argument.size(), false);
        return;
    }
    while (*p) {
        if (*p == '/') {
            p = take_option(parse, p + 1);
        } else {
            const char* end = skip_to_slash(p);
            take_positional(parse, p, end, false);
            p = end;
        }
    }
}

// A word of option letters counts as a whole: one that is no option
// refuses it, and none of its letters is set.
void read_options(Parse* parse, const ProgramArgument& argument) {
    for (char letter : argument.text) {
        if (option_index(parse->letters, letter) < 0) {
            refuse(parse, ST_UNKNOWN_OPTION, argument.given);
            return;
        }
    }
    for (char letter : argument.text)
        option_flags[option_index(parse->letters, letter)] = 1;
}

void read_argument(Parse* parse, const ProgramArgument& argument, std::size_t position) {
    // An empty argument holds the place of the word it stood for.
    if (argument.given.empty()) {
        refuse(parse, ST_EMPTY_ARGUMENT, std::to_string(position));
        ++parse->position;
        return;
    }
    const char* text = argument.text.c_str();
    switch (argument.kind) {
    case ARG_WORDS:
        read_words(parse, argument.text);
        break;
    case ARG_OPTIONS:
        read_options(parse, argument);
        break;
    case ARG_PATH:
        take_positional(parse, text, text + argument.text.size(), true);
        break;
    case ARG_END_OF_OPTIONS:
        break;
    case ARG_UNKNOWN_OPTION:
        refuse(parse, ST_UNKNOWN_OPTION, argument.given);
        break;
    case ARG_VERSION:
        parse->result.version_asked = true;
        break;
    }
}

}  // namespace

int option_index(const char* letters, char ch) {
    if (ch == '\0')
        return -1;
    for (int i = 0; letters[i]; ++i) {
        if (upper_ascii(letters[i]) == upper_ascii(ch))
            return i;
    }
    return -1;
}

int option_set(int index) {
    return option_flags[index];
}

ParseResult parse_command_line(const std::vector<ProgramArgument>& arguments, const char* letters,
                               char* const* option_slots, char* const* positional_slots) {
    Parse parse = {
        letters, static_cast<int>(std::strlen(letters)),  option_slots, positional_slots, 0,
        -1,      ParseResult{ST_OK, std::string(), false}};
    clear_slots(&parse);
    for (std::size_t i = 1; i < arguments.size(); ++i)
        read_argument(&parse, arguments[i], i);
    return parse.result;
}
