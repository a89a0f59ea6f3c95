// A message is its kind's letter and its fields: numbers as 4 or 8 bytes in
// the host's order (both sides are this very program), strings with their
// length before them.
//
// Parent to helper: "S" the run (pattern, destination, options, language),
// once; "F" a file; "E" the end. Helper to parent: "O" console bytes, as
// they come; "I" a file cut short by a stop and left for the run's end to
// remove; "D" the file's result with what the helper's record of its
// destination directory learnt, for the run's own record.
#include "job/helpers.h"

#include <cstring>
#include <memory>
#include <unordered_map>

#include "messages/messages.h"
#include "platform/platform.h"
#include "transfer/in_flight.h"

namespace {

void put_number(std::string* message, std::uint64_t value, std::size_t size) {
    char bytes[8];
    std::memcpy(bytes, &value, sizeof value);
    message->append(bytes, size);
}

void put_text(std::string* message, const std::string& text) {
    put_number(message, text.size(), 4);
    message->append(text);
}

// Reads the fields of a message in turn; `good` stays false once one was
// missing.
struct Reader {
    const std::string& message;
    std::size_t at;
    bool good;
};

std::uint64_t take_number(Reader* reader, std::size_t size) {
    std::uint64_t value = 0;
    if (!reader->good || reader->message.size() - reader->at < size) {
        reader->good = false;
        return 0;
    }
    std::memcpy(&value, reader->message.data() + reader->at, size);
    reader->at += size;
    return value;
}

std::string take_text(Reader* reader) {
    const std::size_t length = static_cast<std::size_t>(take_number(reader, 4));
    if (!reader->good || reader->message.size() - reader->at < length) {
        reader->good = false;
        return std::string();
    }
    std::string text = reader->message.substr(reader->at, length);
    reader->at += length;
    return text;
}

// A message of the kind, read from its first field on.
bool starts_as(const std::string& message, char kind, Reader* reader) {
    reader->at = 1;
    reader->good = !message.empty() && message[0] == kind;
    return reader->good;
}

std::uint32_t option_bits(const JobOptions& options) {
    return (options.subdirectories ? 1U : 0U) | (options.compare ? 2U : 0U) |
           (options.no_overwrite ? 4U : 0U) | (options.force ? 8U : 0U) |
           (options.verify ? 16U : 0U);
}

JobOptions options_of(std::uint32_t bits) {
    return JobOptions{(bits & 1U) != 0, (bits & 2U) != 0, (bits & 4U) != 0, (bits & 8U) != 0,
                      (bits & 16U) != 0};
}

// The calling worker's helper, once it has one.
thread_local HelperChannel* own_helper = nullptr;
thread_local bool helper_tried = false;

HelperChannel* worker_helper(HelperSet* helpers) {
    if (helper_tried)
        return own_helper;
    helper_tried = true;
    {
        std::lock_guard<std::mutex> hold(helpers->lock);
        if (helpers->refused)
            return nullptr;
    }
    HelperChannel* helper = helper_start();
    if (helper != nullptr && !helper_send(helper, helpers->setup)) {
        helper_release(helper);
        helper = nullptr;
    }
    std::lock_guard<std::mutex> hold(helpers->lock);
    if (helper == nullptr)
        helpers->refused = true;
    else
        helpers->started.push_back(helper);
    own_helper = helper;
    return helper;
}

// In the helper: what the file system of each destination directory is,
// looked up once however many of its files come.
std::unordered_map<std::uint32_t, VolumeFacts> facts_by_directory;
constexpr std::size_t DIRECTORIES_KEPT = 256;

void send_output(void* /*owner*/, const char* bytes, std::size_t length) {
    std::string message(1, 'O');
    message.append(bytes, length);
    parent_send(message);
}

StatusCode serve_file(FileWorker worker, const RunState& run, FileWork* work) {
    auto record = std::make_shared<DestinationRecord>();
    const auto known = facts_by_directory.find(work->directory);
    if (known != facts_by_directory.end()) {
        record->facts_known = true;
        record->facts = known->second;
    }
    work->record = record;
    const StatusCode result = worker(*work, &run);
    if (record->facts_known && known == facts_by_directory.end()) {
        if (facts_by_directory.size() >= DIRECTORIES_KEPT)
            facts_by_directory.clear();
        facts_by_directory[work->directory] = record->facts;
    }
    if (result == ST_INTERRUPTED) {
        for (const std::string& path : in_flight_take())
            parent_send("I" + path);
    }
    parent_send(done_message(result, *record));
    return result;
}

}  // namespace

std::string setup_message(const RunState& run) {
    std::string message(1, 'S');
    put_text(&message, run.source_spec);
    put_text(&message, run.dest_dir);
    put_number(&message, option_bits(run.options), 4);
    put_number(&message, static_cast<std::uint32_t>(english_messages), 4);
    return message;
}

