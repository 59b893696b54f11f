#pragma once
#include <stdexcept>
#include <string>
#include <string_view>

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

  // True when the connection was lost or could not be made: SQLSTATE class 08, which
  // Connection::Open gives every failure to connect.
  bool IsConnectionFailure() const noexcept { return IsConnectionFailureState(sqlState_); }
  static bool IsConnectionFailureState(std::string_view sqlState) noexcept {
    return sqlState.substr(0, 2) == "08";
  }

  // True when the failure says nothing about the statement itself: a connection failure, the
  // statement timed out (HYT00, HYT01) or was cancelled (HY008), or it was chosen as a
  // deadlock victim (40001). The statement may run if tried again.
  bool IsTransient() const noexcept { return IsTransientState(sqlState_); }
  static bool IsTransientState(std::string_view sqlState) noexcept {
    return IsConnectionFailureState(sqlState) || sqlState == "HYT00" || sqlState == "HYT01" ||
           sqlState == "HY008" || sqlState == "40001";
  }

 private:
  std::string sqlState_;
  long native_;
};

// Whether a failure to connect through one driver may not happen through another: the TLS
// handshake or the protocol failed (SQLSTATE 08001 with a TLS/SSL error). A refused login,
// an unknown database, a server that cannot be reached are never worth another driver.
bool AnotherDriverMayConnect(const DatabaseError& failure);

}  // namespace dravolin::db
