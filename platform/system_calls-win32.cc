// The Win32 host's table of system calls. A constant of function
// addresses, so that the table is set before any code runs, whatever the
// order the other files' objects are made in. Win32 has no kernel copy of
// a range and never gives a copy its length apart from its writes.
#include "platform/host-win32.h"
#include "platform/system_calls.h"

namespace {

constexpr SystemCalls HOST_CALLS = {
    win32_host::open_read,
    win32_host::read,
    win32_host::write,
    win32_host::flush,
    win32_host::close,
    win32_host::create_pending,
    win32_host::open_pending,
    win32_host::place_pending,
    win32_host::drop_pending,
    win32_host::set_time,
    win32_host::set_path_time,
    win32_host::set_attributes,
    win32_host::make_directory,
    win32_host::search_first,
    nullptr,  // copy_range
    nullptr,  // set_length
    win32_host::kernel_copy_pays,
    win32_host::look_up_volume,
    win32_host::measure_work_space,
};

}  // namespace

const SystemCalls& host_system_calls() {
    return HOST_CALLS;
}

SystemCalls system_calls = HOST_CALLS;
