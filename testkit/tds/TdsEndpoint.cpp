#include "tds/TdsEndpoint.h"

#include "tds/TdsTls.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace dravolin::testing::tds {

namespace {

// ---- sockets --------------------------------------------------------------------------------

#ifdef _WIN32
using SocketHandle = SOCKET;
constexpr int kNoSignal = 0;
void CloseSocket(SocketHandle s) {
  ::closesocket(s);
}
int PollSockets(pollfd* fds, unsigned n, int ms) {
  return ::WSAPoll(fds, n, ms);
}
struct WinsockUser {
  WinsockUser() {
    WSADATA data;
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("WSAStartup failed");
  }
  ~WinsockUser() { ::WSACleanup(); }
};
#else
using SocketHandle = int;
constexpr int kNoSignal = MSG_NOSIGNAL;
void CloseSocket(SocketHandle s) {
  ::close(s);
}
int PollSockets(pollfd* fds, unsigned n, int ms) {
  return ::poll(fds, n, ms);
}
#endif

SocketHandle AsSocket(std::intptr_t s) {
  return static_cast<SocketHandle>(s);
}

std::string LastSocketError() {
#ifdef _WIN32
  return "error " + std::to_string(::WSAGetLastError());
#else
  return std::strerror(errno);
#endif
}

constexpr auto kSlice = std::chrono::milliseconds(100);  // how often a wait looks at stopping_
constexpr auto kReadLimit = std::chrono::seconds(10);    // the rest of a message once begun
constexpr std::size_t kPacketsPerMessage = 65536;  // a server's batch: up to this many packets

enum class ReadResult { Ok, Closed, TimedOut, Stopped };

// Waits until the socket is readable, in slices, until `deadline` or stop.
ReadResult WaitReadable(SocketHandle s, std::chrono::steady_clock::time_point deadline,
                        const std::atomic<bool>& stopping) {
  for (;;) {
    if (stopping) return ReadResult::Stopped;
    if (std::chrono::steady_clock::now() >= deadline) return ReadResult::TimedOut;
    pollfd p{};
    p.fd = s;
    p.events = POLLIN;
    const int n = PollSockets(&p, 1, static_cast<int>(kSlice.count()));
    if (n > 0) return ReadResult::Ok;
    if (n < 0 && errno != EINTR) return ReadResult::Closed;
  }
}

ReadResult ReadExact(SocketHandle s, std::uint8_t* out, std::size_t n,
                     std::chrono::steady_clock::time_point deadline,
                     const std::atomic<bool>& stopping) {
  while (n > 0) {
    if (ReadResult r = WaitReadable(s, deadline, stopping); r != ReadResult::Ok) return r;
    const auto got = ::recv(s, reinterpret_cast<char*>(out), static_cast<int>(n), 0);
    if (got <= 0) return ReadResult::Closed;
    out += got;
    n -= static_cast<std::size_t>(got);
  }
  return ReadResult::Ok;
}

bool SendAll(SocketHandle s, const std::vector<std::uint8_t>& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const auto n = ::send(s, reinterpret_cast<const char*>(bytes.data() + sent),
                          static_cast<int>(bytes.size() - sent), kNoSignal);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// ---- text -------------------------------------------------------------------------------------

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string Quote(std::string_view s) {
  return RecordQuote(s);
}

std::string VersionName(std::uint32_t v) {
  switch (v) {
    case 0x70000000:
      return "7.0";
    case 0x71000000:
      return "7.1";
    case 0x71000001:
      return "7.1";
    case 0x72090002:
      return "7.2";
    case 0x730A0003:
      return "7.3A";
    case 0x730B0003:
      return "7.3B";
    case 0x74000004:
      return "7.4";
    case 0x08000000:
      return "8.0";
  }
  std::ostringstream s;
  s << "0x" << std::hex << v;
  return s.str();
}

// ---- TDS encoding -------------------------------------------------------------------------

enum PacketType : std::uint8_t {
  kSqlBatch = 0x01,
  kRpc = 0x03,
  kReply = 0x04,
  kAttention = 0x06,
  kBulk = 0x07,
  kTransactionManager = 0x0E,
  kLogin7 = 0x10,
  kSspi = 0x11,
  kPrelogin = 0x12,
};

enum Token : std::uint8_t {
  kColMetadata = 0x81,
  kErrorToken = 0xAA,
  kLoginAck = 0xAD,
  kEnvChange = 0xE3,
  kRow = 0xD1,
  kDone = 0xFD,
};

enum DoneStatus : std::uint16_t {
  kDoneFinal = 0x0000,
  kDoneMore = 0x0001,
  kDoneError = 0x0002,
  kDoneCount = 0x0010,
  kDoneAttention = 0x0020,
};

class Writer {
 public:
  void U8(std::uint8_t v) { b_.push_back(v); }
  void U16(std::uint16_t v) {
    U8(static_cast<std::uint8_t>(v));
    U8(static_cast<std::uint8_t>(v >> 8));
  }
  void U32(std::uint32_t v) {
    U16(static_cast<std::uint16_t>(v));
    U16(static_cast<std::uint16_t>(v >> 16));
  }
  void U32BigEndian(std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) U8(static_cast<std::uint8_t>(v >> shift));
  }
  void U64(std::uint64_t v) {
    U32(static_cast<std::uint32_t>(v));
    U32(static_cast<std::uint32_t>(v >> 32));
  }
  void Ucs2(std::u16string_view s) {
    for (char16_t c : s) U16(c);
  }
  // B_VARCHAR: a count of UTF-16 units in one byte, then the units.
  void BVarchar(std::string_view utf8) {
    const std::u16string s = Utf8ToUtf16(utf8).substr(0, 255);
    U8(static_cast<std::uint8_t>(s.size()));
    Ucs2(s);
  }
  void UsVarchar(std::string_view utf8) {
    const std::u16string s = Utf8ToUtf16(utf8).substr(0, 65535);
    U16(static_cast<std::uint16_t>(s.size()));
    Ucs2(s);
  }
  void Bytes(const std::vector<std::uint8_t>& b) { b_.insert(b_.end(), b.begin(), b.end()); }
  // A token whose USHORT length follows its type: the body is written by `body`.
  template <class F>
  void LengthToken(std::uint8_t type, F body) {
    U8(type);
    const std::size_t at = b_.size();
    U16(0);
    body(*this);
    const std::size_t length = b_.size() - at - 2;
    b_[at] = static_cast<std::uint8_t>(length);
    b_[at + 1] = static_cast<std::uint8_t>(length >> 8);
  }
  std::vector<std::uint8_t>& bytes() { return b_; }
  std::size_t size() const { return b_.size(); }

 private:
  std::vector<std::uint8_t> b_;
};

std::uint16_t Get16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t Get32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint32_t>(Get16(b, at)) |
         (static_cast<std::uint32_t>(Get16(b, at + 2)) << 16);
}

