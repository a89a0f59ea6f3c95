/*
 * Runs the program in-process against a prepared tree with chosen platform calls failing, and
 * composes the console text such a run must produce. A caller first builds the tree from the case,
 * then runs it with the faults armed, then compares the captured text with the expansion of the
 * case's Line list. The run works through process-wide state (environment, language flag, probe
 * pointers, armed faults), so it sets these before the start and puts them back after. The root
 * directory and file times come from one shared Setting, made on first use.
 */
#include "fault_run.h"

#include <chrono>
#include <sstream>

#include "front/driver.h"
#include "job/job.h"
#include "messages/messages.h"
#include "platform/posix_conventions.h"
#include "platform/process.h"
#include "platform/system_calls.h"

namespace {

// A catalogue text in the run's language, as the catalogue holds it.
std::string text_of(StatusCode code, bool english) {
    // The language is a global flag, so it is switched for this one lookup and put back.
    const int saved = english_messages;
    english_messages = english ? 1 : 0;
    std::string text = message_text(code);
    english_messages = saved;
    return text;
}

// Whole seconds: the Win32 runtime's file times have no finer grain.
fs::file_time_type odd_second_a_day_back() {
    using namespace std::chrono;
    auto seconds_only = time_point_cast<seconds>(fs::file_time_type::clock::now()) - hours(24);
    // The second is made odd so that a copy stamped with the even second below differs from its
    // source: a count of 1000 becomes 1001, whose copy carries 1000. Comparing with 0 also works
    // for counts before the clock's epoch, where an odd one gives -1.
    if (seconds_only.time_since_epoch().count() % 2 == 0)
        seconds_only += seconds(1);
    return fs::file_time_type(seconds_only);
}

// Made once for the whole suite and removed when it ends.
struct SettingHolder {
    Setting setting;
    SettingHolder() {
        setting.root = make_temp_dir();
        setting.source_time = odd_second_a_day_back();
        // Thirty days are an even number of seconds, so this time stays odd too.
        setting.old_time = setting.source_time - std::chrono::hours(24 * 30);
    }
    ~SettingHolder() { remove_tree(setting.root); }
};

fs::path host_relative(const std::string& program_relative) {
    fs::path path;
    std::string part;
    // The added backslash closes the last part: "SUB\D.TXT" gives "SUB", then "D.TXT".
    for (char ch : program_relative + "\\") {
        if (ch == '\\') {
            path /= part;
            part.clear();
        } else {
            part += ch;
        }
    }
    return path;
}

// Only the last component is shown: "SUB\D.TXT" gives ten blanks, "D.TXT" and a carriage return.
std::string name_text(const std::string& file) {
    const std::size_t cut = file.rfind('\\');
    std::string text(10, ' ');
    text += cut == std::string::npos ? file : file.substr(cut + 1);
    text += '\r';
    return text;
}

std::string numbered_text(int count, const std::string& file, const std::string& dir) {
    std::string text = std::to_string(count);
    text += ": ";
    text += dir;
    text += "\\SRC\\";
    text += file;
    text += " -> ";
    text += dir;
    text += "\\DST\\";
    text += file;
    text += "         \n";
    return text;
}

std::uint32_t starved_probe() {
    return MIN_WORK_SPACE - 1;
}

// The probe is a plain function pointer and can carry no data, so the facts reach it through this
// pointer, which must be set before the probe is installed.
const VolumeFacts* pinned_volume = nullptr;

VolumeFacts pinned_volume_probe(const char*) {
    return *pinned_volume;
}

// The capture answers as a terminal, so a run ends with its summary line,
// whose time is the machine's: the end-to-end rows check it on a real
// terminal, these rows the lines before it.
std::string without_summary(const std::string& text) {
    // The search starts before the final newline, so it finds the break that precedes the last
    // line. A carriage return counts as a break, since progress lines end in one.
    const std::size_t last = text.find_last_of("\r\n", text.size() >= 2 ? text.size() - 2 : 0);
    const std::size_t start = last == std::string::npos ? 0 : last + 1;
    const std::string line = text.substr(start);
    // Both the ending and the word must match, or the text is returned whole. A numbered line ends
    // in blanks and so is never taken for the summary.
    const bool summary = line.size() > 3 && line.compare(line.size() - 3, 3, " s\n") == 0 &&
                         (line.find(" fichier") != std::string::npos ||
                          line.find(" file") != std::string::npos);
    return summary ? text.substr(0, start) : text;
}

}  // namespace

Line copied(const char* file) {
    // The code is read for PROBLEM lines alone; the other kinds carry 0.
    return {COPIED, file, 0};
}
Line verified(const char* file) {
    return {VERIFIED, file, 0};
}
Line named(const char* file) {
    return {NAMED, file, 0};
}
Line progress() {
    return {PROGRESS, "", 0};
}
Line compared() {
    return {COMPARED, "", 0};
}
Line numbered(const char* file) {
    return {NUMBERED, file, 0};
}
Line problem(StatusCode code, const char* path) {
    return {PROBLEM, path, code};
}
Line step(const char* percent) {
    // The percentage travels in the path field: "40.0" comes out as "40.0%" with two blanks and a
    // carriage return.
    return {STEP, percent, 0};
}

