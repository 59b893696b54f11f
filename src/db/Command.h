#pragma once
#include <string>
#include <string_view>

namespace dravolin::db {

class Connection;

// A text command on a connection (cmd): runs CommandText once, exactly as written.
class Command {
 public:
  explicit Command(Connection& cn) : cn_(cn) {}

  void SetCommandText(std::string text) { text_ = std::move(text); }

  // Connects when the connection is closed, runs the text, reads any result to its end and
  // releases the connection. Throws DatabaseError with the driver's message on failure. A
  // repeatable text that finds a kept connection lost runs once more on a new one.
  void Execute();

  // Whether running `sql` twice leaves the database as running it once: a DELETE, or an
  // UPDATE whose every assignment sets a column to 0. Anything else (an INSERT above all) is
  // never sent twice.
  static bool Repeatable(std::string_view sql);

 private:
  Connection& cn_;
  std::string text_;
};

}  // namespace dravolin::db
