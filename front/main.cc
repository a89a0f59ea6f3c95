#include "front/driver.h"
#include "platform/process.h"

int main(int argc, char** argv) {
    const int status = run_program(argc, argv);
    // A run that a stop request ended, or that one reached after its end,
    // ends as the request means: on POSIX killed by the very signal.
    if (stop_requested())
        process_end_interrupted();
    process_exit(status);
}
