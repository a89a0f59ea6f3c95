// Between the Win32 console handler and the helper channels.
#pragma once

// In the parent: every helper running is told that a stop was requested.
void helpers_pass_stop();
// In a helper: whether its parent was asked to stop.
bool parent_asked_stop();