// ---- values ---------------------------------------------------------------------------------

const std::vector<std::uint8_t> kCollation = {0x09, 0x04, 0xD0, 0x00,
                                              0x34};  // Latin1_General_CI_AS

// The bytes of a DECIMALN value (its sign included) by its precision.
std::uint8_t DecimalBytes(int precision) {
  return precision <= 9 ? 5 : precision <= 19 ? 9 : precision <= 28 ? 13 : 17;
}

double Number(const Value& v) {
  if (v.isReal) return v.real;
  if (v.isText) return std::strtod(v.text.c_str(), nullptr);
  return static_cast<double>(v.integer);
}

// "YYYY-MM-DD[ hh:mm:ss[.fff]]" as DATETIME's days since 1900-01-01 and 300ths of a second
// since midnight; nothing when it is not such a date.
std::optional<std::pair<std::int32_t, std::uint32_t>> DateTime(const std::string& text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, ms = 0;
  char fraction[4] = {};
  const int n = std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d.%3[0-9]", &y, &mo, &d, &h, &mi,
                            &sec, fraction);
  if (n != 3 && n < 6) return std::nullopt;
  if (n == 7) ms = std::atoi((std::string(fraction) + "00").substr(0, 3).c_str());
  // days from the civil date (proleptic Gregorian), relative to 1900-01-01
  const auto days = [](int year, int month, int day) {
    year -= month <= 2;
    const int era = (year >= 0 ? year : year - 399) / 400;
    const int yoe = year - era * 400;
    const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy;
  };
  const std::int32_t day = days(y, mo, d) - days(1900, 1, 1);
  const std::uint32_t ticks =
      static_cast<std::uint32_t>(std::lround(((h * 60 + mi) * 60 + sec) * 300.0 + ms * 0.3));
  return std::make_pair(day, ticks);
}

// UTF-8 in the collation's code page (Latin-1 here); what it cannot hold becomes '?'.
std::string Latin1(const std::string& utf8) {
  std::string out;
  for (char16_t c : Utf8ToUtf16(utf8)) out += c < 0x100 ? static_cast<char>(c) : '?';
  return out;
}

// ---- encryption ---------------------------------------------------------------------------

// Encryption as PRELOGIN agrees it: none, the login alone, or the whole session.
enum class Crypt { None, LoginOnly, Full };

struct Agreement {
  Script::Encryption answer;
  Crypt crypt = Crypt::None;
  const char* refusal = nullptr;  // the connection is closed after the answer
};

// A server's answer to a client's PRELOGIN ENCRYPTION, by the server's setting (off, on or
// not-supported) and the client's value. A client that sends ENCRYPT_REQ asks as one that
// sends ENCRYPT_ON.
Agreement Agree(Script::Encryption server, Script::Encryption client) {
  using E = Script::Encryption;
  const bool wants = client == E::On || client == E::Required;
  switch (server) {
    case E::Off:
      if (wants) return {E::On, Crypt::Full};
      if (client == E::Off) return {E::Off, Crypt::LoginOnly};
      return {E::NotSupported};
    case E::On:
      if (wants) return {E::On, Crypt::Full};
      if (client == E::Off) return {E::Required, Crypt::Full};
      return {E::Required, Crypt::None,
              "this server requires encryption, which the client does not support"};
    case E::NotSupported:
    case E::Required:
      break;
  }
  if (wants)
    return {E::NotSupported, Crypt::None,
            "the client demands encryption, which this server does not support"};
  return {E::NotSupported};
}

constexpr std::uint8_t kTlsHandshakeRecord = 0x16;  // the first byte of a TLS ClientHello

}  // namespace

// ---- a connection -------------------------------------------------------------------------

struct Endpoint::Session {
  Session(Endpoint& e, int i, SocketHandle s) : ep(e), id(i), socket(s) {
    context.spid = 50 + i;  // user sessions' ids start past the server's own
  }
  Endpoint& ep;
  int id;
  SocketHandle socket;
  std::uint8_t packetId = 1;
  std::uint32_t packetSize = 4096;
  std::uint32_t version = 0x74000004;
  bool loggedIn = false;
  std::string database = "master";
  // Encryption as PRELOGIN agreed it: none, the login alone, or the whole session. `tls` is
  // there from the agreement on; `secure` once its handshake is complete.
  Crypt crypt = Crypt::None;
  std::unique_ptr<TlsServer> tls;
  bool secure = false;
  bool preloginSeen = false;
  Context context;       // what the next statement's system functions read
  bool nocount = false;  // SET NOCOUNT ON: no row counts
  bool stalled = false;  // a statement was left unanswered (a stall rule)

  // Reads n bytes: from the socket, or decrypted from it once TLS is up.
  ReadResult ReadIn(std::uint8_t* out, std::size_t n,
                    std::chrono::steady_clock::time_point deadline) {
    if (!secure) return ReadExact(socket, out, n, deadline, ep.stopping_);
    while (n > 0) {
      std::size_t got = 0;
      try {
        got = tls->Read(out, n);
      } catch (const std::exception& e) {
        ep.Note("tls " + std::to_string(id) + " " + Quote(e.what()));
        return ReadResult::Closed;
      }
      if (got > 0) {
        out += got;
        n -= got;
        continue;
      }
      if (ReadResult r = WaitReadable(socket, deadline, ep.stopping_); r != ReadResult::Ok)
        return r;
      std::uint8_t buffer[4096];
      const auto bytes = ::recv(socket, reinterpret_cast<char*>(buffer), sizeof buffer, 0);
      if (bytes <= 0) return ReadResult::Closed;
      tls->Incoming(buffer, static_cast<std::size_t>(bytes));
    }
    return ReadResult::Ok;
  }

  bool SendOut(const std::vector<std::uint8_t>& bytes) {
    if (!secure) return SendAll(socket, bytes);
    try {
      tls->Write(bytes);
    } catch (const std::exception& e) {
      ep.Note("tls " + std::to_string(id) + " " + Quote(e.what()));
      return false;
    }
    return SendAll(socket, tls->Outgoing());
  }

