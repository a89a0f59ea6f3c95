// The bilingual message catalogue and the two console printers through which
// every problem and notice line is written.
#pragma once

#include "messages/status.h"

struct MessageEntry {
    StatusCode code;
    const char* french;
    const char* english;
};

// Rows in stored order, ended by a row whose texts are null.
extern const MessageEntry message_catalogue[];

// Non-zero selects English; set once by the driver.
extern int english_messages;

// The text of `code` in the current language, in the DOS code page. A code
// without a row reads as the number prefix and the code, unsigned, built in a
// static buffer that the next such lookup overwrites.
const char* message_text(StatusCode code);

struct Output;

// "text: path\n", for every problem that concerns a file or directory: to
// standard output, or to the record of the file or walk it belongs to.
void report_status(StatusCode code, const char* path);
void report_status(Output* output, StatusCode code, const char* path);

// "text\n", for the walker's own notices.
void announce_status(StatusCode code);
void announce_status(Output* output, StatusCode code);
