// The endpoint for the tests of the Windows build, which run under Wine: the host's own
// tds_endpoint program (its engine and TLS are native libraries) started as a separate process
// on loopback, and read back through its files: the record, the answers to queries. Wine
// starts a host program from CreateProcess, but gives no handle to wait on: the program ends
// when its --until-gone file is removed (or after its --lifetime), and says "stopped".
#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "common/Windows.h"
#include "tds/TdsEndpoint.h"

namespace dravolin::testing::tds {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kStartLimit = std::chrono::seconds(30);
constexpr auto kPoll = std::chrono::milliseconds(10);

// The host's path of a Windows one (Wine's own function).
std::string UnixPath(const fs::path& path) {
  using UnixFileName = char*(__cdecl*)(const wchar_t*);
  // The lookup runs once, on the first call. Outside Wine kernel32.dll has no such export, so the
  // pointer stays null and the call fails before a process is started. The step through void* lets
  // one function pointer type become an unrelated one without a compiler warning.
  static const auto function = reinterpret_cast<UnixFileName>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!function) throw std::runtime_error("the TDS endpoint runs as a host program: Wine only");
  char* unix = function(fs::absolute(path).wstring().c_str());
  if (!unix) throw std::runtime_error("no host path for " + path.string());
  std::string out = unix;
  HeapFree(GetProcessHeap(), 0, unix);
  return out;
}

// Reads a file that the host program may still be writing. A file that does not exist yet gives no
// lines and no error, which is what lets the start loop, the destructor and WaitForLine poll with
// it. A '\r' before the line end is dropped, because callers compare whole lines such as
// "stopped".
std::vector<std::string> ReadLines(const fs::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  if (!lines.empty() && in.eof() && !line.empty() && lines.back() != line) lines.pop_back();
  return lines;
}

// key=value pairs after `at`, values "quoted" or bare.
std::vector<std::pair<std::string, std::string>> Fields(const std::string& line, std::size_t at) {
  // Given `tds=7.4 user="sa"`, the result is {tds, 7.4} and {user, sa}, in the line's order. A key
  // that appears twice is kept twice, and text without a further '=' ends the loop.
  std::vector<std::pair<std::string, std::string>> out;
  while (at < line.size()) {
    while (at < line.size() && line[at] == ' ') ++at;
    const std::size_t eq = line.find('=', at);
    if (eq == std::string::npos) break;
    std::string key = line.substr(at, eq - at);
    at = eq + 1;
    std::string value;
    if (at < line.size() && line[at] == '"') {
      value = RecordUnquote(line, at).value_or("");
    } else {
      const std::size_t end = std::min(line.find(' ', at), line.size());
      value = line.substr(at, end - at);
      at = end;
    }
    out.emplace_back(std::move(key), std::move(value));
  }
  return out;
}

// Reads the connection number at `at` and moves `at` past the space after it: for "connect 12 ..."
// with `at` 8 the number is 12 and `at` becomes 11. When the number ends the line, `at` lands one
// past the line's size, which Fields takes as nothing left.
int ConnectionOf(const std::string& line, std::size_t& at) {
  const std::size_t end = std::min(line.find(' ', at), line.size());
  const int id = std::atoi(line.substr(at, end - at).c_str());
  at = end + 1;
  return id;
}

bool StartsWith(const std::string& s, std::string_view prefix) {
  return s.rfind(prefix, 0) == 0;
}

