/*
 * Turns lines written by several workers at once into one stream of console bytes in walk order.
 * Text gathers in each slot's record until the slot reaches the front; a release then pops the
 * finished slots, joins their text for the caller to write and frees them. Numbers come from one
 * shared count, and only at the front, so they follow walk order and not the order in which files
 * finish.
 */
#include "job/output_order.h"

#include <utility>

namespace {

constexpr std::size_t NO_NUMBER = SIZE_MAX;

// The number of the slot's numbered line, where it was held waiting:
// every slot before it is printed by now. Its lines are held by the caller.
void give_number(const OutputOrder* order, OutputSlot* slot) {
    if (slot->number_at == NO_NUMBER)
        return;
    // With 4 numbered lines released, this one gets "5: "; the count itself moves only when the
    // slot leaves the order.
    const std::string number = std::to_string(order->lines_numbered + 1) + ": ";
    slot->lines.held.insert(slot->number_at, number);
    slot->number_at = NO_NUMBER;
}

// The lines the head held go out, or the head goes live when it held none.
void take_head(OutputOrder* order, std::string* out) {
    OutputSlot* head = order->slots.front();
    OutputHold hold(&head->lines);
    give_number(order, head);
    if (head->lines.held.empty()) {
        // Bytes of earlier slots still wait in `out`: a head gone live now could write ahead of
        // them, so it stays held until a later round.
        if (out->empty())
            head->lines.live = true;
        return;
    }
    out->append(head->lines.held);
    if (head->lines.keep_shown)
        output_keep_shown(&head->lines, head->lines.held.data(), head->lines.held.size());
    head->lines.held.clear();
}

}  // namespace

OutputSlot* output_slot_new(bool is_file) {
    OutputSlot* slot = new OutputSlot;
    slot->is_file = is_file;
    slot->done = !is_file;
    slot->numbered = false;
    slot->taken = false;
    slot->waits_again = false;
    slot->result = ST_OK;
    slot->length = -1;
    slot->number_at = NO_NUMBER;
    slot->lines.live = false;
    return slot;
}

void output_add_file(OutputOrder* order, OutputSlot* slot) {
    // The order can be empty while the releaser still writes what it popped; going live then would
    // overtake those bytes.
    const bool at_head = order->slots.empty() && !order->releasing;
    order->slots.push_back(slot);
    if (at_head) {
        OutputHold hold(&slot->lines);
        slot->lines.live = true;
    }
}

// Nothing here starts a release: the text goes out when a slot before it finishes, or with the
// release under way.
void output_add_text(OutputOrder* order, std::string bytes) {
    OutputSlot* slot = output_slot_new(false);
    slot->lines.held = std::move(bytes);
    order->slots.push_back(slot);
}

void output_number_here(FileOutput* output) {
    OutputSlot* slot = output->slot;
    OutputHold hold(&slot->lines);
    slot->numbered = true;
    slot->lines.repeating = false;
    if (!slot->lines.live) {
        slot->number_at = slot->lines.held.size();
        return;
    }
    const std::string number = std::to_string(output->order->lines_numbered + 1) + ": ";
    console_write_now(number.data(), number.size());
}

void output_keep_only_lines(OutputSlot* slot) {
    OutputHold hold(&slot->lines);
    if (!slot->lines.live)
        slot->lines.held.shrink_to_fit();
}

void output_slot_restart(OutputSlot* slot) {
    OutputHold hold(&slot->lines);
    slot->lines.held.clear();
    slot->lines.keep_shown = false;
    slot->lines.repeating = slot->lines.shown != nullptr && !slot->lines.shown->bytes.empty();
    if (slot->lines.shown != nullptr)
        slot->lines.shown->passed = 0;
    // The offset pointed into the text just cleared; kept, it could lie past the end, where insert
    // throws.
    slot->number_at = NO_NUMBER;
    slot->numbered = false;
}

void output_slot_may_restart(OutputSlot* slot) {
    OutputHold hold(&slot->lines);
    slot->lines.keep_shown = true;
}

bool output_file_done(OutputOrder* order, OutputSlot* slot) {
    slot->done = true;
    // When a release is under way, its next round finds this slot done and takes it.
    return order->slots.front() == slot && !order->releasing;
}

std::size_t output_take_released(OutputOrder* order, std::vector<StatusCode>* results,
                                 std::string* out) {
    std::size_t files = 0;
    while (!order->slots.empty() && order->slots.front()->done) {
        OutputSlot* slot = order->slots.front();
        order->slots.pop_front();
        give_number(order, slot);
        // Counted after its own number is given, or that would be one too high; a slot numbered
        // while live counts here too.
        if (slot->numbered)
            ++order->lines_numbered;
        out->append(slot->lines.held);
        if (slot->is_file) {
            results->push_back(slot->result);
            ++files;
        }
        delete slot;
    }
    if (!order->slots.empty())
        take_head(order, out);
    return files;
}