  bool Tds72() const { return version >= 0x72000000 || version == 0x08000000; }

  // Why a message of this type is refused from its header on, before its body is read: a
  // LOGIN7 in the clear where a server forcing encryption (or one that agreed on TLS) expects
  // TLS, and TLS itself where a PRELOGIN is expected (this server does not speak TDS 8).
  const char* RefusedUnread(std::uint8_t type) const {
    if (type == kLogin7 && !secure) {
      if (crypt != Crypt::None) return "the login came in the clear after encryption was agreed";
      if (!preloginSeen && ep.script_.encryption == Script::Encryption::On)
        return "this server requires encryption: a login without PRELOGIN is not read";
    }
    if (type == kTlsHandshakeRecord && !preloginSeen && !tls)
      return "a TLS handshake where a PRELOGIN is expected (TDS 8 is not spoken here)";
    return nullptr;
  }

  // One whole request (packets up to the end-of-message flag). Nothing when the client
  // closed, the wait ran out, or the endpoint stops (`why` says which), or when the request
  // is refused unread (`refusal` says why).
  std::optional<std::vector<std::uint8_t>> ReadMessage(std::uint8_t& type, std::string& why,
                                                       std::string& refusal) {
    std::vector<std::uint8_t> payload;
    for (bool first = true;; first = false) {
      std::uint8_t header[8];
      const auto now = std::chrono::steady_clock::now();
      const auto deadline = first ? now + ep.script_.idleTimeout : now + kReadLimit;
      ReadResult r = ReadIn(header, sizeof header, deadline);
      if (r == ReadResult::Ok && first) {
        if (const char* refused = RefusedUnread(header[0])) {
          refusal = refused;
          return std::nullopt;
        }
      }
      if (r == ReadResult::Ok) {
        const std::size_t length = static_cast<std::size_t>(header[2] << 8 | header[3]);
        if (length < 8) {
          why = "packet length " + std::to_string(length) + " is shorter than its header";
          return std::nullopt;
        }
        const std::size_t at = payload.size();
        if (const std::size_t limit = kPacketsPerMessage * packetSize; at + length - 8 > limit) {
          why = "request larger than " + std::to_string(limit) + " bytes";
          return std::nullopt;
        }
        payload.resize(at + length - 8);
        r = ReadIn(payload.data() + at, length - 8, std::chrono::steady_clock::now() + kReadLimit);
        type = header[0];
        if (r == ReadResult::Ok && (header[1] & 0x01)) return payload;
      }
      if (r != ReadResult::Ok) {
        why = r == ReadResult::Closed     ? (first ? "client closed" : "client closed mid-request")
              : r == ReadResult::TimedOut ? (first ? "idle time-out" : "read time-out mid-request")
                                          : "endpoint stopping";
        return std::nullopt;
      }
    }
  }

  // Sends a reply message, cut into packets of the agreed size.
  bool Send(std::vector<std::uint8_t> payload, std::uint8_t type = kReply) {
    const std::size_t room = std::max<std::size_t>(packetSize, 512) - 8;
    std::size_t at = 0;
    do {
      const std::size_t n = std::min(room, payload.size() - at);
      std::vector<std::uint8_t> packet(8 + n);
      packet[0] = type;
      packet[1] = static_cast<std::uint8_t>(at + n == payload.size());
      packet[2] = static_cast<std::uint8_t>((n + 8) >> 8);
      packet[3] = static_cast<std::uint8_t>(n + 8);
      packet[5] = static_cast<std::uint8_t>(id);
      packet[6] = packetId++;
      std::copy_n(payload.begin() + static_cast<std::ptrdiff_t>(at), n, packet.begin() + 8);
      if (!SendOut(packet)) return false;
      at += n;
    } while (at < payload.size());
    return true;
  }

  void Done(Writer& w, std::uint16_t status, std::uint64_t rows = 0) {
    w.U8(kDone);
    w.U16(status);
    w.U16(0);
    if (Tds72())
      w.U64(rows);
    else
      w.U32(static_cast<std::uint32_t>(rows));
  }

  void Error(Writer& w, const ServerError& e, std::uint32_t line = 1) {
    w.LengthToken(kErrorToken, [&](Writer& t) {
      t.U32(static_cast<std::uint32_t>(e.number));
      t.U8(e.state);
      t.U8(e.severity);
      t.UsVarchar(e.text);
      t.BVarchar(ep.script_.serverName);
      t.BVarchar("");
      if (Tds72())
        t.U32(line);
      else
        t.U16(static_cast<std::uint16_t>(line));
    });
  }

  void EnvChange(Writer& w, std::uint8_t type, std::string_view now, std::string_view before) {
    w.LengthToken(kEnvChange, [&](Writer& t) {
      t.U8(type);
      t.BVarchar(now);
      t.BVarchar(before);
    });
  }

  bool Fail(const ServerError& e) {
    Writer w;
    Error(w, e);
    Done(w, kDoneError);
    ep.Note("answer " + std::to_string(id) + " error " + std::to_string(e.number) + " " +
            Quote(e.text));
    return Send(std::move(w.bytes()));
  }

  bool Unsupported(const std::string& what) {
    NoteProblem(what);
    return Fail({50000, 16, 1, "tds_endpoint: " + what});
  }

  bool Prelogin(const std::vector<std::uint8_t>& in) {
    if (tls && !secure) return TlsHandshake(in);
    using E = Script::Encryption;
    std::optional<E> asked;
    std::string encryption = "none";
    for (std::size_t i = 0; i + 5 <= in.size() && in[i] != 0xFF; i += 5) {
      const std::size_t offset = static_cast<std::size_t>(in[i + 1] << 8 | in[i + 2]);
      const std::size_t length = static_cast<std::size_t>(in[i + 3] << 8 | in[i + 4]);
      if (in[i] == 0x01 && length >= 1 && offset < in.size()) {
        static const char* names[] = {"off", "on", "not-supported", "required"};
        encryption = in[offset] < 4 ? names[in[offset]] : std::to_string(in[offset]);
        if (in[offset] < 4) asked = static_cast<E>(in[offset]);
      }
    }
    {
      std::lock_guard lock(ep.mutex_);
      ++ep.record_.prelogins;
    }
    preloginSeen = true;
    const Agreement a = Agree(ep.script_.encryption, asked.value_or(E::NotSupported));
    const E answer = a.answer;
    crypt = a.crypt;
    static const char* names[] = {"off", "on", "not-supported", "required"};
    ep.Note("prelogin " + std::to_string(id) + " encryption=" + encryption +
            " answer=" + names[static_cast<int>(answer)] +
            (crypt == Crypt::Full        ? " tls=session"
             : crypt == Crypt::LoginOnly ? " tls=login"
                                         : ""));
    if (a.refusal) {  // the answer goes out, then the connection closes: no LOGIN7 is read
      const bool sent = Send(PreloginAnswer(answer));
      ep.Note("refused " + std::to_string(id) + " " + Quote(a.refusal));
      (void)sent;
      return false;
    }
    if (crypt != Crypt::None) {
      try {
        tls = std::make_unique<TlsServer>();
      } catch (const std::exception& e) {
        Unsupported(e.what());
        return false;
      }
    }
    return Send(PreloginAnswer(answer));
  }