// Turns the record's lines into counts, logins, batches and problems, choosing by the first word.
// Lines with another first word, such as "listen", add nothing to those but stay in r.lines with
// the rest. A number field that holds no number makes std::stoul or std::stoi throw.
Record Parse(std::vector<std::string> lines) {
  Record r;
  for (const std::string& line : lines) {
    std::size_t at = 0;
    if (StartsWith(line, "connect ")) {
      at = 8;
      // Keeps the highest connection number seen, not a count of the lines: "connect 3" alone
      // gives 3.
      r.connections = std::max(r.connections, ConnectionOf(line, at));
    } else if (StartsWith(line, "request ")) {
      ++r.roundTrips;
    } else if (StartsWith(line, "prelogin ")) {
      ++r.prelogins;
    } else if (StartsWith(line, "login ")) {
      at = 6;
      Login login;
      login.connection = ConnectionOf(line, at);
      for (const auto& [key, value] : Fields(line, at)) {
        if (key == "tds")
          login.tdsVersion = value;
        else if (key == "user")
          login.user = value;
        else if (key == "password")
          login.password = value;
        else if (key == "database")
          login.database = value;
        else if (key == "app")
          login.app = value;
        else if (key == "host")
          login.host = value;
        else if (key == "server")
          login.server = value;
        else if (key == "library")
          login.library = value;
        else if (key == "language")
          login.language = value;
        else if (key == "packet")
          login.packetSize = static_cast<std::uint32_t>(std::stoul(value));
        else if (key == "integrated")
          login.integratedSecurity = value == "yes";
        else if (key == "sspi")
          login.sspiBytes = std::stoul(value);
        else if (key == "odbc")
          login.odbc = value == "yes";
        else if (key == "encrypted")
          login.encrypted = value == "yes";
        else if (key == "intent")
          login.readOnlyIntent = value == "read-only";
        else if (key == "features") {
          std::stringstream ids(value);
          for (std::string id; std::getline(ids, id, ',');)
            login.features.push_back(static_cast<std::uint8_t>(std::stoi(id)));
        }
      }
      r.logins.push_back(std::move(login));
    } else if (StartsWith(line, "batch ")) {
      at = 6;
      Batch batch;
      batch.connection = ConnectionOf(line, at);
      // The batch's text comes first, quoted and without a key, so it has to be unquoted before
      // Fields reads the key=value pairs that follow it.
      batch.utf8 = RecordUnquote(line, at).value_or("");
      batch.text = Utf8ToUtf16(batch.utf8);
      for (const auto& [key, value] : Fields(line, at))
        if (key == "catalog") batch.catalog = value;
      r.batches.push_back(std::move(batch));
    } else if (StartsWith(line, "problem ")) {
      at = 8;
      // Called for its effect on `at`: the number is not kept, but the quoted text starts after
      // it.
      ConnectionOf(line, at);
      r.problems.push_back(RecordUnquote(line, at).value_or(""));
    } else if (StartsWith(line, "changed ")) {
      at = 8;
      r.changedCatalogs.insert(RecordUnquote(line, at).value_or(""));
    }
  }
  r.lines = std::move(lines);
  return r;
}

std::string HostProgram() {
  return DRAVOLIN_HOST_TDS_ENDPOINT;
}

}  // namespace

Endpoint::Endpoint(Script script, std::uint16_t port,
                   std::optional<std::filesystem::path> recordFile)
    : script_(std::move(script)) {
  // The process id and this counter give each endpoint a directory of its own, also when several
  // test processes run at once. remove_all clears what an earlier process with the same id may
  // have left.
  static std::atomic<int> made{0};
  remote_ = fs::temp_directory_path() / ("dravolin-tds-" + std::to_string(GetCurrentProcessId()) +
                                         "-" + std::to_string(++made));
  fs::remove_all(remote_);
  fs::create_directories(remote_ / "queries");
  std::ofstream(remote_ / "script.txt", std::ios::binary) << script_.source;
  // This file has to exist before the program starts, since its absence is the signal to end.
  std::ofstream(remote_ / "alive") << "\n";
  const fs::path record = recordFile ? *recordFile : remote_ / "record.txt";
  // A record left by an earlier run could hold a "listen" line, which the loop below would take
  // for this program's port.
  fs::remove(record);
  // CreateProcess needs a Windows path, and Z: is Wine's drive for the host's root. The arguments
  // are read by a host program, so the paths in them are given in the host's form by UnixPath.
  std::string exe = "Z:" + HostProgram();
  for (char& c : exe)
    if (c == '/') c = '\\';
  const std::string command = "\"" + exe + "\" --port " + std::to_string(port) + " --script \"" +
                              UnixPath(remote_ / "script.txt") + "\" --record \"" +
                              UnixPath(record) + "\" --until-gone \"" +
                              UnixPath(remote_ / "alive") + "\" --queries \"" +
                              UnixPath(remote_ / "queries") + "\" --certificate \"" +
                              UnixPath(remote_ / "certificate.pem") + "\" --lifetime 900";
  std::wstring wide(command.begin(), command.end());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, wide.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process))
    throw std::runtime_error("cannot start the host's " + HostProgram() + " (error " +
                             std::to_string(GetLastError()) + "): build it with " +
                             "cmake --build build/default --target tds_endpoint");
  if (process.hProcess) CloseHandle(process.hProcess);
  if (process.hThread) CloseHandle(process.hThread);
  remoteRecord_ = record;
  const auto giveUp = Clock::now() + kStartLimit;
  for (;;) {
    const std::vector<std::string> lines = ReadLines(record);
    // "listen ADDRESS:PORT ..."
    if (!lines.empty() && StartsWith(lines[0], "listen ") &&
        lines[0].find(':') != std::string::npos) {
      // For "listen ADDRESS:14330 ..." the text after the first ':' is "14330 ...", and stoul
      // stops at the space, giving 14330.
      port_ = static_cast<std::uint16_t>(std::stoul(lines[0].substr(lines[0].find(':') + 1)));
      break;
    }
    if (!lines.empty() && StartsWith(lines.back(), "failed ")) {
      fs::remove_all(remote_);
      throw std::runtime_error(lines.back().substr(7));
    }
    if (Clock::now() >= giveUp) {
      // The program may still come up after this, so its alive file is removed to make it end. The
      // destructor does not run for an object whose constructor throws, so it cannot do this
      // later.
      fs::remove(remote_ / "alive");
      throw std::runtime_error("the host's tds_endpoint did not start within 30 s");
    }
    std::this_thread::sleep_for(kPoll);
  }
}

