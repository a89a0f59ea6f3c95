// The destination files being written at this moment. When a stop is
// requested, every file still in flight is cut short: the run removes each
// of them, so that a partial file never stands under the name of a finished
// copy, and says so, one line a file.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Notes that `path` is being written from now on; the slot names it for
// in_flight_end.
std::size_t in_flight_begin(const char* path);
// The file is finished, or left as its transfer left it: no longer in flight.
void in_flight_end(std::size_t slot);

// The end of a run that a stop request cut short: removes every file still
// in flight (their writers have closed them) and prints "Copie interrompue"
// with the path of each.
void discard_in_flight();

// The files still in flight, taken off the list, for the run's end to
// remove.
std::vector<std::string> in_flight_take();
