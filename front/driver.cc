#include "front/driver.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "job/job.h"
#include "messages/messages.h"
#include "platform/console.h"
#include "platform/paths.h"
#include "platform/process.h"

const char BUILD_DATE[] = "Oct 18 1998";

// The project's version, the one the manual and the packages carry.
#ifndef MIRVEL_VERSION
#error "MIRVEL_VERSION must come from the build (the project's VERSION)"
#endif
const char PROGRAM_VERSION[] = MIRVEL_VERSION;

// DOS code page: \202 e acute, \205 a grave, \212 e grave.
static const char HELP_FRENCH_BANNER[] = "MIRVEL.EXE version 32 bits - ";
static const char HELP_FRENCH[] =
    "   (English-speaking users: use the /E option)\n"
    "\n"
    "Copie et comparaison de fichers.\n"
    "\n"
    "Syntaxe: MIRVEL fichiers_source r\202pertoire_destination options\n"
    "Options:\n"
    "/? ou /H: affiche cet \202cran d'aide\n"
    "/S: traite les sous-r\202pertoires\n"
    "/C: compare seulement\n"
    "/Z: n'\202crase pas les fichiers existant d\202j\205\n"
    "/R: \202crase tout, y compris les fichiers en lecture seule, cach\202s, ou syst\212me\n"
    "/V: V\202rifie apr\212s copie\n";

// The options the program has beyond that screen, one line each.
static const char HELP_FRENCH_ADDED[] =
    "/D: ne copie que les fichiers chang\202s (longueur, date ou heure)\n"
    "/T: traite les sous-r\202pertoires \205 tous les niveaux (un motif ne filtre que le "
    "r\202pertoire source)\n";

static const char HELP_ENGLISH_BANNER[] = "MIRVEL.EXE 32-bit version - ";
static const char HELP_ENGLISH[] =
    "\n"
    "Copy and/or compare files.\n"
    "\n"
    "Syntax: MIRVEL source_files destination_directory options\n"
    "Options:\n"
    "/? or /H: print this help screen\n"
    "/S: process subdirectories\n"
    "/C: compare only\n"
    "/Z: don't overwrite existing files\n"
    "/R: overwrite all, including read-only/system/hidden files\n"
    "/V: verify after copy\n";
static const char HELP_ENGLISH_ADDED[] =
    "/D: copy only the files that changed (length, date or time)\n"
    "/T: process subdirectories at every depth (a pattern filters the source directory only)\n";

void show_help(int status) {
    std::string text = english_messages ? HELP_ENGLISH_BANNER : HELP_FRENCH_BANNER;
    text += BUILD_DATE;
    text += '\n';
    text += english_messages ? HELP_ENGLISH : HELP_FRENCH;
    text += english_messages ? HELP_ENGLISH_ADDED : HELP_FRENCH_ADDED;
    text += host_help_text(english_messages != 0);
    console_text(text.c_str());
    process_exit(status);
}

void show_version() {
    console_bytes("mirvel ");
    console_bytes(PROGRAM_VERSION);
    console_bytes("\n", 1);
}

