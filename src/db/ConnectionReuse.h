#pragma once
#include <memory>
#include <string>

#include "db/Connection.h"

namespace dravolin::db {

namespace odbc {
class Handle;
}

// While alive, `cn` keeps the physical connection it closes instead of disconnecting, and its
// next open takes it back, but only after checking that it is still alive (the driver does
// not call it dead, a trivial query runs) and, for a database in a file, that the file the
// connection was made on is still the one at its path. A kept connection that fails the check
// is disconnected and a new one is made from the description, whose failure fails the open.
// Setting a new description drops what is kept, and so does Release (before a wait for the
// operator, say). When this object goes, however its scope is left, the kept connection is
// disconnected: none stays open after it.
class ConnectionReuse {
 public:
  explicit ConnectionReuse(Connection& cn);
  ~ConnectionReuse();
  ConnectionReuse(const ConnectionReuse&) = delete;
  ConnectionReuse& operator=(const ConnectionReuse&) = delete;

  // Disconnects the kept connection, and an idle open one, now; the next use connects anew.
  void Release() noexcept;

 private:
  friend class Connection;

  // What a connection was made on, to tell later whether it still reaches the same database.
  struct Origin {
    std::string file;  // the database file the driver names, or empty: not a file
    unsigned long long device = 0, inode = 0;
  };

  void Made(const odbc::Handle& dbc);                     // a new connection is in use
  void Keep(std::unique_ptr<odbc::Handle> dbc) noexcept;  // in place of disconnecting it
  std::unique_ptr<odbc::Handle> TakeBack();  // the kept connection if it passes the check
  void Drop() noexcept;                      // disconnects what is kept

  Connection& cn_;
  std::unique_ptr<odbc::Handle> kept_;
  Origin origin_;  // of the connection in use or kept
};

}  // namespace dravolin::db
