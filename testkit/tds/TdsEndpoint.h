#pragma once
// A scripted SQL Server endpoint on loopback for tests: it speaks TDS 7.x as a server does for
// an ODBC driver's login and plain statements, runs every statement on a real SQL engine (see
// TdsEngine.h) holding the catalogues and tables its script declares, records what arrives,
// and answers as a server would, or as its script forces. It also answers SQL Browser instance
// look-ups (UDP 1434) when told to.
//
// What it understands: PRELOGIN (encryption as the script's server setting answers it, the
// TLS handshake carried in PRELOGIN packets), LOGIN7 of TDS 7.0 to 7.4 (answered as a server
// answers: the catalogue and the language LOGIN7 names with INFO 5701 and 5703, LOGINACK as
// "Microsoft SQL Server" with the client's version's own value), SQL batches (each statement
// in turn, up to 65,536 packets), RPC requests of sp_executesql with typed parameters, the
// transaction manager's requests (begin, commit, rollback, save) with the transaction
// descriptor in each request's ALL_HEADERS, and attention. A scripted error of severity 20 or
// more ends the session, as a server's fatal errors do; a connection's open transaction is
// rolled back when the connection ends. What a server closes unread is closed unread (a
// LOGIN7 in the clear under forced encryption, a TLS hello where a PRELOGIN is expected).
// Anything else is answered with a server error (or the connection is closed) and noted as a
// problem. testkit/conformance/run.py checks it against real clients; README.md lists what it
// still does otherwise than a server. It listens on loopback only, and every read has a time
// limit: nothing ever waits without one. It is a test program, never part of the product.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tds/TdsEngine.h"

namespace dravolin::testing::tds {

// What the endpoint knows and how it answers. Text form, one directive a line ('#' comments;
// names and texts with spaces in "double quotes", "" for a quote inside; [bracketed names]):
//   login USER PASSWORD [CATALOG]   a login (user names matched without regard to case), and
//                               the catalogue it lands in (default master); no login line:
//                               every user and password is accepted
//   user NAME / password TEXT   the same as one login line (the two together)
//   catalog NAME [created "YYYY-MM-DD hh:mm:ss[.fff]"]   a catalogue (database) that
//                               exists, and its creation date in sys.databases (default: when
//                               the endpoint started); master always does. The table and sql
//                               lines after it fill it:
//   table NAME (DEFINITIONS) [rows N]   a table in T-SQL: columns with their types, NULL /
//                               NOT NULL, DEFAULT, IDENTITY, PRIMARY KEY, UNIQUE, REFERENCES,
//                               and table constraints; rows N: N rows of the defaults
//   sql "T-SQL"                 run in the catalogue before anyone connects (rows)
//   encryption off|on|not-supported   the server's setting (default not-supported), answered
//                               in PRELOGIN as a server does: off encrypts the login alone,
//                               or the whole session for a client that asks; on forces
//                               encryption: the whole session in TLS, and a client that
//                               cannot encrypt (or sends its LOGIN7 without a PRELOGIN) is
//                               closed before its login is read; not-supported closes a client
//                               that demands encryption after its PRELOGIN answer
//   server-name NAME            the server's name (@@SERVERNAME, SERVERPROPERTY('ServerName'),
//                               SQL Browser answers; default DRAVOLIN-TDS)
//   instance NAME               answer SQL Browser look-ups for this instance (UDP 1434)
//   listen ADDRESS              the loopback address to listen on (127.x.y.z; default 127.0.0.1)
//   fail "STATEMENT" NUMBER SEVERITY "TEXT"   that statement fails with that server error (a
//                               severity of 20 or more ends the session, as a fatal error)
//   drop "STATEMENT"            the connection is closed when that statement arrives
//   stall "STATEMENT"           that statement is never answered (the connection stays open:
//                               a link gone silent; an attention is still acknowledged)
//                               (the three match each statement of a batch, without regard to
//                               letter case or the white space around it)
//   stall-login                 LOGIN7 is never answered (login time-outs)
//   idle-timeout SECONDS        how long a connection may sit without a request (default 60)
//   browser-wait SECONDS        how long to wait for UDP 1434 when another process holds it
//                               (default 0: fail at once)
//   delay MS                    each answer waits MS milliseconds (a link's round-trip time)
struct Script {
  struct Account {
    std::string user, password;
    std::string catalog = "master";
  };
  struct Content {  // a table or sql line, in script order
    enum class Kind { Table, Sql } kind = Kind::Table;
    std::string text;  // the declaration or the statement
    std::uint64_t rows = 0;
  };
  struct Catalog {
    std::string name;
    std::vector<Content> content;
    std::string created;  // "YYYY-MM-DD hh:mm:ss.fff", or empty: when the endpoint started
  };
  enum class Action { Fail, Drop, Stall };
  struct Rule {
    std::string statement;  // as NormalStatement gives it
    Action action = Action::Fail;
    ServerError error;
  };
  // The PRELOGIN values; a server's setting is one of the first three (Required is an answer).
  enum class Encryption { Off = 0, On = 1, NotSupported = 2, Required = 3 };

