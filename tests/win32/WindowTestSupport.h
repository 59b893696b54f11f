#pragma once
// What the Win32 window tests need around the window: the shared test folder and SQLite
// product database (reached through the host's SQLite3 ODBC driver under Wine), and a helper
// that pumps the thread's messages.
#include "common/Windows.h"

#include "ProductDatabase.h"
#include "TestFolder.h"

namespace dravolin::testing {

// Dispatches what is queued for this thread; true when a quit message was among it.
inline bool PumpMessages() {
  bool quit = false;
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      quit = true;
      continue;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return quit;
}

}  // namespace dravolin::testing
