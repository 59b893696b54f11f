#pragma once
// A scripted SQL Server endpoint on loopback for tests: it speaks just enough TDS 7.x for an
// ODBC driver to log in and run plain statements, records what arrives, and answers as its
// script says. It also answers SQL Browser instance look-ups (UDP 1434) when told to.
//
// What it understands: PRELOGIN (always answered "no encryption"), LOGIN7, SQL batches
// (DELETE, UPDATE, INSERT, the column query SELECT * FROM t WHERE 1=0, SELECT <integer>, SET,
// USE), attention and transaction-manager commit/rollback. Anything else is answered with a server
// error (or the connection is closed) and noted as a problem; nothing ever waits without a limit.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace dravolin::testing::tds {

struct ServerError {
  std::int32_t number = 0;
  std::uint8_t severity = 16;
  std::uint8_t state = 1;
  std::string text;  // UTF-8
};

// What the endpoint knows and how it answers. Text form, one directive a line ('#' comments;
// names and texts with spaces in "double quotes", "" for a quote inside; [bracketed names]):
//   user NAME / password TEXT   the login accepted (no user line: any login is accepted)
//   database NAME               the database reported after login (default: the one asked for)
//   instance NAME               answer SQL Browser look-ups for this instance (UDP 1434)
//   table NAME [rows N] [columns C1 C2 ...]   a table that exists; DELETE/UPDATE report N rows
//   any-table                   every table not named exists too, empty and without columns
//   fail "STATEMENT" NUMBER SEVERITY "TEXT"   that statement fails with that server error
//   drop "STATEMENT"            the connection is closed when that statement arrives
//   stall "STATEMENT"           that statement is never answered (the connection stays open:
//                               a link gone silent; an attention is still acknowledged)
//   stall-login                 LOGIN7 is never answered (login time-outs)
//   idle-timeout SECONDS        how long a connection may sit without a request (default 60)
//   browser-wait SECONDS        how long to wait for UDP 1434 when another process holds it
//                               (default 0: fail at once)
//   delay MS                    each answer waits MS milliseconds (a link's round-trip time)
struct Script {
  struct Table {
    std::string name;  // without quotes or brackets
    std::uint64_t rows = 0;
    std::vector<std::string> columns;
  };
  enum class Action { Fail, Drop, Stall };
  struct Rule {
    std::string statement;  // compared exactly with the batch text (UTF-8)
    Action action = Action::Fail;
    ServerError error;
  };

  std::optional<std::string> user, password;
  std::optional<std::string> database;
  std::string instance;
  std::vector<Table> tables;
  bool anyTable = false;
  std::vector<Rule> rules;
  bool stallLogin = false;
  std::chrono::seconds idleTimeout{60};
  std::chrono::seconds browserWait{0};
  std::chrono::milliseconds delay{0};

  // Throws std::runtime_error naming the line that is wrong.
  static Script Parse(std::string_view text);
  const Table* FindTable(std::string_view name) const;  // without regard to letter case
};

// One LOGIN7 as it arrived.
struct Login {
  int connection = 0;
  std::string tdsVersion;  // "7.4", or the hex value when unknown
  std::uint32_t packetSize = 0;
  std::string host, user, password, app, server, library, language, database, attachFile;
  bool integratedSecurity = false;  // OptionFlags2 fIntSecurity
  std::size_t sspiBytes = 0;
  std::vector<std::uint8_t> features;  // FeatureExt ids (TDS 7.4)
};

struct Batch {
  int connection = 0;
  std::u16string text;  // exactly as sent
  std::string utf8;     // the same, as UTF-8
};

struct Record {
  int connections = 0;
  int roundTrips = 0;  // requests read from clients, each of which waits for its answer
  int prelogins = 0;
  std::vector<Login> logins;
  std::vector<Batch> batches;
  std::vector<std::string> problems;  // requests the endpoint does not support
  std::vector<std::string> lines;     // the whole record, as written to the record file
};

std::string Utf16ToUtf8(std::u16string_view s);
std::u16string Utf8ToUtf16(std::string_view s);

class Endpoint {
 public:
  // Listens on 127.0.0.1:port (0: any free port) and, when the script names an instance, on
  // UDP 127.0.0.1:1434. Throws std::runtime_error when a port cannot be had.
  explicit Endpoint(Script script, std::uint16_t port = 0,
                    std::optional<std::filesystem::path> recordFile = std::nullopt);
  ~Endpoint();
  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;

  std::uint16_t port() const { return port_; }
  Record Snapshot() const;
  // Waits until the record has that line (what a connection's thread notes after the client
  // has moved on), for at most `limit`.
  bool WaitForLine(std::string_view line,
                   std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  struct Session;
  void AcceptLoop();
  void BrowserLoop();
  void Serve(int id, std::intptr_t socket);
  void Note(std::string line);

  Script script_;
  std::intptr_t listener_ = -1;
  std::intptr_t browser_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  Record record_;
  std::ofstream recordFile_;
  std::vector<std::thread> sessions_;
  std::thread acceptor_, browserThread_;
  friend struct Session;
};

}  // namespace dravolin::testing::tds