namespace {

// Help shown because the command line named no source: a script whose
// variables were empty must not read it as a backup done.
constexpr int HELP_FOR_NO_SOURCE = 2;

// The separators that end a path, unless they are all of its root ("\",
// "X:\"): "SRC\" names the directory SRC, and its paths are shown with
// one separator, as those of "SRC".
void drop_trailing_separators(char* path) {
    std::size_t length = std::strlen(path);
    const std::size_t root = path_root_length(path);
    while (length > root && path[length - 1] == '\\')
        --length;
    path[length] = '\0';
}

// "X:" alone is the current directory of drive X, as "X:." says outright;
// without the dot the completed pattern "X:\*.*" would name the root.
void name_current_directory_of_drive(char* path) {
    if (path_has_drive_prefix(path) && path[2] == '\0') {
        path[2] = '.';
        path[3] = '\0';
    }
}

JobOptions options_from_flags() {
    JobOptions options;
    options.whole_tree = option_set(OPT_WHOLE_TREE) != 0;
    options.subdirectories = option_set(OPT_SUBDIRS) != 0 || options.whole_tree;
    options.compare = option_set(OPT_COMPARE) != 0;
    options.no_overwrite = option_set(OPT_NO_OVERWRITE) != 0;
    options.force = option_set(OPT_FORCE) != 0;
    options.verify = option_set(OPT_VERIFY) != 0;
    options.skip_unchanged = option_set(OPT_SKIP_UNCHANGED) != 0;
    return options;
}

// The number after the "=" of a request, when it is one from 1 to MOST_JOBS
// in plain decimal digits.
bool jobs_from_request(const std::string& request, int* jobs) {
    const std::size_t equals = request.find('=');
    if (equals == std::string::npos || equals + 1 == request.size())
        return false;
    int count = 0;
    for (std::size_t i = equals + 1; i < request.size(); ++i) {
        const char digit = request[i];
        if (digit < '0' || digit > '9')
            return false;
        count = count * 10 + (digit - '0');
        if (count > MOST_JOBS)
            return false;
    }
    if (count < 1)
        return false;
    *jobs = count;
    return true;
}

// The workers of the run: as asked, else one per processor up to
// DEFAULT_JOBS_LIMIT. False, with the words to name, for a request the
// program cannot take.
bool choose_jobs(const ProgramCommandLine& command_line, int* jobs, std::string* refused) {
    const std::string request = jobs_request(command_line);
    if (request.empty()) {
        *jobs = std::min(online_processors(), DEFAULT_JOBS_LIMIT);
        return true;
    }
    if (jobs_from_request(request, jobs))
        return true;
    *refused = request;
    return false;
}

// On a terminal a run ends with what it did, in one line; a log or a pipe
// gets nothing more than it always got. A run stopped by a request ends
// as the request says, without it.
void show_summary(const RunState& run, std::chrono::steady_clock::time_point started) {
    if (stop_requested() || !console_is_interactive())
        return;
    const auto elapsed = std::chrono::steady_clock::now() - started;
    const RunSummary summary = {
        run.options.compare, run.done_count, run.failures, run.done_bytes->load(),
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() / 100)};
    console_text(summary_text(summary).c_str());
}

int exit_status(StatusCode walked, const RunState& run) {
    if (walked == ST_FATAL)
        return 1;
    if (walked == ST_INTERRUPTED)
        return 2;
    return run.failures > 0 ? 2 : 0;
}

}  // namespace

int run_program(int argc, char** argv) {
    platform_init();
    english_messages = 0;
    const ProgramCommandLine command_line = program_arguments(argc, argv);
    const std::vector<ProgramArgument>& arguments = command_line.arguments;
    if (arguments.size() < 2)
        show_help(HELP_FOR_NO_SOURCE);

    char source_spec[SLOT_SIZE];
    char dest_dir[SLOT_SIZE];
    char* const no_option_slots[11] = {};
    char* const positional_slots[] = {source_spec, dest_dir, nullptr};
    const ParseResult parsed = parse_command_line(arguments, OPTION_LETTERS, no_option_slots,
                                                  positional_slots);

    typed_path_as_system_reads_it(source_spec, true);
    typed_path_as_system_reads_it(dest_dir, false);
    if (std::strcmp(dest_dir, ".") == 0)
        dest_dir[0] = '\0';
    drop_trailing_separators(source_spec);
    drop_trailing_separators(dest_dir);
    name_current_directory_of_drive(source_spec);
    name_current_directory_of_drive(dest_dir);
    if (option_set(OPT_ENGLISH))
        english_messages = 1;
    // Help and version touch nothing: they stand even beside a refused
    // argument.
    if (option_set(OPT_HELP_QUESTION) || option_set(OPT_HELP))
        show_help(0);
    if (parsed.version_asked) {
        show_version();
        return 0;
    }
    if (parsed.status != ST_OK) {
        report_status(parsed.status, parsed.refused.c_str());
        return 2;
    }
    if (source_spec[0] == '\0')
        show_help(HELP_FOR_NO_SOURCE);
    int jobs = 1;
    std::string refused;
    if (!choose_jobs(command_line, &jobs, &refused)) {
        report_status(ST_UNKNOWN_OPTION, refused.c_str());
        return 2;
    }

    RunState run = new_run(source_spec, dest_dir, options_from_flags());
    run.jobs = jobs;
    const auto started = std::chrono::steady_clock::now();
    const StatusCode walked = start_job(&run);
    show_summary(run, started);
    return exit_status(walked, run);
}