Endpoint::~Endpoint() {
  std::error_code ec;
  // Removing the file asks the program to end, and the loop then waits up to 10 s for its last
  // line before the directory goes. The error_code overloads keep a failed removal from throwing
  // out of the destructor. A record file that the caller named elsewhere stays in place.
  fs::remove(remote_ / "alive", ec);
  const auto giveUp = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < giveUp) {
    const std::vector<std::string> lines = ReadLines(remoteRecord_);
    if (!lines.empty() && (lines.back() == "stopped" || StartsWith(lines.back(), "failed "))) break;
    std::this_thread::sleep_for(kPoll);
  }
  fs::remove_all(remote_, ec);
}

Record Endpoint::Snapshot() const {
  std::vector<std::string> lines = ReadLines(remoteRecord_);
  if (!lines.empty() && lines.back() == "stopped") lines.pop_back();
  return Parse(std::move(lines));
}

// Compares whole lines, not parts of them. The file is read before the clock is checked, so a
// limit of zero still looks once.
bool Endpoint::WaitForLine(std::string_view line, std::chrono::milliseconds limit) const {
  const auto giveUp = Clock::now() + limit;
  for (;;) {
    const std::vector<std::string> lines = ReadLines(remoteRecord_);
    if (std::find(lines.begin(), lines.end(), line) != lines.end()) return true;
    if (Clock::now() >= giveUp) return false;
    std::this_thread::sleep_for(kPoll);
  }
}

std::vector<std::vector<std::string>> Endpoint::Query(const std::string& catalog,
                                                      const std::string& sqliteQuery) {
  static std::atomic<int> asked{0};
  // The counter is shared by the process's endpoints, so no two questions get the same name. The
  // text is written as N.query.part and then renamed, so the host meets an N.query.sql that is
  // already complete.
  const std::string name = std::to_string(++asked) + ".query";
  const fs::path part = remote_ / "queries" / (name + ".part");
  const fs::path request = remote_ / "queries" / (name + ".sql");
  std::ofstream(part, std::ios::binary) << catalog << "\n" << sqliteQuery;
  fs::rename(part, request);
  const fs::path answer = remote_ / "queries" / (name + ".out");
  const auto giveUp = Clock::now() + std::chrono::seconds(30);
  while (!fs::exists(answer)) {
    if (Clock::now() >= giveUp)
      throw std::runtime_error("the endpoint did not answer " + sqliteQuery);
    std::this_thread::sleep_for(kPoll);
  }
  // The request is ours to remove: Wine reports a rename failed (ERROR_NOT_ENOUGH_MEMORY) when
  // the file is gone by the time it has renamed it, so the host never removes it.
  const std::vector<std::string> lines = ReadLines(answer);
  std::error_code ec;
  fs::remove(request, ec);
  fs::remove(answer, ec);
  std::vector<std::vector<std::string>> rows;
  for (const std::string& line : lines) {
    std::size_t at = 0;
    if (StartsWith(line, "error ")) {
      at = 6;
      throw std::runtime_error(RecordUnquote(line, at).value_or(line));
    }
    // A row's values are quoted and separated by tabs; an empty line gives a row without values.
    std::vector<std::string>& row = rows.emplace_back();
    while (at < line.size()) {
      row.push_back(RecordUnquote(line, at).value_or(""));
      if (at < line.size() && line[at] == '\t') ++at;
    }
  }
  return rows;
}

// The host program wrote its certificate before it began to listen.
std::string Endpoint::CertificatePem() const {
  std::ifstream in(remote_ / "certificate.pem", std::ios::binary);
  std::stringstream pem;
  pem << in.rdbuf();
  if (!in || pem.str().empty())
    throw std::runtime_error("the host's tds_endpoint wrote no certificate");
  return pem.str();
}

}  // namespace dravolin::testing::tds
