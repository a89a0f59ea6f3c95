#include "front/parser.h"

#include <cstring>

const char OPTION_LETTERS[] = "ES?HCZRV";

unsigned char option_flags[255];

namespace {

bool is_delimiter(char ch) {
    return ch == ' ' || ch == '/' || ch == '\0';
}

char upper_ascii(char ch) {
    return (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch;
}

// A word that begins with a double quote runs to the next quote that stands
// before a blank or the end of the line; join_arguments puts them there.
// Returns the closing quote, or null when the quote is an ordinary character.
const char* closing_quote(const char* open) {
    for (const char* p = open + 1; *p; ++p) {
        if (*p == '"' && (p[1] == ' ' || p[1] == '\0'))
            return p;
    }
    return nullptr;
}

// The extent of the word at `start`: [*text, *text_end) is its text, the
// returned pointer is where scanning resumes.
const char* scan_word(const char* start, const char** text, const char** text_end) {
    if (*start == '"') {
        if (const char* close = closing_quote(start)) {
            *text = start + 1;
            *text_end = close;
            return close + 1;
        }
    }
    const char* end = start;
    while (!is_delimiter(*end))
        ++end;
    *text = start;
    *text_end = end;
    return end;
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

}  // namespace

std::string join_arguments(const std::vector<std::string>& arguments) {
    std::string line;
    std::size_t size = 3;
    for (const std::string& argument : arguments)
        size += argument.size() + 3;
    line.reserve(size);
    for (const std::string& argument : arguments) {
        const bool quote = argument.find(' ') != std::string::npos ||
                           (!argument.empty() && argument[0] == '"');
        if (quote)
            line += '"';
        line += argument;
        if (quote)
            line += '"';
        line += ' ';
    }
    return line;
}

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

namespace {

// Empties every slot the caller supplied; returns the number of positional
// slots.
int clear_slots(int letter_count, char* const* option_slots, char* const* positional_slots) {
    std::memset(option_flags, 0, sizeof option_flags);
    for (int i = 0; i < letter_count; ++i) {
        if (option_slots[i])
            option_slots[i][0] = '\0';
    }
    int slot_count = 0;
    while (positional_slots[slot_count]) {
        positional_slots[slot_count][0] = '\0';
        ++slot_count;
    }
    return slot_count;
}

// Argument 0, the program's own path, as a whole, and the blanks after it.
const char* skip_program_word(const char* p) {
    const char* close = *p == '"' ? closing_quote(p) : nullptr;
    if (close != nullptr) {
        p = close + 1;
    } else {
        while (*p && *p != ' ')
            ++p;
    }
    while (*p == ' ')
        ++p;
    return p;
}

const char* skip_to_delimiter(const char* p) {
    while (!is_delimiter(*p))
        ++p;
    return p;
}

// `p` is just past a "/": sets the option and fills its slot. A "/" that
// ends the option stays in place and starts the next one.
const char* take_option(const char* p, const char* letters, int letter_count,
                        char* const* option_slots) {
    const int index = option_index(letters, *p);
    if (index < 0)
        return skip_to_delimiter(p);
    option_flags[index] = 1;
    const char* start = p + 1;
    const char* end = skip_to_delimiter(start);
    if (index < letter_count && option_slots[index])
        fill_slot(option_slots[index], start, end);
    return end;
}

}  // namespace

StatusCode parse_command_line(const char* line, const char* letters, char* const* option_slots,
                              char* const* positional_slots, std::string* overlong_word) {
    StatusCode status = ST_OK;
    const int letter_count = static_cast<int>(std::strlen(letters));
    const int slot_count = clear_slots(letter_count, option_slots, positional_slots);
    const char* p = skip_program_word(line);
    int position = -1;
    while (*p) {
        if (*p == ' ') {
            ++p;
        } else if (*p == '/') {
            p = take_option(p + 1, letters, letter_count, option_slots);
        } else {
            ++position;
            const char* text;
            const char* text_end;
            p = scan_word(p, &text, &text_end);
            if (position >= slot_count || fill_slot(positional_slots[position], text, text_end))
                continue;
            if (status == ST_OK && overlong_word)
                overlong_word->assign(text, text_end);
            status = ST_PATH_TOO_LONG;
        }
    }
    return status;
}
