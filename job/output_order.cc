#include "job/output_order.h"

#include <thread>

#include "platform/console.h"

namespace {

constexpr std::size_t NO_NUMBER = SIZE_MAX;

// The number of the slot's numbered line, where it was held waiting:
// every slot before it is printed by now.
void give_number(const OutputOrder* order, OutputSlot* slot) {
    if (slot->number_at == NO_NUMBER)
        return;
    const std::string number = std::to_string(order->lines_numbered + 1) + ": ";
    slot->held.insert(slot->number_at, number);
    slot->number_at = NO_NUMBER;
}

// A slot's output, held for the moment of a write.
struct OutputHold {
    explicit OutputHold(OutputSlot* slot) : busy(slot->output_busy) {
        while (busy.test_and_set(std::memory_order_acquire))
            std::this_thread::yield();
    }
    ~OutputHold() { busy.clear(std::memory_order_release); }
    std::atomic_flag& busy;
};

// The file at the head writes straight out from now on, what it held first.
void make_live(const OutputOrder* order, OutputSlot* slot) {
    OutputHold hold(slot);
    give_number(order, slot);
    if (!slot->held.empty())
        console_write_now(slot->held.data(), slot->held.size());
    slot->held.clear();
    slot->live = true;
}

// Prints and frees the slots at the head that are done, then lets the next
// one, if any, write for itself.
std::size_t release_done(OutputOrder* order, std::vector<StatusCode>* results) {
    std::size_t files = 0;
    while (!order->slots.empty() && order->slots.front()->done) {
        OutputSlot* slot = order->slots.front();
        order->slots.pop_front();
        give_number(order, slot);
        if (slot->numbered)
            ++order->lines_numbered;
        if (!slot->held.empty())
            console_write_now(slot->held.data(), slot->held.size());
        if (slot->is_file) {
            results->push_back(slot->result);
            ++files;
        }
        delete slot;
    }
    if (!order->slots.empty())
        make_live(order, order->slots.front());
    return files;
}

}  // namespace

OutputSlot* output_slot_new(bool is_file) {
    OutputSlot* slot = new OutputSlot;
    slot->is_file = is_file;
    slot->done = !is_file;
    slot->live = false;
    slot->result = ST_OK;
    slot->number_at = NO_NUMBER;
    slot->numbered = false;
    return slot;
}

void output_add_file(OutputOrder* order, OutputSlot* slot) {
    const bool at_head = order->slots.empty();
    order->slots.push_back(slot);
    if (at_head)
        make_live(order, slot);
}

void output_walk_bytes(OutputOrder* order, const char* bytes, std::size_t length) {
    if (order->slots.empty()) {
        console_write_now(bytes, length);
        return;
    }
    if (order->slots.back()->is_file)
        order->slots.push_back(output_slot_new(false));
    order->slots.back()->held.append(bytes, length);
}

void output_file_bytes(FileOutput* output, const char* bytes, std::size_t length) {
    OutputSlot* slot = output->slot;
    OutputHold hold(slot);
    if (slot->live)
        console_write_now(bytes, length);
    else
        slot->held.append(bytes, length);
}

void output_number_here(FileOutput* output) {
    OutputSlot* slot = output->slot;
    OutputHold hold(slot);
    slot->numbered = true;
    if (!slot->live) {
        slot->number_at = slot->held.size();
        return;
    }
    const std::string number = std::to_string(output->order->lines_numbered + 1) + ": ";
    console_write_now(number.data(), number.size());
}

void output_keep_only_lines(OutputSlot* slot) {
    OutputHold hold(slot);
    if (!slot->live)
        slot->held.shrink_to_fit();
}

std::size_t output_file_done(OutputOrder* order, OutputSlot* slot,
                             std::vector<StatusCode>* results) {
    slot->done = true;
    return order->slots.front() == slot ? release_done(order, results) : 0;
}
