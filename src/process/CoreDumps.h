#pragma once
// The process's memory may hold a clear password (the data link, the ODBC string, the
// driver's own copies): it must never be written to disk by a crash.

namespace dravolin {

// Turns off every dump of this process, for the rest of its life, as credential agents do. On
// Linux: no core file (RLIMIT_CORE 0) and not dumpable (no core whatever the limit or
// core_pattern, no ptrace attach by other processes of the same user). On Windows: no
// error-reporting dialog or dump for a crash; the process just ends. Call it first thing in
// main. Returns false when a part could not be set (the process runs on regardless).
bool DisableCoreDumps() noexcept;

}  // namespace dravolin
