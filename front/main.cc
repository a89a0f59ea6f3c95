#include "front/driver.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    process_exit(run_program(argc, argv));
}
