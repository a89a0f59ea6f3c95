/*
 * Turns results into the run's counts: a problem reported here is printed and counted in one step,
 * while results gathered from workers are judged one by one, then cleared so none counts twice.
 */
#include "job/run_state.h"

#include "messages/messages.h"

void report_failure(RunState* run, StatusCode code, const char* path) {
    report_status(&run->lines, code, path);
    ++run->failures;
}

void count_result(RunState* run, StatusCode result) {
    if (result == ST_OK)
        ++run->done_count;
    else if (result != ST_OK && result != ST_FILE_KEPT && result != ST_FILE_UNCHANGED &&
             result != ST_INTERRUPTED)
        ++run->failures;
}

void count_finished(RunState* run) {
    for (const StatusCode result : run->parallel.finished)
        count_result(run, result);
    run->parallel.finished.clear();
}
