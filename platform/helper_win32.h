// Between the Win32 console handler and the helper channels.
#pragma once

#include <string>

// The full path of the program's file, at whatever length; empty when the
// system does not say.
std::wstring own_program_file();

// In the parent: every helper running is told that a stop was requested.
void helpers_pass_stop();
// In a helper: whether its parent was asked to stop.
bool parent_asked_stop();