  // The PRELOGIN reply: VERSION, ENCRYPTION, INSTOPT, THREADID (empty), MARS = off.
  static std::vector<std::uint8_t> PreloginAnswer(Script::Encryption answer) {
    const std::vector<std::uint8_t> data = {
        16, 0, 0x03, 0xE8, 0, 0, static_cast<std::uint8_t>(answer), 0x00, 0x00};
    Writer w;
    const std::uint8_t options[][2] = {{0x00, 6}, {0x01, 1}, {0x02, 1}, {0x03, 0}, {0x04, 1}};
    std::uint16_t offset = 5 * 5 + 1;
    for (const auto& o : options) {
      w.U8(o[0]);
      w.U8(static_cast<std::uint8_t>(offset >> 8));
      w.U8(static_cast<std::uint8_t>(offset));
      w.U8(0);
      w.U8(o[1]);
      offset = static_cast<std::uint16_t>(offset + o[1]);
    }
    w.U8(0xFF);
    w.Bytes(data);
    return std::move(w.bytes());
  }

  // A PRELOGIN packet after encryption was agreed carries the client's part of the handshake.
  bool TlsHandshake(const std::vector<std::uint8_t>& in) {
    tls->Incoming(in.data(), in.size());
    bool done = false;
    try {
      done = tls->Handshake();
    } catch (const std::exception& e) {
      ep.Note("tls " + std::to_string(id) + " " + Quote(e.what()));
      return false;
    }
    const std::vector<std::uint8_t> out = tls->Outgoing();
    if (!out.empty() && !Send(out, kPrelogin)) return false;
    if (done) {
      secure = true;
      ep.Note("tls " + std::to_string(id) + " handshake " + tls->Protocol());
    }
    return true;
  }

  // Reads a LOGIN7 string: offset and count of UTF-16 units at `at`.
  static std::optional<std::string> LoginText(const std::vector<std::uint8_t>& in, std::size_t at,
                                              bool password = false) {
    const std::size_t offset = Get16(in, at), count = Get16(in, at + 2);
    if (count == 0) return std::string();
    if (offset + 2 * count > in.size()) return std::nullopt;
    std::u16string s;
    for (std::size_t i = 0; i < count; ++i) {
      std::uint8_t lo = in[offset + 2 * i], hi = in[offset + 2 * i + 1];
      if (password) {  // each byte: nibbles swapped, then XOR 0xA5
        lo = static_cast<std::uint8_t>(lo ^ 0xA5);
        hi = static_cast<std::uint8_t>(hi ^ 0xA5);
        lo = static_cast<std::uint8_t>((lo << 4) | (lo >> 4));
        hi = static_cast<std::uint8_t>((hi << 4) | (hi >> 4));
      }
      s += static_cast<char16_t>(lo | (hi << 8));
    }
    return Utf16ToUtf8(s);
  }

  // The fields of a LOGIN7; nothing (a problem noted) when they lie outside the packet.
  std::optional<Login> ReadLogin7(const std::vector<std::uint8_t>& in) {
    if (in.size() < 94) {
      Unsupported("LOGIN7 of " + std::to_string(in.size()) + " bytes (before TDS 7.2?)");
      return std::nullopt;
    }
    Login login;
    login.connection = id;
    login.encrypted = secure;
    login.tdsVersion = VersionName(Get32(in, 4));
    login.packetSize = Get32(in, 8);
    login.integratedSecurity = (in[25] & 0x80) != 0;
    login.readOnlyIntent = (in[26] & 0x20) != 0;
    const std::uint8_t flags3 = in[27];
    struct {
      std::size_t at;
      std::string* field;
    } texts[] = {{36, &login.host},     {40, &login.user},      {48, &login.app},
                 {52, &login.server},   {60, &login.library},   {64, &login.language},
                 {68, &login.database}, {82, &login.attachFile}};
    for (auto& t : texts) {
      auto v = LoginText(in, t.at);
      if (!v) {
        Unsupported("LOGIN7 field at offset " + std::to_string(t.at) + " lies outside the packet");
        return std::nullopt;
      }
      *t.field = std::move(*v);
    }
    auto password = LoginText(in, 44, true);
    if (!password) {
      Unsupported("LOGIN7 password lies outside the packet");
      return std::nullopt;
    }
    login.password = std::move(*password);
    login.sspiBytes = Get16(in, 80);
    if (flags3 & 0x10) {  // fExtension: ibExtension points at the offset of the FeatureExt block
      const std::size_t at = Get16(in, 56);
      if (at + 4 <= in.size()) {
        for (std::size_t f = Get32(in, at); f < in.size() && in[f] != 0xFF;) {
          login.features.push_back(in[f]);
          if (f + 5 > in.size()) break;
          f += 5 + Get32(in, f + 1);
        }
      }
    }
    return login;
  }

  void NoteLogin(const Login& login) {
    std::string features;
    for (auto f : login.features) features += (features.empty() ? "" : ",") + std::to_string(f);
    ep.Note("login " + std::to_string(id) + " tds=" + login.tdsVersion +
            " user=" + Quote(login.user) + " password=" + Quote(login.password) + " database=" +
            Quote(login.database) + " app=" + Quote(login.app) + " host=" + Quote(login.host) +
            " server=" + Quote(login.server) + " library=" + Quote(login.library) +
            " language=" + Quote(login.language) + " packet=" + std::to_string(login.packetSize) +
            " integrated=" + (login.integratedSecurity ? "yes" : "no") +
            " sspi=" + std::to_string(login.sspiBytes) + " features=" + features + " encrypted=" +
            (login.encrypted ? "yes" : "no") + (login.readOnlyIntent ? " intent=read-only" : ""));
    std::lock_guard lock(ep.mutex_);
    ep.record_.logins.push_back(login);
  }

