// The program with a pause between two chunks of a file, for the end-to-end
// rows that interrupt a copy in its middle. At each pause what was printed
// is written out, and the program waits until a stop is requested (or a
// long while, so that a signal that never comes cannot hang a test run):
// the row's signal then always falls between the same two chunks.
#include <chrono>
#include <thread>

#include "front/driver.h"
#include "platform/platform.h"
#include "transfer/transfer.h"

namespace {

constexpr int PAUSE_LIMIT_MS = 30000;
constexpr int PAUSE_STEP_MS = 10;

// Flushed at every step: with workers, a file's lines may reach the console
// while another file waits here, when that file comes to the head.
void wait_for_stop() {
    console_flush();
    for (int waited = 0; waited < PAUSE_LIMIT_MS && !stop_requested(); waited += PAUSE_STEP_MS) {
        std::this_thread::sleep_for(std::chrono::milliseconds(PAUSE_STEP_MS));
        console_flush();
    }
}

}  // namespace

// The program's own main, with the pause.
int main(int argc, char** argv) {
    chunk_pause = wait_for_stop;
    const int status = run_program(argc, argv);
    if (stop_requested())
        process_end_interrupted();
    process_exit(status);
}
