/*
 * Turns status codes and the run's totals into French or English text, and writes the status
 * lines. Codes are looked up in one table holding both languages, and the wording follows a single
 * language switch read at each call. The report and announce functions pass the words found there
 * to an output, while the summary line is only built and handed back to the caller. A code without
 * a row still gets a text, made from its number in a buffer of the calling thread.
 */
#include "messages/messages.h"

#include <cstdio>
#include <string>

#include "platform/console.h"
#include "platform/errors.h"

// Accented letters are DOS code page bytes, in octal so that no letter after
// them can join the escape: \202 e acute, \205 a grave, \212 e grave.
const MessageEntry message_catalogue[] = {
    {0, "OK", "OK"},
    {1010, "Fichier introuvable", "File not found"},
    {1011, "R\202pertoire introuvable", "Directory not found"},
    {1020, "Impossible d'ouvrir en \202criture", "Impossible to open for writing"},
    {1021, "Impossible d'ouvrir en lecture", "Impossible to open for reading"},
    {ST_LACK_OF_MEMORY, "Manque de m\202moire", "Lack of memory"},
    {ST_DIFFERENT_SIZES, "Tailles diff\202rentes", "Different sizes"},
    {ST_WRITE_FAILED, "Ecriture impossible", "Impossible to write"},
    {ST_MKDIR_FAILED, "Impossible de cr\202er le r\202pertoire", "Impossible to make directory"},
    {ST_DIFFERENT_FILES, "Fichiers diff\202rents", "Different files"},
    {ST_READ_ERROR, "Erreur lecture", "Read error"},
    {ST_TIME_NOT_SET, "Impossible de changer date et heure du fichier",
     "Impossible to change date and time of file"},
    {ST_SKIP_DIR, "-> saut de r\202pertoire", "Skipping directory"},
    {ST_LEAVE_DIR, "-> sortie de la fonction", "Exiting function"},
    {ST_FATAL, "sortie du programme", "Exiting program"},
    {ST_FATAL_NOTICE, "erreur fatale", "Fatal error"},
    {ST_BAD_RESULT, "-> erreur: mauvais code de retour", "error: wrong return code"},
    {RT_NOT_FOUND, "Fichier non trouv\202", "File not found"},
    {RT_ACCESS, "Permission refus\202e", "Permission denied"},
    {RT_EXISTS, "Le fichier existe d\202j\205", "File already exists"},
    {RT_PATH_NOT_FOUND, "Chemin non trouv\202", "Path not found"},
    {RT_INVALID_DRIVE, "Lecteur invalide", "Invalid drive"},
    {RT_TOO_MANY_OPEN, "Trop de fichiers ouverts", "Too many open files"},
    {RT_TABLE_FULL, "Trop de fichiers ouverts", "Too many open files"},
    {RT_NO_SPACE, "Disque plein", "Disc full"},
    {RT_READ_ONLY_FS, "Disque en lecture seule", "Read-only device"},
    {ST_ERROR_PREFIX, "Erreur: ", "Error: "},
    {ST_NUMBER_PREFIX, "numero ", "number "},
    {ST_PATH_TOO_LONG, "Chemin trop long", "Path too long"},
    {ST_SAME_FILE, "Source et destination identiques", "Source and destination are the same file"},
    {ST_VERIFY_FAILED, "V\202rification \202chou\202e", "Verification failed"},
    {ST_EMPTY_ARGUMENT, "Argument vide", "Empty argument"},
    {ST_UNKNOWN_OPTION, "Option inconnue", "Unknown option"},
    {ST_TOO_MANY_PATHS, "Trop de chemins", "Too many paths"},
    {ST_CYCLIC_COPY, "Copie cyclique", "Cyclic copy"},
    {ST_NAME_REFUSED, "Nom refus\202 par la destination", "Name not allowed at the destination"},
    {ST_FILE_TOO_LARGE, "Fichier trop gros pour la destination",
     "File too large for the destination"},
    {ST_INTERRUPTED, "Copie interrompue", "Copy interrupted"},
    {ST_COMPARE_READS_ALL, "/D sans effet avec /C: la comparaison lit tous les fichiers",
     "/D has no effect with /C: a compare reads every file"},
    {0, nullptr, nullptr},
};

// Zero gives French, anything else English. It is a plain int that workers read without a lock, so
// it must be set before they start.
int english_messages = 0;

