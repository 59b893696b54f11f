#pragma once
#include <filesystem>

#include "XServer.h"

// Starts the program (DRAVOLIN_EXE) a few times on `server` in an empty
// folder and prints the median time from its start until its window is mapped, and its peak
// RSS while idle. Prints why when it cannot.
void PrintWindowStart(const OwnXServer& server, const std::filesystem::path& work);