  // stall-login: no answer, until the client or the idle time-out gives up.
  void StallLogin() {
    ep.Note("answer " + std::to_string(id) + " none (stall-login)");
    std::uint8_t byte;
    const ReadResult r = ReadExact(
        socket, &byte, 1, std::chrono::steady_clock::now() + ep.script_.idleTimeout, ep.stopping_);
    ep.Note("stalled " + std::to_string(id) + " until " +
            (r == ReadResult::Closed ? "the client gave up" : "the endpoint gave up"));
  }

  // The catalogue a login lands in, or nothing once its refusal is sent.
  std::optional<std::string> Authenticate(const Login& login) {
    const Script& s = ep.script_;
    if (login.integratedSecurity) {
      Fail({18452, 14, 1,
            "Login failed. The login is from an untrusted domain and cannot be used with "
            "Integrated authentication."});
      return std::nullopt;
    }
    // The login's account: the user name without regard to case, the password exactly.
    const Script::Account* account = nullptr;
    for (const Script::Account& a : s.logins)
      if (EqualsNoCase(a.user, login.user)) account = &a;
    const ServerError loginFailed{18456, 14, 1, "Login failed for user '" + login.user + "'."};
    if (!s.logins.empty() && (!account || account->password != login.password)) {
      Fail(loginFailed);
      return std::nullopt;
    }
    const std::string wanted = !login.database.empty() ? login.database
                               : account               ? account->catalog
                                                       : "master";
    std::optional<std::string> catalog = ep.engine_->FindCatalog(wanted);
    if (!catalog) {
      Writer w;
      Error(w,
            {4060, 11, 1,
             "Cannot open database \"" + wanted + "\" requested by the login. The login failed."});
      Error(w, loginFailed);
      Done(w, kDoneError);
      ep.Note("answer " + std::to_string(id) + " error 4060 " + Quote(wanted));
      Send(std::move(w.bytes()));
    }
    return catalog;
  }

  // The login's answer: the catalogue, collation and language, LOGINACK, the packet size.
  bool LoginAck() {
    Writer w;
    EnvChange(w, 1, database, "master");
    w.LengthToken(kEnvChange, [](Writer& t) {  // collation: Latin1_General_CI_AS
      t.U8(7);
      t.U8(5);
      t.Bytes(kCollation);
      t.U8(0);
    });
    EnvChange(w, 2, "us_english", "");
    w.LengthToken(kLoginAck, [&](Writer& t) {
      t.U8(1);  // T-SQL
      const std::uint32_t major = version >> 24;
      t.U32BigEndian(major >= 0x70 && major <= 0x74 ? version : 0x74000004);
      t.BVarchar("Microsoft SQL Server");  // the program name SQL Server gives (MS-TDS 2.2.7.14)
      t.Bytes({16, 0, 0x03, 0xE8});
    });
    EnvChange(w, 4, std::to_string(packetSize), std::to_string(packetSize));
    Done(w, kDoneFinal);
    loggedIn = true;
    ep.Note("answer " + std::to_string(id) + " login-ack database=" + Quote(database));
    return Send(std::move(w.bytes()));
  }

  // Answers a LOGIN7. False: the connection ends.
  bool Login7(const std::vector<std::uint8_t>& in) {
    const std::optional<Login> login = ReadLogin7(in);
    if (!login) return false;
    if (crypt == Crypt::LoginOnly && secure) {  // the rest of the session goes in the clear
      secure = false;
      tls.reset();
    }
    version = Get32(in, 4);
    NoteLogin(*login);
    if (ep.script_.stallLogin) {
      StallLogin();
      return false;
    }
    const std::optional<std::string> catalog = Authenticate(*login);
    if (!catalog) return false;
    if (login->packetSize >= 512 && login->packetSize <= 32767) packetSize = login->packetSize;
    database = *catalog;
    return LoginAck();
  }

  // The text of a SQL batch, noted in the record; nothing when it has no valid headers.
  std::optional<std::string> BatchText(const std::vector<std::uint8_t>& in) {
    std::size_t at = 0;
    if (Tds72()) {  // ALL_HEADERS
      if (in.size() < 4 || Get32(in, 0) > in.size() || Get32(in, 0) < 4) return std::nullopt;
      at = Get32(in, 0);
    }
    Batch batch;
    batch.connection = id;
    for (std::size_t i = at; i + 1 < in.size(); i += 2)
      batch.text += static_cast<char16_t>(in[i] | (in[i + 1] << 8));
    batch.utf8 = Utf16ToUtf8(batch.text);
    batch.catalog = database;
    std::string text = batch.utf8;
    {
      std::lock_guard lock(ep.mutex_);
      ep.record_.batches.push_back(std::move(batch));
    }
    ep.Note("batch " + std::to_string(id) + " " + Quote(text) + " catalog=" + Quote(database));
    return text;
  }

