// The endpoint's PRELOGIN and first message, byte by byte through a socket of the test's own:
// each cell of the encryption table a server follows, and the connections a server forcing
// encryption closes before it reads a login. Then sessions no real client shows: a request
// with another transaction's descriptor, a fatal error's DONE, an attention while a statement
// waits for another connection's transaction.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tds/TdsEndpoint.h"

namespace dravolin::testing::tds {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A client socket whose every read gives up after 10 s.
class Wire {
 public:
  explicit Wire(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    timeval limit{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
      throw std::runtime_error("cannot reach the endpoint");
  }
  ~Wire() { ::close(fd_); }
  Wire(const Wire&) = delete;
  Wire& operator=(const Wire&) = delete;

  void Send(const Bytes& b) {
    ASSERT_EQ(::send(fd_, b.data(), b.size(), MSG_NOSIGNAL), static_cast<ssize_t>(b.size()));
  }
  // One TDS message's payload, or nothing when the endpoint closed the connection first.
  std::optional<Bytes> Message() {
    Bytes payload;
    for (;;) {
      std::uint8_t header[8];
      if (!Exact(header, 8)) return std::nullopt;
      const std::size_t length = static_cast<std::size_t>(header[2] << 8 | header[3]);
      const std::size_t at = payload.size();
      payload.resize(at + length - 8);
      if (!Exact(payload.data() + at, length - 8)) return std::nullopt;
      if (header[1] & 0x01) return payload;
    }
  }
  // Whether the endpoint closed the connection (rather than the read giving up).
  bool Closed() {
    std::uint8_t byte;
    return ::recv(fd_, &byte, 1, 0) == 0;
  }

 private:
  bool Exact(std::uint8_t* out, std::size_t n) {
    while (n > 0) {
      const ssize_t got = ::recv(fd_, out, n, 0);
      if (got <= 0) return false;
      out += got;
      n -= static_cast<std::size_t>(got);
    }
    return true;
  }
  int fd_;
};

Bytes Packet(std::uint8_t type, const Bytes& payload) {
  Bytes p(8 + payload.size());
  p[0] = type;
  p[1] = 0x01;  // the end of the message
  p[2] = static_cast<std::uint8_t>(p.size() >> 8);
  p[3] = static_cast<std::uint8_t>(p.size());
  p[6] = 1;
  std::copy(payload.begin(), payload.end(), p.begin() + 8);
  return p;
}

// A client's PRELOGIN: VERSION and ENCRYPTION.
Bytes Prelogin(std::uint8_t encryption) {
  return Packet(0x12, {0x00, 0, 11, 0, 6, 0x01, 0, 17, 0, 1, 0xFF, 9, 0, 0, 0, 0, 0, encryption});
}

// The ENCRYPTION value of a PRELOGIN reply.
std::optional<std::uint8_t> EncryptionOf(const Bytes& reply) {
  for (std::size_t i = 0; i + 5 <= reply.size() && reply[i] != 0xFF; i += 5)
    if (reply[i] == 0x01) return reply[static_cast<std::size_t>(reply[i + 1] << 8 | reply[i + 2])];
  return std::nullopt;
}

bool HasLine(const Record& r, const std::string& line) {
  return std::find(r.lines.begin(), r.lines.end(), line) != r.lines.end();
}

bool Refused(const Record& r) {
  return std::any_of(r.lines.begin(), r.lines.end(),
                     [](const std::string& l) { return l.rfind("refused 1 ", 0) == 0; });
}

enum : std::uint8_t { kOff = 0, kOn = 1, kNotSup = 2, kReq = 3 };

// One cell: the server's setting, the client's value, the server's answer and whether the
// connection then ends (the table's "connection terminated"), with what is encrypted.
struct Cell {
  const char* server;
  std::uint8_t client;
  std::uint8_t answer;
  bool terminated;
  const char* tls;  // the record's tls= for it ("" for none)
};

TEST(TdsPreloginEncryption, AnswersEachCellAsAServerDoes) {
  const Cell cells[] = {
      // the server's setting off: the login alone is encrypted when the client can
      {"off", kOff, kOff, false, " tls=login"},
      {"off", kOn, kOn, false, " tls=session"},
      {"off", kNotSup, kNotSup, false, ""},
      // on (Force Encryption): the whole session, or the connection is closed
      {"on", kOff, kReq, false, " tls=session"},
      {"on", kOn, kOn, false, " tls=session"},
      {"on", kNotSup, kReq, true, ""},
      // not-supported: a client that demands encryption is closed
      {"not-supported", kOff, kNotSup, false, ""},
      {"not-supported", kOn, kNotSup, true, ""},
      {"not-supported", kNotSup, kNotSup, false, ""},
      // a client sending ENCRYPT_REQ asks as one sending ENCRYPT_ON
      {"off", kReq, kOn, false, " tls=session"},
      {"on", kReq, kOn, false, " tls=session"},
      {"not-supported", kReq, kNotSup, true, ""},
  };
  const char* names[] = {"off", "on", "not-supported", "required"};
  for (const Cell& c : cells) {
    SCOPED_TRACE(std::string("server ") + c.server + ", client " + names[c.client]);
    Endpoint endpoint(Script::Parse(std::string("encryption ") + c.server + "\n"));
    Wire wire(endpoint.port());
    wire.Send(Prelogin(c.client));
    const std::optional<Bytes> reply = wire.Message();
    ASSERT_TRUE(reply);
    EXPECT_EQ(EncryptionOf(*reply), c.answer);
    if (c.terminated) {
      EXPECT_TRUE(wire.Closed()) << "the connection stays open";
      ASSERT_TRUE(endpoint.WaitForLine("disconnect 1 by endpoint"));
    }
    const Record r = endpoint.Snapshot();
    EXPECT_TRUE(HasLine(r, std::string("prelogin 1 encryption=") + names[c.client] +
                               " answer=" + names[c.answer] + c.tls))
        << ::testing::PrintToString(r.lines);
    EXPECT_EQ(Refused(r), c.terminated);
  }
}

// A LOGIN7 whose password a server must never read: any bytes do, the endpoint must not look.
Bytes SomeLogin7() {
  Bytes body(120, 0);
  body[0] = 120;
  const std::string secret = "segredo-em-claro";
  std::copy(secret.begin(), secret.end(), body.begin() + 94);
  return Packet(0x10, body);
}

// A TDS 7.0 client logs in at once, in the clear; a TDS 8 client starts with TLS. A server that
// forces encryption closes the first before reading its login; a server that does not speak
// TDS 8 closes the second. Neither gets an answer.
TEST(TdsFirstMessage, ServerClosesWhatItMustNotRead) {
  struct Case {
    const char* script;
    Bytes first;
    const char* why;
  };
  const Bytes clientHello = {0x16, 0x03, 0x01, 0x00, 0x30, 0x01, 0x00, 0x00, 0x2C, 0x03, 0x03};
  const Case cases[] = {
      {"encryption on\n", SomeLogin7(), "a login without PRELOGIN"},
      {"encryption on\n", clientHello, "a TLS handshake where a PRELOGIN is expected"},
      {"encryption off\n", clientHello, "a TLS handshake where a PRELOGIN is expected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.script) + c.why);
    Endpoint endpoint(Script::Parse(c.script));
    Wire wire(endpoint.port());
    wire.Send(c.first);
    EXPECT_FALSE(wire.Message()) << "answered";
    ASSERT_TRUE(endpoint.WaitForLine("disconnect 1 by endpoint"));
    const Record r = endpoint.Snapshot();
    EXPECT_TRUE(r.logins.empty());
    EXPECT_TRUE(r.problems.empty());
    const auto refused = std::find_if(r.lines.begin(), r.lines.end(), [](const std::string& l) {
      return l.rfind("refused 1 ", 0) == 0;
    });
    ASSERT_NE(refused, r.lines.end()) << ::testing::PrintToString(r.lines);
    EXPECT_NE(refused->find(c.why), std::string::npos) << *refused;
    for (const std::string& l : r.lines) EXPECT_EQ(l.find("segredo"), std::string::npos) << l;
  }
}

// After PRELOGIN agreed on TLS, a LOGIN7 in the clear is closed unread too.
TEST(TdsFirstMessage, LoginInTheClearAfterTlsWasAgreedIsNotRead) {
  for (const char* setting : {"off", "on"}) {
    SCOPED_TRACE(setting);
    Endpoint endpoint(Script::Parse(std::string("encryption ") + setting + "\n"));
    Wire wire(endpoint.port());
    wire.Send(Prelogin(kOff));
    ASSERT_TRUE(wire.Message());
    wire.Send(SomeLogin7());
    EXPECT_FALSE(wire.Message()) << "answered";
    ASSERT_TRUE(endpoint.WaitForLine(
        "refused 1 \"the login came in the clear after encryption was agreed\""))
        << ::testing::PrintToString(endpoint.Snapshot().lines);
    EXPECT_TRUE(endpoint.Snapshot().logins.empty());
  }
}

// ---- sessions ------------------------------------------------------------------------------

void Put16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void PutUcs2(Bytes& b, const std::string& ascii, bool scrambled = false) {
  for (char c : ascii) {
    for (std::uint8_t byte : {static_cast<std::uint8_t>(c), std::uint8_t{0}}) {
      if (scrambled) byte = static_cast<std::uint8_t>(((byte << 4) | (byte >> 4)) ^ 0xA5);
      b.push_back(byte);
    }
  }
}

// A TDS 7.4 LOGIN7 of user sa (password segredo) to catalogue Loja.
Bytes Login7() {
  Bytes body(94, 0);
  body[4] = 0x04, body[7] = 0x74;  // TDS 7.4
  body[8] = 0x00, body[9] = 0x10;  // packet size 4096
  body[25] = 0x02;                 // fODBC
  const struct {
    std::size_t at;
    std::string text;
    bool password;
  } fields[] = {{36, "host", false}, {40, "sa", false},   {44, "segredo", true},
                {48, "test", false}, {52, "", false},     {60, "test", false},
                {64, "", false},     {68, "Loja", false}, {82, "", false}};
  for (const auto& f : fields) {
    Put16(body, f.at, static_cast<std::uint16_t>(body.size()));
    Put16(body, f.at + 2, static_cast<std::uint16_t>(f.text.size()));
    PutUcs2(body, f.text, f.password);
  }
  body[0] = static_cast<std::uint8_t>(body.size());
  body[1] = static_cast<std::uint8_t>(body.size() >> 8);
  return Packet(0x10, body);
}

// A SQL batch with its ALL_HEADERS' transaction descriptor.
Bytes Batch(const std::string& ascii, std::uint64_t descriptor = 0) {
  Bytes body = {22, 0, 0, 0, 18, 0, 0, 0, 2, 0};
  for (int b = 0; b < 8; ++b) body.push_back(static_cast<std::uint8_t>(descriptor >> (8 * b)));
  body.insert(body.end(), {1, 0, 0, 0});
  PutUcs2(body, ascii);
  return Packet(0x01, body);
}

// What a reply without rows says: its errors' numbers and severities, the DONE statuses, the
// descriptor of a transaction it began.
struct Reply {
  std::vector<std::pair<std::uint32_t, std::uint8_t>> errors;
  std::vector<std::uint16_t> done;
  std::uint64_t began = 0;
};

Reply Read(const Bytes& b) {
  Reply r;
  const auto get16 = [&](std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
  };
  for (std::size_t at = 0; at < b.size();) {
    const std::uint8_t token = b[at];
    if (token == 0xFD || token == 0xFE || token == 0xFF) {  // DONE: status, command, count
      r.done.push_back(get16(at + 1));
      at += 13;
    } else if (token == 0x79) {  // RETURNSTATUS
      at += 5;
    } else {  // ERROR, INFO, LOGINACK, ENVCHANGE: a USHORT length
      const std::size_t length = get16(at + 1);
      if (token == 0xAA)
        r.errors.emplace_back(b[at + 3] | b[at + 4] << 8 | b[at + 5] << 16, b[at + 8]);
      if (token == 0xE3 && b[at + 3] == 8 && b[at + 4] == 8)
        for (int k = 7; k >= 0; --k)
          r.began = (r.began << 8) | b[at + 5 + static_cast<std::size_t>(k)];
      at += 3 + length;
    }
  }
  return r;
}

// A logged-in connection of the test's own.
class Session {
 public:
  explicit Session(std::uint16_t port) : wire_(port) {
    wire_.Send(Prelogin(kNotSup));
    if (!wire_.Message()) throw std::runtime_error("no PRELOGIN answer");
    wire_.Send(Login7());
    const std::optional<Bytes> ack = wire_.Message();
    if (!ack || std::find(ack->begin(), ack->end(), 0xAD) == ack->end())
      throw std::runtime_error("not logged in");
  }
  std::optional<Reply> Run(const std::string& sql, std::uint64_t descriptor = 0) {
    wire_.Send(Batch(sql, descriptor));
    const std::optional<Bytes> reply = wire_.Message();
    if (!reply) return std::nullopt;
    return Read(*reply);
  }
  Wire& wire() { return wire_; }

 private:
  Wire wire_;
};

// Waits until the record holds `count` such lines, for at most 10 s.
bool WaitForLines(const Endpoint& endpoint, const std::string& line, long count) {
  for (int i = 0; i < 1000; ++i) {
    const Record r = endpoint.Snapshot();
    if (std::count(r.lines.begin(), r.lines.end(), line) >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

constexpr const char* kShop =
    "login sa segredo Loja\ncatalog Loja\ntable vendas (id int PRIMARY KEY)\n"
    "sql \"INSERT INTO vendas VALUES (1), (2), (3)\"\n";

// A server takes a request only with the open transaction's descriptor, or none (error 3989).
TEST(TdsSession, ARequestWithAnotherTransactionsDescriptorIsRefused) {
  Endpoint endpoint(Script::Parse(kShop));
  Session s(endpoint.port());
  const std::optional<Reply> begin = s.Run("BEGIN TRAN");
  ASSERT_TRUE(begin);
  ASSERT_NE(begin->began, 0u);
  const std::optional<Reply> other = s.Run("DELETE FROM vendas", begin->began + 1);
  ASSERT_TRUE(other);
  ASSERT_EQ(other->errors.size(), 1u);
  EXPECT_EQ(other->errors[0].first, 3989u);
  EXPECT_EQ(endpoint.Query("Loja", "SELECT count(*) FROM vendas")[0][0], "3") << "it ran";
  const std::optional<Reply> own = s.Run("DELETE FROM vendas WHERE id = 1", begin->began);
  ASSERT_TRUE(own);
  EXPECT_TRUE(own->errors.empty());
  EXPECT_TRUE(s.Run("DELETE FROM vendas WHERE id = 2")->errors.empty()) << "none at all";
}

// An error of severity 20 or more: its DONE says to discard the results, the session ends
// and its transaction is rolled back.
TEST(TdsSession, AFatalErrorEndsTheSessionAndRollsItsTransactionBack) {
  Endpoint endpoint(Script::Parse(std::string(kShop) +
                                  "fail \"DELETE FROM vendas WHERE id = 1\" 823 24 \"E/S.\"\n"));
  Session s(endpoint.port());
  const std::uint64_t began = s.Run("BEGIN TRAN; DELETE FROM vendas WHERE id = 2")->began;
  const std::optional<Reply> fatal = s.Run("DELETE FROM vendas WHERE id = 1", began);
  ASSERT_TRUE(fatal);
  ASSERT_EQ(fatal->errors.size(), 1u);
  EXPECT_EQ(fatal->errors[0], std::make_pair(823u, std::uint8_t{24}));
  ASSERT_EQ(fatal->done.size(), 1u);
  EXPECT_EQ(fatal->done[0], 0x0102) << "DONE_ERROR and DONE_SRVERROR, the last one";
  EXPECT_TRUE(s.wire().Closed());
  ASSERT_TRUE(endpoint.WaitForLine("transaction 1 rolled back at the disconnect"));
  EXPECT_EQ(endpoint.Query("Loja", "SELECT count(*) FROM vendas")[0][0], "3");
}

// A statement waiting for another connection's transaction: an attention ends the wait (the
// response cut short, then the acknowledgement); once the transaction ends, the statement runs.
TEST(TdsSession, AWaitForAnotherTransactionEndsAtAnAttentionOrAtItsEnd) {
  Endpoint endpoint(Script::Parse(kShop));
  Session holder(endpoint.port()), waiter(endpoint.port());
  const std::uint64_t began = holder.Run("BEGIN TRAN; DELETE FROM vendas WHERE id = 1")->began;
  waiter.wire().Send(Batch("DELETE FROM vendas"));
  ASSERT_TRUE(endpoint.WaitForLine("wait 2 for another connection's transaction"));
  waiter.wire().Send(Packet(0x06, {}));
  const std::optional<Bytes> cut = waiter.wire().Message();
  const std::optional<Bytes> acknowledged = waiter.wire().Message();
  ASSERT_TRUE(cut && acknowledged);
  EXPECT_EQ(Read(*acknowledged).done, std::vector<std::uint16_t>{0x0020});
  EXPECT_EQ(endpoint.Query("Loja", "SELECT count(*) FROM vendas")[0][0], "2");
  waiter.wire().Send(Batch("DELETE FROM vendas WHERE id = 2"));
  ASSERT_TRUE(WaitForLines(endpoint, "wait 2 for another connection's transaction", 2));
  EXPECT_TRUE(holder.Run("COMMIT", began)->errors.empty());
  const std::optional<Bytes> ran = waiter.wire().Message();
  ASSERT_TRUE(ran);
  EXPECT_TRUE(Read(*ran).errors.empty());
  EXPECT_EQ(endpoint.Query("Loja", "SELECT count(*) FROM vendas")[0][0], "1");
}

}  // namespace
}  // namespace dravolin::testing::tds
