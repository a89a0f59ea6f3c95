// The destination files being written at this moment. When a stop is
// requested, every copy still in flight is cut short and dropped by its
// writer before it took its name, so the older copy, if any, stands; the run
// says so at its end, one line a file.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Notes that `path` is being written from now on; the slot names it for
// in_flight_end.
std::size_t in_flight_begin(const char* path);
// The file is finished or failed: no longer in flight.
void in_flight_end(std::size_t slot);

// The end of a run that a stop request cut short: prints "Copie
// interrompue" with the path of each file still in flight, in the paths'
// order.
void report_cut_short();

// The files still in flight, taken off the list, for the run's end to
// name.
std::vector<std::string> in_flight_take();
