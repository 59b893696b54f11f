#pragma once
#include <string>

namespace dravolin::db {

class Connection;

// A text command on a connection (cmd): runs CommandText once, exactly as written.
class Command {
 public:
  explicit Command(Connection& cn) : cn_(cn) {}

  void SetCommandText(std::string text) { text_ = std::move(text); }
  const std::string& CommandText() const { return text_; }

  // Connects when the connection is closed, runs the text, throws away any result and
  // releases the connection. Throws DatabaseError with the driver's message on failure.
  void Execute();

 private:
  Connection& cn_;
  std::string text_;
};

}  // namespace dravolin::db
