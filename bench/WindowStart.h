#pragma once
#include <filesystem>

// Starts the program (DRAVOLIN_EXE) a few times on an X server of our own (Xvfb) in an empty
// folder and prints the median time from its start until its window is mapped, and its peak
// RSS while idle. Prints why when it cannot.
void PrintWindowStart(const std::filesystem::path& work);
