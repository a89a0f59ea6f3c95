// The bilingual message catalogue and the two console printers through which
// every problem and notice line is written.
#pragma once

#include <string>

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

// What a run did, for its summary line.
struct RunSummary {
    bool compare;      // files compared, not copied
    long long files;   // files that ended well
    long long failed;  // files and directories that ended in failure
    long long bytes;   // the bytes of those files
    long long tenths;  // the run's time, in tenths of a second
};

// The summary line in the current language, newline included, in the DOS
// code page: "12 345 fichiers copi\202s, 2 \202checs, 3,4 Go en 12,3 s" or
// "12,345 files copied, 2 failed, 3.4 GB in 12.3 s". A count of 0 or 1
// takes the singular in French, 1 alone in English; sizes below 1 Ko are
// given in bytes, others with one decimal in Ko, Mo, Go or To of 1024.
std::string summary_text(const RunSummary& summary);
