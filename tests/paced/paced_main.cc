// The program with a pause between two chunks of a file (between_chunks), for the end-to-end
// rows that interrupt a copy in its middle. At each pause what was printed
// is written out, and the program waits until a stop is requested (or a
// long while, so that a signal that never comes cannot hang a test run):
// the row's signal then always falls between the same two chunks.
//
// With MIRVEL_PACED_HOLD naming a file, only the first pause waits, until
// that file exists: a row changes the tree while the program is held in the
// middle of its first file, then makes the file to let it go on.
//
// With MIRVEL_PACED_SIGN set, each copy that comes to its pause says so on
// standard error, a line "held" each, once what was printed is written out:
// a row waits for as many lines as it needs copies held, not for a while.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "front/driver.h"
#include "platform/console.h"
#include "platform/process.h"
#include "platform/system_calls.h"
#include "transfer/transfer.h"

namespace {

constexpr int PAUSE_LIMIT_MS = 30000;
constexpr int PAUSE_STEP_MS = 10;

// Flushed at every step: with workers, a file's lines may reach the console
// while another file waits here, when that file comes to the head.
bool sign_pauses = false;

void wait_for_stop() {
    console_flush();
    if (sign_pauses) {
        std::fputs("held\n", stderr);
        std::fflush(stderr);
    }
    for (int waited = 0; waited < PAUSE_LIMIT_MS && !stop_requested(); waited += PAUSE_STEP_MS) {
        std::this_thread::sleep_for(std::chrono::milliseconds(PAUSE_STEP_MS));
        console_flush();
    }
}

const char* hold_release = nullptr;
bool held_once = false;

void hold_until_released() {
    console_flush();
    if (held_once)
        return;
    held_once = true;
    struct stat status;
    for (int waited = 0; waited < PAUSE_LIMIT_MS && stat(hold_release, &status) != 0;
         waited += PAUSE_STEP_MS)
        std::this_thread::sleep_for(std::chrono::milliseconds(PAUSE_STEP_MS));
}

}  // namespace

// The program's own main, with the pause.
int main(int argc, char** argv) {
    hold_release = std::getenv("MIRVEL_PACED_HOLD");
    sign_pauses = std::getenv("MIRVEL_PACED_SIGN") != nullptr;
    system_calls.between_chunks = hold_release != nullptr ? hold_until_released : wait_for_stop;
    const int status = run_program(argc, argv);
    if (stop_requested())
        process_end_interrupted();
    process_exit(status);
}
