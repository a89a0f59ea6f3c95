#include "job/job.h"

int copied_count = 0;

void start_job() {}
