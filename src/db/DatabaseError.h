#pragma once
#include <stdexcept>
#include <string>

namespace dravolin::db {

// A failure reported by the database or its driver: SQLSTATE, the native error code and the
// driver's own message text, which is what the operator is shown. Failures of our own before
// the driver is reached (an unusable data link) have an empty SQLSTATE.
class DatabaseError : public std::runtime_error {
 public:
  DatabaseError(std::string message, std::string sqlState = {}, long nativeCode = 0)
      : std::runtime_error(std::move(message)),
        sqlState_(std::move(sqlState)),
        native_(nativeCode) {}
  const std::string& sqlState() const noexcept { return sqlState_; }
  long nativeCode() const noexcept { return native_; }

 private:
  std::string sqlState_;
  long native_;
};

}  // namespace dravolin::db