  // The line of the batch where each statement starts (a server's errors name it).
  static std::vector<std::uint32_t> StartLines(const std::string& text,
                                               const std::vector<std::string>& statements) {
    std::vector<std::uint32_t> lines;
    std::size_t from = 0;
    for (const std::string& statement : statements) {
      const std::size_t at = std::min(text.find(statement, from), text.size());
      lines.push_back(static_cast<std::uint32_t>(
          1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n')));
      from = at;
    }
    return lines;
  }

  void NoteError(const ServerError& e) {
    ep.Note("answer " + std::to_string(id) + " error " + std::to_string(e.number) + " " +
            Quote(e.text));
  }

  void NoteProblem(const std::string& what) {
    {
      std::lock_guard lock(ep.mutex_);
      ep.record_.problems.push_back(what);
    }
    ep.Note("problem " + std::to_string(id) + " " + Quote(what));
  }

  // What became of one statement of a batch.
  enum class Step { Next, EndBatch, Stall, Drop };

  // A statement a script rule matches: its scripted failure, drop or stall.
  Step Scripted(Writer& w, const Script::Rule& rule, std::uint32_t line) {
    switch (rule.action) {
      case Script::Action::Drop:
        ep.Note("answer " + std::to_string(id) + " dropped");
        return Step::Drop;
      case Script::Action::Stall:
        ep.Note("answer " + std::to_string(id) + " none (stall)");
        return Step::Stall;
      case Script::Action::Fail:
        break;
    }
    Error(w, rule.error, line);
    Done(w, kDoneError);
    NoteError(rule.error);
    return Step::EndBatch;
  }

  // The tokens of a statement the engine ran: its error, its catalogue change, its rows.
  Step Answer(Writer& w, const Outcome& o, std::uint32_t line, bool last) {
    const auto done = [&](std::uint16_t status, std::uint64_t rows, bool final) {
      Done(w, static_cast<std::uint16_t>(status | (final ? 0 : kDoneMore)), rows);
    };
    if (!o.unsupported.empty()) {
      NoteProblem(o.unsupported);
      Error(w, {50000, 16, 1, "tds_endpoint: " + o.unsupported}, line);
      done(kDoneError, 0, true);
      return Step::EndBatch;
    }
    if (o.error) {
      Error(w, *o.error, line);
      done(kDoneError, 0, last || o.endsBatch);
      NoteError(*o.error);
      return o.endsBatch ? Step::EndBatch : Step::Next;
    }
    if (o.changed) {
      bool first = false;
      {
        std::lock_guard lock(ep.mutex_);
        first = ep.record_.changedCatalogs.insert(database).second;
      }
      if (first) ep.Note("changed " + Quote(database));
    }
    if (o.catalog) {
      EnvChange(w, 1, *o.catalog, database);
      database = *o.catalog;
      ep.Note("answer " + std::to_string(id) + " database=" + Quote(database));
    }
    if (o.nocount) nocount = *o.nocount;
    if (o.columns) {
      Columns(w, *o.columns);
      for (const auto& row : o.data) Row(w, *o.columns, row);
      ep.Note("answer " + std::to_string(id) + " columns " + std::to_string(o.columns->size()) +
              " rows=" + std::to_string(o.rows));
    } else if (o.counted) {
      ep.Note("answer " + std::to_string(id) + " done rows=" + std::to_string(o.rows));
    } else if (!o.catalog) {
      ep.Note("answer " + std::to_string(id) + " done");
    }
    // Under SET NOCOUNT ON a server sends no row counts.
    done(o.counted && !nocount ? kDoneCount : kDoneFinal, nocount ? 0 : o.rows, last);
    return Step::Next;
  }

  // An attention: the response it cuts short is ended first (a message of its own), then the
  // acknowledgement, a DONE with the attention flag, follows in a message of its own.
  bool Attention() {
    ep.Note("attention " + std::to_string(id));
    if (stalled) {
      stalled = false;
      Writer end;
      Done(end, kDoneFinal);
      if (!Send(std::move(end.bytes()))) return false;
    }
    Writer w;
    Done(w, kDoneAttention);
    return Send(std::move(w.bytes()));
  }

  // Answers one batch. False: the connection ends.
  bool SqlBatch(const std::vector<std::uint8_t>& in) {
    const std::optional<std::string> text = BatchText(in);
    if (!text) return Unsupported("SQL batch without a valid ALL_HEADERS block");
    if (!loggedIn) {
      Unsupported("SQL batch before login");
      return false;
    }
    const std::vector<std::string> statements = SplitBatch(*text);
    const std::vector<std::uint32_t> lines = StartLines(*text, statements);
    Writer w;
    if (statements.empty()) Done(w, kDoneFinal);
    // A batch that does not compile, or holds T-SQL the engine does not run, runs none of
    // its statements.
    for (std::size_t i = 0; i < statements.size(); ++i) {
      if (const auto o = ep.engine_->CompileCheck(database, statements[i])) {
        if (!o->unsupported.empty()) return Unsupported(o->unsupported);
        Error(w, *o->error, lines[i]);
        Done(w, kDoneError);
        NoteError(*o->error);
        return Send(std::move(w.bytes()));
      }
    }
    for (std::size_t i = 0; i < statements.size(); ++i) {
      const std::string normal = NormalStatement(statements[i]);
      const auto rule = std::find_if(ep.script_.rules.begin(), ep.script_.rules.end(),
                                     [&](const Script::Rule& r) { return r.statement == normal; });
      Step step;
      if (rule != ep.script_.rules.end()) {
        step = Scripted(w, *rule, lines[i]);
      } else {
        const Outcome o = ep.engine_->Run(database, statements[i], context);
        context.rowCount = o.counted ? o.rows : 0;
        if (o.identity) context.identity = o.identity;
        step = Answer(w, o, lines[i], i + 1 == statements.size());
      }
      if (step == Step::Drop) return false;
      if (step == Step::Stall) {
        stalled = true;
        return true;
      }
      if (step == Step::EndBatch) break;
    }
    return Send(std::move(w.bytes()));
  }

  // COLMETADATA for a result's columns.
  void Columns(Writer& w, const std::vector<ColumnInfo>& columns) {
    w.U8(kColMetadata);
    w.U16(static_cast<std::uint16_t>(columns.size()));
    for (const ColumnInfo& c : columns) {
      if (Tds72())
        w.U32(0);
      else
        w.U16(0);
      std::uint16_t flags = c.nullable ? 0x0001 : 0x0000;
      flags |= c.identity ? 0x0010 : 0x0008;  // identity, or updatable
      w.U16(flags);
      switch (c.kind) {
        case ColumnInfo::Kind::Integer:
          w.U8(0x26);  // INTN
          w.U8(static_cast<std::uint8_t>(c.size));
          break;
        case ColumnInfo::Kind::Bit:
          w.U8(0x68);  // BITN
          w.U8(1);
          break;
        case ColumnInfo::Kind::Float:
          w.U8(0x6D);  // FLTN
          w.U8(8);
          break;
        case ColumnInfo::Kind::Money:
          w.U8(0x6E);  // MONEYN
          w.U8(8);
          break;
        case ColumnInfo::Kind::Decimal:
          w.U8(0x6A);  // DECIMALN
          w.U8(DecimalBytes(c.size));
          w.U8(static_cast<std::uint8_t>(c.size));
          w.U8(static_cast<std::uint8_t>(c.scale));
          break;
        case ColumnInfo::Kind::DateTime:
          w.U8(0x6F);  // DATETIMEN
          w.U8(8);
          break;
        case ColumnInfo::Kind::VarChar:
          w.U8(0xA7);  // BIGVARCHAR
          w.U16(static_cast<std::uint16_t>(c.size > 0 && c.size <= 8000 ? c.size : 8000));
          w.Bytes(kCollation);
          break;
        case ColumnInfo::Kind::Text:
          w.U8(0xE7);  // NVARCHAR
          w.U16(static_cast<std::uint16_t>(c.size > 0 && c.size <= 4000 ? 2 * c.size : 8000));
          w.Bytes(kCollation);
          break;
      }
      w.BVarchar(c.name);
    }
  }

  void Row(Writer& w, const std::vector<ColumnInfo>& columns, const std::vector<Value>& row) {
    w.U8(kRow);
    for (std::size_t k = 0; k < columns.size(); ++k) {
      const ColumnInfo& c = columns[k];
      const Value& v = row[k];
      const bool text = c.kind == ColumnInfo::Kind::Text || c.kind == ColumnInfo::Kind::VarChar;
      if (v.null) {
        if (text)
          w.U16(0xFFFF);
        else
          w.U8(0);
        continue;
      }
      switch (c.kind) {
        case ColumnInfo::Kind::Integer:
        case ColumnInfo::Kind::Bit: {
          const auto n = v.isReal ? static_cast<std::int64_t>(v.real) : v.integer;
          const int size = c.kind == ColumnInfo::Kind::Bit ? 1 : c.size;
          w.U8(static_cast<std::uint8_t>(size));
          for (int b = 0; b < size; ++b) w.U8(static_cast<std::uint8_t>(n >> (8 * b)));
          break;
        }
        case ColumnInfo::Kind::Float: {
          const double d = v.isReal ? v.real : static_cast<double>(v.integer);
          std::uint64_t bits;
          std::memcpy(&bits, &d, sizeof bits);
          w.U8(8);
          w.U64(bits);
          break;
        }
        case ColumnInfo::Kind::Money: {
          // 10,000ths, its high 32 bits first
          const auto m = static_cast<std::int64_t>(std::llround(Number(v) * 10000));
          w.U8(8);
          w.U32(static_cast<std::uint32_t>(static_cast<std::uint64_t>(m) >> 32));
          w.U32(static_cast<std::uint32_t>(m));
          break;
        }
        case ColumnInfo::Kind::Decimal: {
          const double scaled = std::round(Number(v) * std::pow(10.0, c.scale));
          const std::uint8_t size = DecimalBytes(c.size);
          w.U8(size);
          w.U8(scaled < 0 ? 0 : 1);  // the sign
          auto magnitude = static_cast<std::uint64_t>(std::fabs(scaled));
          for (int b = 1; b < size; ++b, magnitude = b <= 8 ? magnitude >> 8 : 0)
            w.U8(static_cast<std::uint8_t>(magnitude));
          break;
        }
        case ColumnInfo::Kind::DateTime: {
          const std::optional<std::pair<std::int32_t, std::uint32_t>> t =
              DateTime(v.isText ? v.text : "");
          if (!t) {  // not a date this endpoint reads: as a null
            w.U8(0);
            break;
          }
          w.U8(8);
          w.U32(static_cast<std::uint32_t>(t->first));
          w.U32(t->second);
          break;
        }
        case ColumnInfo::Kind::VarChar: {
          const std::string bytes = Latin1(v.isText ? v.text : std::to_string(v.integer));
          const std::size_t limit = c.size > 0 && c.size <= 8000 ? c.size : 8000;
          const std::string cut = bytes.substr(0, limit);
          w.U16(static_cast<std::uint16_t>(cut.size()));
          for (char ch : cut) w.U8(static_cast<std::uint8_t>(ch));
          break;
        }
        case ColumnInfo::Kind::Text: {
          const std::u16string u = Utf8ToUtf16(v.isText   ? v.text
                                               : v.isReal ? std::to_string(v.real)
                                                          : std::to_string(v.integer));
          const std::size_t limit = c.size > 0 && c.size <= 4000 ? c.size : 4000;
          const std::u16string cut = u.substr(0, limit);
          w.U16(static_cast<std::uint16_t>(2 * cut.size()));
          w.Ucs2(cut);
          break;
        }
      }
    }
  }

  void Run() {
    for (;;) {
      std::uint8_t type = 0;
      std::string why, refusal;
      std::optional<std::vector<std::uint8_t>> in = ReadMessage(type, why, refusal);
      if (!in && !refusal.empty()) {
        ep.Note("refused " + std::to_string(id) + " " + Quote(refusal));
        ep.Note("disconnect " + std::to_string(id) + " by endpoint");
        return;
      }
      if (!in) {
        ep.Note("disconnect " + std::to_string(id) + " " + why);
        return;
      }
      {
        std::lock_guard lock(ep.mutex_);
        ++ep.record_.roundTrips;
      }
      ep.Note("request " + std::to_string(id));  // a round trip: the client waits for the answer
      if (ep.script_.delay.count() > 0) std::this_thread::sleep_for(ep.script_.delay);
      bool goOn = true;
      switch (type) {
        case kPrelogin:
          goOn = Prelogin(*in);
          break;
        case kLogin7:
          goOn = Login7(*in);
          break;
        case kSqlBatch:
          goOn = SqlBatch(*in);
          break;
        case kAttention:
          goOn = Attention();
          break;
        case kTransactionManager: {
          const unsigned request = in->size() >= 4 && Tds72() ? Get16(*in, Get32(*in, 0)) : 0;
          ep.Note("transaction " + std::to_string(id) + " request=" + std::to_string(request));
          if (request == 7 || request == 8) {  // commit / rollback with nothing open
            Writer w;
            Done(w, kDoneFinal);
            goOn = Send(std::move(w.bytes()));
          } else {
            goOn = Unsupported("transaction manager request " + std::to_string(request));
          }
          break;
        }
        case kRpc:
          goOn = Unsupported("RPC requests (prepared statements, procedures)");
          break;
        case kBulk:
          goOn = Unsupported("bulk load");
          break;
        case kSspi:
          Unsupported("SSPI (integrated) authentication");
          goOn = false;
          break;
        default:
          Unsupported("packet type " + std::to_string(type));
          goOn = false;
      }
      if (!goOn) {
        ep.Note("disconnect " + std::to_string(id) + " by endpoint");
        return;
      }
    }
  }
};

// ---- the endpoint ---------------------------------------------------------------------------

Endpoint::Endpoint(Script script, std::uint16_t port,
                   std::optional<std::filesystem::path> recordFile)
    : script_(std::move(script)), engine_(std::make_shared<Engine>()) {
#ifdef _WIN32
  static WinsockUser winsock;
#endif
  engine_->SetServerName(script_.serverName);
  for (const Script::Catalog& c : script_.catalogs) {
    engine_->AddCatalog(c.name, c.created);
    const std::string name = *engine_->FindCatalog(c.name);
    for (const Script::Content& item : c.content) {
      switch (item.kind) {
        case Script::Content::Kind::Table: {
          const std::string table = engine_->DeclareTable(name, item.text);
          for (std::uint64_t i = 0; i < item.rows; ++i)
            engine_->Setup(name, "INSERT INTO [" + table + "] DEFAULT VALUES");
          break;
        }
        case Script::Content::Kind::Sql:
          engine_->Setup(name, item.text);
          break;
      }
    }
  }
  if (recordFile) {
    recordFile_.open(*recordFile, std::ios::trunc);
    if (!recordFile_)
      throw std::runtime_error("cannot write the record file " + recordFile->string());
  }
  const SocketHandle listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  if (::inet_pton(AF_INET, script_.address.c_str(), &addr.sin_addr) != 1) {
    CloseSocket(listener);
    throw std::runtime_error("not an address to listen on: " + script_.address);
  }
  addr.sin_port = htons(port);
  socklen_t len = sizeof addr;
  // On Linux a port is taken up again only when every socket that held it said so, the
  // connections of an endpoint restarted on its port included.
#ifdef _WIN32
  if (port != 0) {
#else
  {
#endif
    int yes = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes),
                 sizeof yes);
  }
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::listen(listener, 16) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    const std::string why = LastSocketError();
    CloseSocket(listener);
    throw std::runtime_error("cannot listen on " + script_.address + ":" + std::to_string(port) +
                             ": " + why);
  }
  listener_ = static_cast<std::intptr_t>(listener);
  port_ = ntohs(addr.sin_port);