// One for each thread: workers report side by side.
static thread_local char unlisted_text[32];

// Scans the table from the top, so the first of two rows with one code wins. The end is known by
// its null French text, not by its code: 0 is also the code of the first row.
const char* message_text(StatusCode code) {
    const MessageEntry* row = message_catalogue;
    while (row->french != nullptr && row->code != code)
        ++row;
    if (row->french != nullptr)
        return english_messages ? row->english : row->french;
    // The inner call ends at once because ST_NUMBER_PREFIX has a row; without that row it would
    // call itself forever. The cast prints a negative code as unsigned, -1 as 4294967295, and even
    // that fits the 32 bytes with its prefix.
    std::snprintf(unlisted_text, sizeof unlisted_text, "%s%u", message_text(ST_NUMBER_PREFIX),
                  static_cast<unsigned>(static_cast<std::uint32_t>(code)));
    // This text lasts only until the same thread asks for another unlisted code; table texts last
    // for the whole run.
    return unlisted_text;
}

void report_status(StatusCode code, const char* path) {
    report_status(nullptr, code, path);
}

void report_status(Output* output, StatusCode code, const char* path) {
    console_text(output, message_text(code));
    console_bytes(output, ": ", 2);
    console_path(output, path);
    console_bytes(output, "\n", 1);
}

namespace {

// Digits in groups of three, apart by the language's separator.
std::string grouped(long long value) {
    // A negative value counts as 0, so no minus sign gets among the groups.
    const std::string digits = std::to_string(value < 0 ? 0 : value);
    const char separator = english_messages ? ',' : ' ';
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A separator goes in where a multiple of three digits is left: 1234567 gets one before
        // the 2 and one before the 5. The test on i keeps 123456 from starting with one.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            text += separator;
        text += digits[i];
    }
    return text;
}

// A count of tenths with its one decimal, in the language's form.
std::string with_tenths(long long tenths) {
    // Takes zero or more: 12345 gives "1,234.5" in English and "1 234,5" in French.
    return grouped(tenths / 10) + (english_messages ? '.' : ',') + std::to_string(tenths % 10);
}

const char* const FRENCH_UNITS[] = {"Ko", "Mo", "Go", "To"};
const char* const ENGLISH_UNITS[] = {"KB", "MB", "GB", "TB"};

std::string size_text(long long bytes) {
    if (bytes < 1024)
        return grouped(bytes) + (english_messages ? " B" : " o");
    long double value = static_cast<long double>(bytes) / 1024;
    int unit = 0;
    // From 1023.95 up, rounding to tenths would show 1,024.0, so the next unit is taken: 1048575
    // bytes give "1.0 MB". The bound on unit keeps the index inside the four names; larger sizes
    // stay in the last one.
    while (value >= 1023.95L && unit < 3) {
        value /= 1024;
        ++unit;
    }
    // Adding a half before the cut rounds to the nearest tenth: 1280 bytes are 1.25, hence 13
    // tenths, "1.3 KB".
    const long long tenths = static_cast<long long>(value * 10 + 0.5L);
    return with_tenths(tenths) + ' ' + (english_messages ? ENGLISH_UNITS : FRENCH_UNITS)[unit];
}

}  // namespace

std::string summary_text(const RunSummary& summary) {
    std::string text = grouped(summary.files);
    if (english_messages) {
        text += summary.files == 1 ? " file " : " files ";
        text += summary.compare ? "compared, " : "copied, ";
        text += grouped(summary.failed) + " failed, ";
        text += size_text(summary.bytes) + " in ";
    } else {
        // French keeps the singular for 0 as well as 1, where English says "0 files". The failed
        // count chooses its own plural below.
        const bool plural = summary.files > 1;
        text += plural ? " fichiers " : " fichier ";
        text += summary.compare ? "compar\202" : "copi\202";
        text += plural ? "s, " : ", ";
        text += grouped(summary.failed) + (summary.failed > 1 ? " \202checs, " : " \202chec, ");
        text += size_text(summary.bytes) + " en ";
    }
    text += with_tenths(summary.tenths) + " s\n";
    return text;
}

void announce_status(StatusCode code) {
    announce_status(nullptr, code);
}

void announce_status(Output* output, StatusCode code) {
    console_text(output, message_text(code));
    console_bytes(output, "\n", 1);
}