  std::vector<Account> logins;
  std::vector<Catalog> catalogs;
  Encryption encryption = Encryption::NotSupported;
  std::string serverName = "DRAVOLIN-TDS";
  std::string instance;
  std::string address = "127.0.0.1";
  std::vector<Rule> rules;
  bool stallLogin = false;
  std::chrono::seconds idleTimeout{60};
  std::chrono::seconds browserWait{0};
  std::chrono::milliseconds delay{0};

  std::string source;  // the text it was read from

  // Throws std::runtime_error naming the line that is wrong.
  static Script Parse(std::string_view text);
};

// One LOGIN7 as it arrived.
struct Login {
  int connection = 0;
  std::string tdsVersion;  // "7.4", or the hex value when unknown
  std::uint32_t packetSize = 0;
  std::string host, user, password, app, server, library, language, database, attachFile;
  bool integratedSecurity = false;  // OptionFlags2 fIntSecurity
  bool odbc = false;                // OptionFlags2 fODBC
  bool readOnlyIntent = false;      // TypeFlags fReadOnlyIntent (ApplicationIntent=ReadOnly)
  std::size_t sspiBytes = 0;
  std::vector<std::uint8_t> features;  // FeatureExt ids (TDS 7.4)
  bool encrypted = false;              // the LOGIN7 came inside TLS
};

struct Batch {
  int connection = 0;
  std::u16string text;  // exactly as sent
  std::string utf8;     // the same, as UTF-8
  std::string catalog;  // the catalogue in use when it arrived
};

// The record's lines (the record file has the same), among others:
//   request N                   a message read from connection N (a round trip)
//   prelogin N encryption=ASKED answer=GIVEN [tls=login|tls=session]   what was agreed
//   tls N handshake TLSv1.2     the handshake is complete
//   login N user="..." ... encrypted=yes|no
//   refused N "WHY"             a connection closed for its encryption before any LOGIN7 is
//                               read (after the PRELOGIN answer, or at the login's header)
//   batch N "TEXT" catalog="C"  and per statement: answer N done rows=R | error E "TEXT" | ...
//   rpc N "PROCEDURE" ARGUMENTS catalog="C"   an RPC request; then call N "PROCEDURE" ... and
//                               answer N procedure "PROCEDURE" returned 0 | failed
//   descriptor N 0xD            the transaction descriptor a request's ALL_HEADERS carry
//   transaction N began|committed|rolled-back descriptor=0xD   what ENVCHANGE told the client
//   transaction N rolled back at the disconnect   the connection ended with it open
//   wait N for another connection's transaction   a statement waits for another's locks
//   fatal N the session ends    after an error of severity 20 or more
//   changed "C"                 the first change of a row in catalogue C
struct Record {
  int connections = 0;
  int roundTrips = 0;  // requests read from clients, each of which waits for its answer
  int prelogins = 0;
  std::vector<Login> logins;
  std::vector<Batch> batches;
  std::vector<std::string> problems;      // requests the endpoint does not support
  std::set<std::string> changedCatalogs;  // catalogues where a statement changed a row
  std::vector<std::string> lines;         // the whole record, as written to the record file
};

// A value in the record: in double quotes, with \" \\ and \xHH for control bytes; and back,
// from line[at] (past the closing quote after it).
std::string RecordQuote(std::string_view s);
std::optional<std::string> RecordUnquote(std::string_view line, std::size_t& at);

class Endpoint {
 public:
  // Listens on the script's loopback address (127.0.0.1 unless it says another), port `port` (0:
  // any free port) and, when the script names an instance, on UDP 127.0.0.1:1434. Throws
  // std::runtime_error when a port cannot be had.
  explicit Endpoint(Script script, std::uint16_t port = 0,
                    std::optional<std::filesystem::path> recordFile = std::nullopt);
  ~Endpoint();
  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;

  std::uint16_t port() const { return port_; }
  Record Snapshot() const;
  // A query in SQLite's own SQL on the engine behind the wire, to look at the rows a run left:
  // every value as text ("NULL" for null). Throws std::runtime_error when it fails.
  std::vector<std::vector<std::string>> Query(const std::string& catalog,
                                              const std::string& sqliteQuery);
  // The certificate the endpoint shows in TLS handshakes (PEM), for a client's CA file.
  std::string CertificatePem() const;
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
  std::shared_ptr<Engine> engine_;               // shared: a separate process holds none
  std::filesystem::path remote_, remoteRecord_;  // a separate endpoint process's files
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