const Setting& setting() {
    static SettingHolder holder;
    return holder.setting;
}

void write_with_time(const fs::path& path, const std::string& bytes, fs::file_time_type time) {
    fs::create_directories(path.parent_path());
    write_file(path, bytes);
    // The time is set last, because writing the bytes would change it.
    fs::last_write_time(path, time);
}

// Whole words are compared, so "/S" is found in "/S /D" but not in "/SUB".
bool has_option(const FaultCase& c, const std::string& option) {
    std::istringstream words(c.options);
    std::string word;
    while (words >> word) {
        if (word == option)
            return true;
    }
    return false;
}

void build_tree(const fs::path& dir, const FaultCase& c) {
    // Without /C no DST is made, so the run has to create it itself.
    remove_tree(dir);
    for (const auto& file : SOURCE_FILES) {
        write_with_time(dir / "SRC" / host_relative(file[0]), file[1], setting().source_time);
        if (has_option(c, "/C"))
            write_with_time(dir / "DST" / host_relative(file[0]), file[1], setting().old_time);
    }
}

std::string expected_console(const std::vector<Line>& lines, const std::string& dir, bool english) {
    const char* const copy_progress = "100.0%  \r";
    const char* const compare_progress = "C100.0%  \r";
    std::string text;
    int count = 0;
    for (const Line& line : lines) {
        switch (line.kind) {
        case COPIED:
        case VERIFIED:
            text += name_text(line.path);
            text += copy_progress;
            if (line.kind == VERIFIED)
                text += compare_progress;
            // A file that failed takes a number as well, through its NUMBERED line: copied A,
            // named B, problem, numbered B, copied C count 1, 2, 3.
            text += numbered_text(++count, line.path, dir);
            break;
        case NAMED:
            text += name_text(line.path);
            break;
        case PROGRESS:
            text += copy_progress;
            break;
        case COMPARED:
            text += compare_progress;
            break;
        case NUMBERED:
            text += numbered_text(++count, line.path, dir);
            break;
        case STEP:
            text += line.path;
            text += "%  \r";
            break;
        case PROBLEM:
            text += text_of(line.code, english);
            text += ": ";
            text += dir;
            text += '\\';
            text += line.path;
            text += '\n';
            break;
        }
    }
#ifndef _WIN32
    text = utf8_from_dos(text.c_str());
    for (char& ch : text) {
        if (ch == '\\')
            ch = '/';
    }
#endif
    return text;
}

int run_with_faults(const FaultCase& c, bool english, const fs::path& dir, std::string* console,
                    void (*arm)(), int workers) {
    set_environment("MIRVEL_JOBS", std::to_string(workers).c_str());
    std::vector<std::string> words = {"mirvel", (dir / "SRC").string(), (dir / "DST").string()};
    std::istringstream options(c.options);
    for (std::string option; options >> option;)
        words.push_back(option);
    if (english)
        words.push_back("/E");
    // The pointers lead into the strings of words, which must not change from here until the
    // program returns.
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    std::uint32_t (*const saved_probe)() = system_calls.work_space;
    if (c.starved)
        system_calls.work_space = starved_probe;
    VolumeFacts (*const saved_volume_probe)(const char*) = system_calls.volume_facts;
    if (c.volume != nullptr) {
        pinned_volume = c.volume;
        system_calls.volume_facts = pinned_volume_probe;
    }
    clear_faults();
    for (const Fault& fault : c.faults)
        inject_fault_at(fault.file, fault.call, fault.nth, fault.error, fault.times);
    // The stop request is forgotten before the run but not after it, so the caller can still ask
    // whether one was recorded.
    forget_stop_request();
    // Arming comes last, so none of the resets above can undo what it sets up.
    if (arm != nullptr)
        arm();
    int status;
    {
        // The text is taken while the capture is still alive; the block then ends it before the
        // state is put back.
        ConsoleCapture capture;
        status = run_program(static_cast<int>(words.size()), argv.data());
        *console = without_summary(capture.text);
    }
    clear_faults();
    system_calls.work_space = saved_probe;
    system_calls.volume_facts = saved_volume_probe;
    english_messages = 0;
    set_environment("MIRVEL_JOBS", nullptr);
    return status;
}

FileState state_of(const fs::path& path) {
    const fs::perms perms = fs::status(path).permissions();
    return {read_file(path), fs::last_write_time(path),
            (perms & fs::perms::owner_write) != fs::perms::none};
}

void expect_state(const fs::path& path, const FileState& want) {
    const FileState have = state_of(path);
    // These checks do not stop at the first mismatch, so one call reports every difference.
    EXPECT_EQ(have.bytes, want.bytes) << path;
    EXPECT_TRUE(have.time == want.time) << path << ": its time changed";
    EXPECT_EQ(have.writable, want.writable) << path;
}

// The tree must already stand in dir and is not rebuilt, so a compare can follow a copy in the
// same place. The run is in French with one worker.
void run_and_expect(const FaultCase& c, const fs::path& dir, void (*arm)()) {
    std::string console;
    EXPECT_EQ(run_with_faults(c, false, dir, &console, arm), c.status);
    EXPECT_EQ(console, expected_console(c.console, program_path(dir), false));
}
