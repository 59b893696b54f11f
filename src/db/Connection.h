#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/Wipe.h"
#include "db/DatabaseError.h"
#include "db/FileIdentity.h"

namespace dravolin {
struct OdbcConnectSettings;
}

namespace dravolin::db {

namespace odbc {
class Handle;
class IntegerQuery;
}  // namespace odbc

// The database connection (cn). It never prompts for credentials. An explicit Open holds it
// until the first use has finished; every other use connects from the same description when
// needed and disconnects when the last user is done. Statements run in auto-commit mode.
//
// Keep starts keeping: from then on, the connection the last user closes stays for the next
// use, and the database reached when keeping started is the only one the connection may reach
// until Forget. A kept connection is taken back without any exchange with the server: unless
// the driver knows it to be lost, or (for a database in a file) another file stands at the
// path or another program has written it, it is used as it is, and a repeatable piece of work
// that then finds it lost runs once more on a new connection (see Run). A connection, new or
// kept, that reaches another database (another file at the path; another server, catalogue or
// creation date, as the server reports them at login) fails the use with a DatabaseError of
// class 08. So does one to a database file that another connection has committed to since
// keeping began (SQLite's data_version on the kept connection, which the connection's own
// commits leave alone), or whose header is not as this connection left it (written over in
// place included).
class Connection {
 public:
  // What a connection to a server asks once it has logged in, to know the database again on a
  // later login: the server's own name and the database's creation date.
  static constexpr const char* kServerIdentityQuery =
      "SELECT @@SERVERNAME, create_date FROM sys.databases WHERE name = DB_NAME()";

  Connection();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The connection description: the content of a clear data link. The connection takes it
  // over and keeps it for reconnecting; the old one is wiped, and keeping ends.
  void SetConnectionString(SecretBytes description);

  // Connects (no-op when connected) or throws DatabaseError. Every failure to connect, the
  // driver's own message kept, carries a SQLSTATE of class 08 (the driver's when it is of that
  // class, else 08001), so that it can be told from a failure of a statement.
  void Open();
  // Disconnects, unless a Use still holds the connection (an open table): then it closes
  // when the last user is done. While keeping, the connection is kept instead.
  void Close() noexcept;
  // Connected for a user or by an explicit Open (a kept connection does not count).
  bool Connected() const noexcept;

  // Starts keeping (see above), fixing the database of the connection open now, or else of
  // the next one made.
  void Keep();
  // Disconnects a kept connection, and an idle open one, now; the next use connects anew.
  // Keeping goes on, and so does the database fixed by Keep. A connection to a database file
  // that tells other connections' commits (SQLite) is kept instead: it holds no lock between
  // uses, and a new one could not tell what was committed in between.
  void Release() noexcept;
  // Ends keeping, disconnects what no user holds, and wipes the description and everything
  // made from it. The next use needs a new description.
  void Forget() noexcept;

  // How long a statement may keep the run waiting, the driver's cancel of it included (with
  // SQLite, a wait for another program's lock; set before the description's first use).
  void SetCommandTimeoutSeconds(unsigned seconds) noexcept { commandTimeoutSeconds_ = seconds; }
  // The query time-out the driver is given for that: FreeTDS, once its time-out has passed,
  // sends a cancel and waits as long again for the server to acknowledge it, so it gets half
  // (at least a second).
  unsigned DriverQueryTimeoutSeconds() const noexcept;

  // Runs `work` while holding the connection. When `work` fails with a connection failure
  // (class 08) on a kept connection, and `repeatable` says that running it twice leaves the
  // same result as once, the lost connection is given up and `work` runs once more on a new
  // one. Any other failure, and a failure of the second run, leaves as it came.
  void Run(bool repeatable, const std::function<void()>& work);

  // Holds the connection while alive, connecting first when needed.
  class Use {
   public:
    explicit Use(Connection& cn);
    ~Use();
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    // Whether the connection held had served an earlier use, and so may have been lost since.
    bool OnKeptConnection() const noexcept { return kept_; }

   private:
    Connection& cn_;
    bool kept_;
  };

  const odbc::Handle& dbc() const;  // the live connection; only while connected

 private:
  // Which database a connection reaches.
  struct Identity {
    std::string server, database;     // product and version; catalogue
    std::string serverName, created;  // a server's own name; the database's creation date
    std::string file;                 // the database file the driver names, when it is one
    FileId fileId;
    // The same database: the same catalogue created at the same time (the same file), on the
    // same server, or on another one where the link names a failover partner, which takes the
    // database over with its name and creation date.
    bool SameDatabase(const Identity& fixed, bool mayFailOver) const {
      return database == fixed.database && created == fixed.created && file == fixed.file &&
             fileId == fixed.fileId &&
             (mayFailOver || (server == fixed.server && serverName == fixed.serverName));
    }
  };

  void Connect();
  void ConnectWith(const OdbcConnectSettings& target);
  void TakeBackKept();
  void Disconnect() noexcept;
  void WipeDescription() noexcept;
  std::vector<OdbcConnectSettings>& Targets();
  Identity IdentityOf(const odbc::Handle& dbc) const;
  void HoldDatabaseFile() noexcept;
  FileStart DatabaseFileStart() const noexcept;
  void NoteFileState() noexcept;
  void CheckFileState();
  std::optional<long long> ReadDataVersion(DatabaseError* failure = nullptr);
  void NoteDataVersion();
  void CheckDataVersion();
  [[noreturn]] void DatabaseChanged();

  std::unique_ptr<odbc::Handle> env_;
  std::unique_ptr<odbc::Handle> dbc_;
  SecretBytes description_;
  // The translated description, one target per driver in the order to try them, kept while
  // the description stands.
  std::unique_ptr<std::vector<OdbcConnectSettings>> target_;
  unsigned commandTimeoutSeconds_;
  int users_ = 0;
  bool keeping_ = false;
  bool idle_ = false;                 // dbc_ is kept for the next use, held by no one
  bool served_ = false;               // dbc_ has served a use that has ended
  bool cancelWaitsAsLong_ = false;    // dbc_'s driver waits for a cancel as long as for a statement
  bool sqlite_ = false;               // dbc_'s driver is the SQLite3 one
  std::optional<Identity> identity_;  // the database fixed by Keep
  // Its file's start as the connection last left it: after the last user, or on giving it up.
  std::optional<FileStart> fileState_;
  // That file, held open while connected to it, so that a look at its start before and after
  // each use is one read, not an open, a read and a close.
  HeldFile database_;
  // SQLite's PRAGMA data_version on dbc_ when dbc_ began to be kept: it changes when, and only
  // when, another connection has committed to the file since.
  std::optional<long long> dataVersion_;
  // That PRAGMA, prepared once on dbc_ and asked again each time dbc_ is taken back.
  std::unique_ptr<odbc::IntegerQuery> dataVersionQuery_;
};

}  // namespace dravolin::db
