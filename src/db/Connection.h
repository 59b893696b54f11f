#pragma once
#include <cstddef>
#include <memory>

#include "common/Wipe.h"
#include "db/DataLinkTranslation.h"
#include "db/DatabaseError.h"

namespace dravolin::db {

namespace odbc {
class Handle;
}
class ConnectionReuse;

// The database connection (cn). It never prompts for credentials and holds no idle
// connection: an explicit Open holds it until the first statement has finished; every other
// use connects from the same description when needed and disconnects when the last user is
// done. Statements run in auto-commit mode. While a ConnectionReuse is in effect on it, what it
// disconnects is kept for its next use instead (see ConnectionReuse.h).
class Connection {
 public:
  Connection();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The connection description: the content of a clear data link. The connection takes it
  // over and keeps it for reconnecting; the old one is wiped.
  void SetConnectionString(SecretBytes description);

  // Connects (no-op when connected) or throws DatabaseError. Every failure to connect, the
  // driver's own message kept, carries a SQLSTATE of class 08 (the driver's when it is of that
  // class, else 08001), so that it can be told from a failure of a statement.
  void Open();
  // Disconnects, unless a Use still holds the connection (an open table): then it closes
  // when the last user is done.
  void Close() noexcept;
  bool Connected() const noexcept;

  unsigned CommandTimeoutSeconds() const noexcept { return kDefaultCommandTimeoutSeconds; }

  // Holds the connection while alive, connecting first when needed.
  class Use {
   public:
    explicit Use(Connection& cn);
    ~Use();
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

   private:
    Connection& cn_;
  };

  const odbc::Handle& dbc() const;  // the live connection; only while connected

 private:
  void Connect();
  void ConnectWith(const OdbcConnectSettings& target);
  friend class ConnectionReuse;
  void WipeDescription() noexcept;
  std::vector<OdbcConnectSettings>& Targets();

  std::unique_ptr<odbc::Handle> env_;
  std::unique_ptr<odbc::Handle> dbc_;
  SecretBytes description_;
  // The translated description, one target per driver in the order to try them, kept while
  // the description stands.
  std::unique_ptr<std::vector<OdbcConnectSettings>> target_;
  int users_ = 0;
  ConnectionReuse* reuse_ = nullptr;  // while set, closing keeps the connection for reuse
};

}  // namespace dravolin::db