  if (!script_.instance.empty()) {
    const SocketHandle udp = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in browser{};
    browser.sin_family = AF_INET;
    browser.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    browser.sin_port = htons(1434);
    const auto giveUp = std::chrono::steady_clock::now() + script_.browserWait;
    int bound;
    while ((bound = ::bind(udp, reinterpret_cast<sockaddr*>(&browser), sizeof browser)) != 0 &&
           std::chrono::steady_clock::now() < giveUp)
      std::this_thread::sleep_for(kSlice);
    if (bound != 0) {
      const std::string why = LastSocketError();
      CloseSocket(udp);
      CloseSocket(listener);
      throw std::runtime_error("cannot answer SQL Browser look-ups: UDP 127.0.0.1:1434 is taken (" +
                               why + "); another endpoint or a real SQL Browser is running");
    }
    browser_ = static_cast<std::intptr_t>(udp);
  }
  Note("listen " + script_.address + ":" + std::to_string(port_) +
       (script_.instance.empty() ? "" : " instance=" + Quote(script_.instance)));
  acceptor_ = std::thread([this] { AcceptLoop(); });
  if (browser_ != -1) browserThread_ = std::thread([this] { BrowserLoop(); });
}

Endpoint::~Endpoint() {
  stopping_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  if (browserThread_.joinable()) browserThread_.join();
  for (std::thread& t : sessions_) t.join();
  CloseSocket(AsSocket(listener_));
  if (browser_ != -1) CloseSocket(AsSocket(browser_));
}