bool read_setup_message(const std::string& message, RunState* run, int* english) {
    Reader reader = {message, 0, false};
    if (!starts_as(message, 'S', &reader))
        return false;
    const std::string source_spec = take_text(&reader);
    const std::string dest_dir = take_text(&reader);
    const JobOptions options = options_of(static_cast<std::uint32_t>(take_number(&reader, 4)));
    *english = static_cast<int>(take_number(&reader, 4));
    if (!reader.good)
        return false;
    run->source_spec = source_spec;
    run->dest_dir = dest_dir;
    run->options = options;
    return true;
}

std::string file_message(const FileWork& work) {
    std::string message(1, 'F');
    put_number(&message, static_cast<std::uint32_t>(work.number), 4);
    put_number(&message, work.work_space, 4);
    put_number(&message, work.directory, 4);
    put_text(&message, work.path);
    return message;
}

bool read_file_message(const std::string& message, FileWork* work) {
    Reader reader = {message, 0, false};
    if (!starts_as(message, 'F', &reader))
        return false;
    work->number = static_cast<int>(take_number(&reader, 4));
    work->work_space = static_cast<std::uint32_t>(take_number(&reader, 4));
    work->directory = static_cast<std::uint32_t>(take_number(&reader, 4));
    work->path = take_text(&reader);
    return reader.good;
}

std::string done_message(StatusCode result, const DestinationRecord& record) {
    std::string message(1, 'D');
    put_number(&message, static_cast<std::uint32_t>(result), 4);
    put_number(&message, record.written.count, 4);
    for (const WrittenSlot& slot : record.written.slots) {
        if (slot.name_length == NO_NAME)
            continue;
        put_number(&message, slot.identity.volume, 8);
        put_number(&message, slot.identity.index, 8);
        put_text(&message, written_name(record.written, slot));
    }
    put_number(&message, record.stamps.size(), 4);
    for (const auto& stamp : record.stamps) {
        put_number(&message, stamp.first, 8);
        put_text(&message, stamp.second);
    }
    return message;
}

bool read_done_message(const std::string& message, StatusCode* result, DestinationRecord* record) {
    Reader reader = {message, 0, false};
    if (!starts_as(message, 'D', &reader))
        return false;
    *result = static_cast<StatusCode>(static_cast<std::int32_t>(take_number(&reader, 4)));
    const std::uint64_t written = take_number(&reader, 4);
    for (std::uint64_t i = 0; i < written && reader.good; ++i) {
        FileIdentity identity;
        identity.volume = take_number(&reader, 8);
        identity.index = take_number(&reader, 8);
        written_add(&record->written, identity, take_text(&reader));
    }
    const std::uint64_t stamps = take_number(&reader, 4);
    for (std::uint64_t i = 0; i < stamps && reader.good; ++i) {
        const std::uint64_t key = take_number(&reader, 8);
        record->stamps.emplace(key, take_text(&reader));
    }
    return reader.good;
}

void helpers_prepare(HelperSet* helpers, const RunState& run) {
    helpers->started.clear();
    helpers->setup = setup_message(run);
    helpers->refused = false;
}

namespace {

// The helper's bytes go through the worker's own console output, in order
// with the rest of the run.
bool answer_of_helper(HelperChannel* helper, const FileWork& work, StatusCode* result) {
    std::string message;
    while (helper_receive(helper, &message)) {
        switch (message.empty() ? '\0' : message[0]) {
        case 'O':
            console_bytes(message.data() + 1, message.size() - 1);
            break;
        case 'I':
            in_flight_begin(message.c_str() + 1);
            break;
        case 'D': {
            DestinationRecord learnt;
            if (!read_done_message(message, result, &learnt))
                return false;
            if (work.record != nullptr)
                record_merge(work.record.get(), learnt);
            return true;
        }
        default:
            return false;
        }
    }
    return false;
}

}  // namespace

// A helper that ended mid-file (it never should) leaves the file, and the
// files after it, to the worker.
bool file_by_helper(HelperSet* helpers, const FileWork& work, StatusCode* result) {
    HelperChannel* helper = worker_helper(helpers);
    if (helper == nullptr)
        return false;
    if (helper_send(helper, file_message(work)) && answer_of_helper(helper, work, result))
        return true;
    own_helper = nullptr;
    return false;
}

void helpers_release(HelperSet* helpers) {
    std::lock_guard<std::mutex> hold(helpers->lock);
    for (HelperChannel* helper : helpers->started) {
        helper_send(helper, "E");
        helper_release(helper);
    }
    helpers->started.clear();
}

int serve_parent(FileWorker worker) {
    std::string message;
    RunState run = new_run("", "", JobOptions{false, false, false, false, false});
    if (!parent_receive(&message) || !read_setup_message(message, &run, &english_messages))
        return 1;
    console_set_thread_sink(send_output, nullptr);
    while (parent_receive(&message) && message != "E") {
        FileWork work;
        if (!read_file_message(message, &work))
            break;
        serve_file(worker, run, &work);
    }
    console_set_thread_sink(nullptr, nullptr);
    return 0;
}
