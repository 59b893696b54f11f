// Opening SQL Server through the real FreeTDS driver, on loopback only.
#ifdef _WIN32
#include <winsock2.h>  // before <windows.h>, which TestFolder.h brings
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "TdsDataLink.h"
#include "TestFolder.h"
#include "db/Command.h"
#include "db/Connection.h"
#include "db/DatabaseError.h"

namespace dravolin::db {
namespace {

using testing::HasFreeTds;
using testing::WindowsDataLink;

#ifdef _WIN32
using Socket = SOCKET;
using SocketLength = int;
inline void CloseSocket(Socket s) {
  ::closesocket(s);
}
#else
using Socket = int;
using SocketLength = socklen_t;
inline void CloseSocket(Socket s) {
  ::close(s);
}
#endif

// A loopback TCP socket bound to a free port; listening or not.
class LoopbackSocket {
 public:
  explicit LoopbackSocket(bool listen) {
#ifdef _WIN32
    static const bool started = [] {
      WSADATA data;
      return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) throw std::runtime_error("cannot start Winsock");
#endif
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    SocketLength len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        (listen && ::listen(fd_, 8) != 0))
      throw std::runtime_error("cannot set up a loopback socket");
    port_ = ntohs(addr.sin_port);
  }
  ~LoopbackSocket() { CloseSocket(fd_); }
  unsigned port() const { return port_; }

 private:
  Socket fd_;
  unsigned port_;
};

SecretBytes SqlServerDataLink(unsigned port, unsigned timeout) {
  const std::string s =
      "Provider=SQLOLEDB.1;Password=segredo;User ID=sa;Initial Catalog=Loja;"
      "Data Source=127.0.0.1," +
      std::to_string(port) + ";Connect Timeout=" + std::to_string(timeout);
  return WindowsDataLink(std::u16string(s.begin(), s.end()));
}

TEST(FreeTds, ClosedPortFailsWithAConnectionSqlState) {
  if (!HasFreeTds()) GTEST_SKIP() << "FreeTDS is not installed";
  unsigned port;
  { port = LoopbackSocket(false).port(); }  // bound, then released: nobody listens there
  Connection cn;
  cn.SetConnectionString(SqlServerDataLink(port, 5));
  try {
    cn.Open();
    FAIL() << "nothing listens on port " << port;
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.sqlState().substr(0, 2), "08") << e.sqlState() << " " << e.what();
    EXPECT_EQ(std::string(e.what()).find("segredo"), std::string::npos);
  }
  EXPECT_FALSE(cn.Connected());
}

TEST(FreeTds, StatementThatCannotReconnectFailsAsTransient) {
  if (!HasFreeTds()) GTEST_SKIP() << "FreeTDS is not installed";
  unsigned port;
  { port = LoopbackSocket(false).port(); }
  Connection cn;
  cn.SetConnectionString(SqlServerDataLink(port, 5));
  Command cmd(cn);
  cmd.SetCommandText("DELETE FROM vendas");
  try {
    cmd.Execute();
    FAIL() << "nothing listens on port " << port;
  } catch (const DatabaseError& e) {
    EXPECT_TRUE(e.IsTransient()) << e.sqlState() << " " << e.what();
    EXPECT_NE(std::string(e.what()).find("[FreeTDS]"), std::string::npos) << e.what();
  }
}

TEST(FreeTds, SilentServerFailsWithinTheLoginTimeoutInsteadOfHanging) {
  if (!HasFreeTds()) GTEST_SKIP() << "FreeTDS is not installed";
  LoopbackSocket silent(true);  // the kernel accepts; nobody ever answers
  Connection cn;
  cn.SetConnectionString(SqlServerDataLink(silent.port(), 2));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(cn.Open(), DatabaseError);
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  EXPECT_LT(seconds.count(), 12) << "the login time-out of 2 s was not honoured";
}

}  // namespace
}  // namespace dravolin::db