std::vector<std::vector<std::string>> Endpoint::Query(const std::string& catalog,
                                                      const std::string& sqliteQuery) {
  return engine_->Query(catalog, sqliteQuery);
}

std::string Endpoint::CertificatePem() const {
  return TlsServer::CertificatePem();
}

Record Endpoint::Snapshot() const {
  std::lock_guard lock(mutex_);
  return record_;
}

bool Endpoint::WaitForLine(std::string_view line, std::chrono::milliseconds limit) const {
  const auto giveUp = std::chrono::steady_clock::now() + limit;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (std::find(record_.lines.begin(), record_.lines.end(), line) != record_.lines.end())
        return true;
    }
    if (std::chrono::steady_clock::now() >= giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void Endpoint::Note(std::string line) {
  std::lock_guard lock(mutex_);
  if (recordFile_.is_open()) recordFile_ << line << std::endl;
  record_.lines.push_back(std::move(line));
}

void Endpoint::AcceptLoop() {
  int next = 0;
  while (WaitReadable(AsSocket(listener_), std::chrono::steady_clock::time_point::max(),
                      stopping_) == ReadResult::Ok) {
    const SocketHandle s = ::accept(AsSocket(listener_), nullptr, nullptr);
    if (s == static_cast<SocketHandle>(-1)) continue;
    const int id = ++next;
    {
      std::lock_guard lock(mutex_);
      record_.connections = id;
    }
    Note("connect " + std::to_string(id));
    sessions_.emplace_back([this, id, s] { Serve(id, static_cast<std::intptr_t>(s)); });
  }
}

void Endpoint::Serve(int id, std::intptr_t socket) {
  Session session(*this, id, AsSocket(socket));
  session.Run();
  CloseSocket(AsSocket(socket));
}

void Endpoint::BrowserLoop() {
  const SocketHandle udp = AsSocket(browser_);
  while (WaitReadable(udp, std::chrono::steady_clock::time_point::max(), stopping_) ==
         ReadResult::Ok) {
    char buffer[1100];
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    const auto n =
        ::recvfrom(udp, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n <= 0) continue;
    const auto kind = static_cast<unsigned char>(buffer[0]);
    std::string name(buffer + 1, static_cast<std::size_t>(n) - 1);
    name = name.substr(0, name.find('\0'));
    Note("browser request=" + std::to_string(kind) + " instance=" + Quote(name));
    // CLNT_BCAST_EX (2), CLNT_UCAST_EX (3): every instance; CLNT_UCAST_INST (4): that one.
    if (!(kind == 2 || kind == 3 || (kind == 4 && EqualsNoCase(name, script_.instance)))) continue;
    const std::string data = "ServerName;" + script_.serverName + ";InstanceName;" +
                             script_.instance + ";IsClustered;No;Version;16.0.1000.6;tcp;" +
                             std::to_string(port_) + ";;";
    std::string reply = {'\x05', static_cast<char>(data.size() & 0xFF),
                         static_cast<char>(data.size() >> 8)};
    reply += data;
    ::sendto(udp, reply.data(), static_cast<int>(reply.size()), 0,
             reinterpret_cast<sockaddr*>(&from), fromLength);
    Note("browser answer port=" + std::to_string(port_));
  }
}

}  // namespace dravolin::testing::tds
