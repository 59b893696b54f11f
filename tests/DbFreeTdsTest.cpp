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

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "TestFolder.h"
#include "db/Command.h"
#include "db/Connection.h"
#include "db/DatabaseError.h"
#include "tds/TdsDataLink.h"
#include "tds/TdsEndpoint.h"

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
  ~LoopbackSocket() {
    CloseSocket(fd_);
  }
  unsigned port() const {
    return port_;
  }
  Socket fd() const {
    return fd_;
  }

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

// A TCP relay between the driver and the scripted endpoint that can go silent: from then on it
// passes nothing either way and keeps both connections open, as a link or a server that stops
// answering in the middle of a statement, cancel included; until a bound of the test's own,
// when it cuts them, so that a driver left to wait for ever fails the test instead of hanging it.
class SilentableLink {
 public:
  explicit SilentableLink(unsigned serverPort) : listener_(true), serverPort_(serverPort) {
    relay_ = std::thread([this] { Relay(); });
  }
  ~SilentableLink() {
    stopping_ = true;
    relay_.join();
  }
  unsigned port() const { return listener_.port(); }
  void GoSilent(std::chrono::seconds cutAfter) {
    cutAt_ = std::chrono::steady_clock::now() + cutAfter;
    silent_ = true;
  }
  bool cut() const { return cut_; }

 private:
  void Relay() {
    Socket client = INVALID;
    Socket server = INVALID;
    char buffer[16384];
    while (!stopping_) {
      if (silent_ && std::chrono::steady_clock::now() >= cutAt_) {
        cut_ = true;
        break;
      }
      fd_set read;
      FD_ZERO(&read);
      Socket top = listener_.fd();
      FD_SET(listener_.fd(), &read);
      for (Socket s : {client, server}) {
        if (s == INVALID || silent_) continue;
        FD_SET(s, &read);
        if (s > top) top = s;
      }
      timeval wait{0, 20000};  // only how often stopping_ is looked at
      if (::select(static_cast<int>(top + 1), &read, nullptr, nullptr, &wait) <= 0) continue;
      if (FD_ISSET(listener_.fd(), &read) && client == INVALID) {
        client = ::accept(listener_.fd(), nullptr, nullptr);
        server = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<unsigned short>(serverPort_));
        if (::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) break;
        continue;
      }
      for (const auto& [from, to] : {std::pair{client, server}, std::pair{server, client}}) {
        if (from == INVALID || !FD_ISSET(from, &read)) continue;
        const auto n = ::recv(from, buffer, sizeof buffer, 0);
        if (n <= 0) stopping_ = true;
        if (n > 0) ::send(to, buffer, static_cast<int>(n), 0);
      }
    }
    for (Socket s : {client, server})
      if (s != INVALID) CloseSocket(s);
  }

#ifdef _WIN32
  static constexpr Socket INVALID = INVALID_SOCKET;
#else
  static constexpr Socket INVALID = -1;
#endif
  LoopbackSocket listener_;
  unsigned serverPort_;
  std::atomic<bool> stopping_{false}, silent_{false}, cut_{false};
  std::chrono::steady_clock::time_point cutAt_;  // set before silent_
  std::thread relay_;
};

// The link goes silent in the middle of a statement: FreeTDS, its query time-out past, sends a
// cancel and waits for its acknowledgement as long again. The statement, the wait for the
// cancel included, must end within the command time-out, with the driver's message. Measured
// from above only, with a wide margin; a bound missed shows up as twice the bound.
TEST(FreeTds, SilentLinkMidStatementEndsWithinTheCommandTimeOut) {
  if (!HasFreeTds()) GTEST_SKIP() << "FreeTDS is not installed";
  testing::tds::Endpoint endpoint(testing::tds::Script::Parse(
      "login sa segredo Loja\ncatalog Loja\ntable vendas (id int) rows 2\n"));
  SilentableLink link(endpoint.port());
  Connection cn;
  constexpr int kBound = 4;
  cn.SetCommandTimeoutSeconds(kBound);
  cn.SetConnectionString(SqlServerDataLink(link.port(), 5));
  Command cmd(cn);
  cmd.SetCommandText("DELETE FROM vendas");
  cn.Open();
  cn.Keep();
  cmd.Execute();                            // the link works
  constexpr std::chrono::seconds kCut{20};  // a bound of the test's own, far past kBound
  link.GoSilent(kCut);
  const auto start = std::chrono::steady_clock::now();
  try {
    cmd.Execute();
    ADD_FAILURE() << "a statement nobody answers cannot succeed";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.sqlState(), "HYT00") << e.what();
    EXPECT_NE(std::string(e.what()).find("Timeout expired"), std::string::npos) << e.what();
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_FALSE(link.cut()) << "the statement waited until the test cut the link after "
                           << kCut.count() << " s: it has no time-out";
  EXPECT_LE(seconds, kBound + 3.0)
      << "the run waited past the command time-out of " << kBound << " s";
}

}  // namespace
}  // namespace dravolin::db
