#pragma once
#include <string>

// Whether the program's window is part of this build.
bool ProgressWindowAvailable();

// One whole run in the current folder as the window does it, its progress window included,
// on the X display `display`: the seconds from the click to the completion.
double RunWithProgressWindow(const std::string& display);

// The time one step's progress costs the run through the program's progress window on the X
// display `display`, in microseconds: the median of `rounds` rounds of `steps` steps each.
double ProgressStepMicroseconds(const std::string& display, int steps, int rounds);
