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

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "TestFolder.h"
#include "db/Command.h"
#include "db/Connection.h"
#include "db/DatabaseError.h"
#include "db/Odbc.h"
#include "db/Statement.h"

namespace dravolin::db {
namespace {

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
  Socket fd() const { return fd_; }

 private:
  Socket fd_;
  unsigned port_;
};

#ifndef _WIN32  // POSIX sockets
// A loopback endpoint speaking just enough TDS 7.4 for a login to succeed: it answers the
// pre-login (no encryption), acknowledges the login and answers every later request with a
// bare DONE. Enough for the driver to hand out live statement handles; it runs nothing.
class LoginOnlyServer {
 public:
  LoginOnlyServer() : socket_(true) {
    thread_ = std::thread([this] { Serve(); });
  }
  ~LoginOnlyServer() {
    ::shutdown(socket_.fd(), SHUT_RDWR);
    thread_.join();
  }
  unsigned port() const { return socket_.port(); }

 private:
  using Packet = std::vector<unsigned char>;

  static bool ReadExactly(int fd, unsigned char* to, std::size_t size) {
    while (size > 0) {
      const ssize_t got = ::recv(fd, to, size, 0);
      if (got <= 0) return false;
      to += got;
      size -= static_cast<std::size_t>(got);
    }
    return true;
  }

  // Sends a reply (packet type 4) in one packet.
  static void Reply(int fd, const Packet& payload) {
    const std::size_t length = payload.size() + 8;
    Packet packet = {0x04,
                     0x01,
                     static_cast<unsigned char>(length >> 8),
                     static_cast<unsigned char>(length & 0xFF),
                     0x00,
                     0x37,
                     0x01,
                     0x00};
    packet.insert(packet.end(), payload.begin(), payload.end());
    ::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL);
  }

  static Packet PreLoginReply() {
    return {0x00, 0x00, 0x0B, 0x00, 0x06,        // VERSION at 11, 6 bytes
            0x01, 0x00, 0x11, 0x00, 0x01,        // ENCRYPTION at 17, 1 byte
            0xFF,                                // end of options
            0x0F, 0x00, 0x07, 0xD0, 0x00, 0x00,  // 15.0.2000
            0x02};                               // encryption not supported
  }

  static Packet Done() { return {0xFD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}; }

  static Packet LoginReply() {
    const std::u16string name = u"Servidor";
    Packet ack = {0x01, 0x74, 0x00, 0x00, 0x04, static_cast<unsigned char>(name.size())};
    for (char16_t c : name) {
      ack.push_back(static_cast<unsigned char>(c & 0xFF));
      ack.push_back(static_cast<unsigned char>(c >> 8));
    }
    ack.insert(ack.end(), {0x0F, 0x00, 0x07, 0xD0});
    Packet reply = {0xAD, static_cast<unsigned char>(ack.size() & 0xFF),
                    static_cast<unsigned char>(ack.size() >> 8)};
    reply.insert(reply.end(), ack.begin(), ack.end());
    const Packet done = Done();
    reply.insert(reply.end(), done.begin(), done.end());
    return reply;
  }

  void Serve() {
    const int fd = ::accept(socket_.fd(), nullptr, nullptr);
    if (fd < 0) return;
    for (;;) {
      unsigned char header[8];
      if (!ReadExactly(fd, header, sizeof header)) break;
      const std::size_t length = (std::size_t{header[2]} << 8) | header[3];
      Packet payload(length > 8 ? length - 8 : 0);
      if (!ReadExactly(fd, payload.data(), payload.size())) break;
      if ((header[1] & 0x01) == 0) continue;  // more of the same message follows
      Reply(fd, header[0] == 0x12 ? PreLoginReply() : header[0] == 0x10 ? LoginReply() : Done());
    }
    ::close(fd);
  }

  LoopbackSocket socket_;
  std::thread thread_;
};

#endif

bool HasFreeTds() {
  db::odbc::Handle env(SQL_HANDLE_ENV, SQL_NULL_HANDLE);
  SQLSetEnvAttr(env.get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  const std::vector<std::string> drivers = db::odbc::InstalledDrivers(env);
  return std::find(drivers.begin(), drivers.end(), "FreeTDS") != drivers.end();
}

datalink::Bytes SqlServerDataLink(unsigned port, unsigned timeout) {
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

#ifndef _WIN32
TEST(FreeTds, StatementsCarryTheThirtySecondCommandTimeOut) {
  if (!HasFreeTds()) GTEST_SKIP() << "FreeTDS is not installed";
  LoginOnlyServer server;
  Connection cn;
  cn.SetConnectionString(SqlServerDataLink(server.port(), 5));
  Connection::Use use(cn);
  Statement statement(cn);
  SQLULEN seconds = 0;
  ASSERT_TRUE(SQL_SUCCEEDED(
      SQLGetStmtAttr(statement.handle().get(), SQL_ATTR_QUERY_TIMEOUT, &seconds, 0, nullptr)));
  EXPECT_EQ(seconds, 30u);
}
#endif

}  // namespace
}  // namespace dravolin::db
