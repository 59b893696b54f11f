#pragma once
#include <string>

// Whether the program's window is part of this build.
bool ProgressWindowAvailable();

// One whole run in the current folder through the program's window on the X display `display`,
// as the operator does it: the window on screen with its progress window built, "Executar"
// pressed, each box answered Yes or OK as it comes. The seconds from the press until the run,
// its work done, asks the window's thread for the completion's box (the box itself is the
// operator's part, as long in any run).
double RunThroughWindow(const std::string& display);

// What a step costs and how soon the window shows it, through the program's window on
// `display`, with the run on its own thread as Executar starts it.
struct StepFigures {
  double storeMicros = 0;    // the run's thread's cost of handing one step over (median round)
  double paintMedianMs = 0;  // a step longer than a frame: from its start to its paint on the
  double paintP95Ms = 0;     // screen (the X server's report of the window's change)
  double paintMaxMs = 0;
  double pingMedianMs = 0;  // a _NET_WM_PING to the main window while a step is held: the time
  double pingMaxMs = 0;     // to its answer
  int steps = 0;            // steps timed for the paint and the ping
  int frameMs = 0;          // how often the window's thread looks at the run's progress
};
StepFigures MeasureSteps(const std::string& display);
