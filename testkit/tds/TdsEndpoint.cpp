#include "tds/TdsEndpoint.h"

#include "tds/TdsTls.h"
#include "tds/TdsTokens.h"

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

// ---- TDS messages ---------------------------------------------------------------------------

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

std::string Hex(std::uint64_t v) {
  std::ostringstream s;
  s << "0x" << std::hex << v;
  return s.str();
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
  TdsVersion version;  // as LOGIN7 named it
  bool loggedIn = false;
  std::string database = "master";
  // Encryption as PRELOGIN agreed it: none, the login alone, or the whole session. `tls` is
  // there from the agreement on; `secure` once its handshake is complete.
  Crypt crypt = Crypt::None;
  std::unique_ptr<TlsServer> tls;
  bool secure = false;
  bool preloginSeen = false;
  Context context;       // the connection's settings, what its statements read
  bool stalled = false;  // a statement was left unanswered (a stall rule, an attention)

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

  // Whether the client has sent something (an attention) while a statement waits.
  bool ClientSpoke() {
    if (ep.stopping_) return true;
    if (secure && tls->Pending()) return true;
    pollfd p{};
    p.fd = socket;
    p.events = POLLIN;
    return PollSockets(&p, 1, 0) > 0;
  }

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

  void Done(Writer& w, std::uint16_t status, std::uint64_t rows = 0, Token token = kDone) {
    WriteDone(w, version, status, rows, token);
  }

  void Error(Writer& w, const ServerError& e, std::uint32_t line = 1) {
    WriteMessage(w, version, kErrorToken, e, ep.script_.serverName, line);
  }

  void Info(Writer& w, const ServerError& e, std::uint32_t line = 1) {
    WriteMessage(w, version, kInfoToken, e, ep.script_.serverName, line);
  }

  // ENVCHANGE and INFO 5701, as a server tells a new catalogue (at login state 2, for USE 1).
  void DatabaseChange(Writer& w, const std::string& now, const std::string& before,
                      std::uint8_t state) {
    WriteEnvChange(w, kEnvDatabase, now, before);
    Info(w, {5701, 0, state, "Changed database context to '" + now + "'."});
  }

  // ENVCHANGE and INFO 5703: the session's language.
  void LanguageChange(Writer& w, const std::string& now, const std::string& before) {
    WriteEnvChange(w, kEnvLanguage, now, before);
    Info(w, {5703, 0, 1, "Changed language setting to " + now + "."});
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
    // The fixed part up to ibAtchDBFile (TDS 7.0 and 7.1); 7.2 adds ibChangePassword and
    // cbSSPILong.
    if (in.size() < 86) {
      Unsupported("LOGIN7 of " + std::to_string(in.size()) + " bytes");
      return std::nullopt;
    }
    Login login;
    login.connection = id;
    login.encrypted = secure;
    login.tdsVersion = VersionName(Get32(in, 4));
    login.packetSize = Get32(in, 8);
    login.odbc = (in[25] & 0x02) != 0;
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
    if ((flags3 & 0x10) && in.size() >= 94) {  // fExtension: ibExtension points at the offset
                                               // of the FeatureExt block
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
            " sspi=" + std::to_string(login.sspiBytes) + " features=" + features + " odbc=" +
            (login.odbc ? "yes" : "no") + " encrypted=" + (login.encrypted ? "yes" : "no") +
            (login.readOnlyIntent ? " intent=read-only" : ""));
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

  // A refused login: its errors, then "Login failed", and the connection ends.
  void RefuseLogin(std::vector<ServerError> errors, const std::string& why) {
    Writer w;
    for (const ServerError& e : errors) Error(w, e);
    Done(w, kDoneError);
    ep.Note("answer " + std::to_string(id) + " error " + std::to_string(errors.front().number) +
            " " + Quote(why));
    Send(std::move(w.bytes()));
  }

  // The catalogue and language a login lands in, or nothing once its refusal is sent.
  std::optional<std::pair<std::string, Engine::Language>> Authenticate(const Login& login) {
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
      RefuseLogin(
          {{4060, 11, 1,
            "Cannot open database \"" + wanted + "\" requested by the login. The login failed."},
           loginFailed},
          wanted);
      return std::nullopt;
    }
    // The language LOGIN7 names, or the login's default (us_english).
    const std::string named = login.language.empty() ? "us_english" : login.language;
    std::optional<Engine::Language> language = Engine::FindLanguage(named);
    if (!language) {
      RefuseLogin({{4019, 16, 1,
                    "Language requested in login '" + named +
                        "' is not an official language name on this SQL Server. Login fails."},
                   loginFailed},
                  named);
      return std::nullopt;
    }
    return std::make_pair(*catalog, *language);
  }

  // The login's answer, in a server's order: the catalogue, the collation and the language
  // with their messages, LOGINACK, the packet size.
  bool LoginAck() {
    Writer w;
    DatabaseChange(w, database, "master", 2);
    if (version.Collations()) {
      w.LengthToken(kEnvChange, [](Writer& t) {  // collation: Latin1_General_CI_AS
        t.U8(kEnvCollation);
        t.U8(5);
        t.Bytes(Collation());
        t.U8(0);
      });
    } else {  // TDS 7.0 has no collations: the character set and the Unicode sort order
      WriteEnvChange(w, kEnvCharset, "iso_1", "");
      WriteEnvChange(w, kEnvUnicodeLocale, "1033", "");
      WriteEnvChange(w, kEnvUnicodeComparison, "196609", "");
    }
    LanguageChange(w, context.language, "");
    w.LengthToken(kLoginAck, [&](Writer& t) {
      t.U8(1);  // T-SQL
      t.U32BigEndian(version.LoginAck());
      const std::u16string name = u"Microsoft SQL Server";
      t.U8(static_cast<std::uint8_t>(name.size() + 2));  // as a server sends it: two NULs after
      t.Ucs2(name);
      t.U16(0);
      t.U16(0);
      t.Bytes({16, 0, 0x03, 0xE8});  // 16.0.1000
    });
    WriteEnvChange(w, kEnvPacketSize, std::to_string(packetSize), std::to_string(packetSize));
    Done(w, kDoneFinal);
    loggedIn = true;
    ep.Note("answer " + std::to_string(id) + " login-ack database=" + Quote(database) +
            " language=" + Quote(context.language) + " version=" + Hex(version.LoginAck()));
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
    version = TdsVersion(Get32(in, 4));
    NoteLogin(*login);
    if (ep.script_.stallLogin) {
      StallLogin();
      return false;
    }
    const auto landing = Authenticate(*login);
    if (!landing) return false;
    if (login->packetSize >= 512 && login->packetSize <= 32767) packetSize = login->packetSize;
    database = landing->first;
    context.language = landing->second.name;
    context.dateFormat = landing->second.dateFormat;
    // An ODBC client's login sets TEXTSIZE to its largest (MS-TDS 2.2.6.4, fODBC); others keep
    // the server's default of 4 KB.
    context.textSize = login->odbc ? -1 : 4096;
    return LoginAck();
  }

  // Where a request's ALL_HEADERS end (TDS 7.2 on; 0 before), with the transaction descriptor
  // they carry; nothing when they are not valid.
  std::optional<std::size_t> AllHeaders(const std::vector<std::uint8_t>& in,
                                        std::uint64_t& descriptor) {
    descriptor = 0;
    if (!version.Tds72()) return 0;
    if (in.size() < 4 || Get32(in, 0) > in.size() || Get32(in, 0) < 4) return std::nullopt;
    const std::size_t end = Get32(in, 0);
    for (std::size_t at = 4; at + 6 <= end;) {
      const std::size_t length = Get32(in, at);
      if (length < 6 || at + length > end) return std::nullopt;
      if (Get16(in, at + 4) == 2 && length >= 18) {  // the transaction descriptor header
        descriptor = static_cast<std::uint64_t>(Get32(in, at + 6)) |
                     (static_cast<std::uint64_t>(Get32(in, at + 10)) << 32);
      }
      at += length;
    }
    return end;
  }

  // A request's transaction descriptor must be the open transaction's (or none): a server
  // refuses it otherwise, unread. Noted in the record.
  bool DescriptorAccepted(std::uint64_t descriptor) {
    const std::uint64_t open = ep.engine_->TransactionDescriptor(context.spid);
    if (descriptor != 0) ep.Note("descriptor " + std::to_string(id) + " " + Hex(descriptor));
    if (descriptor == 0 || descriptor == open) return true;
    const ServerError e{3989, 16, 1,
                        "New request is not allowed to start because it should come with valid "
                        "transaction descriptor."};
    Fail(e);
    return false;
  }

  // The text of a SQL batch, noted in the record; nothing when it has no valid headers.
  std::optional<std::string> BatchText(const std::vector<std::uint8_t>& in, std::size_t at) {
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

  // What became of the statements of a batch (or of a procedure's).
  enum class Step { Next, EndBatch, Stall, Drop, Fatal };
  struct Ran {
    Step step = Step::Next;
    bool error = false;  // a statement failed
  };

  // A statement a script rule matches: its scripted failure, drop or stall. A failure of
  // severity 20 or more is fatal: a server ends the session after it.
  Step Scripted(Writer& w, const Script::Rule& rule, std::uint32_t line, Token done) {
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
    NoteError(rule.error);
    if (rule.error.severity >= 20) {  // DONE_SRVERROR: the results are to be discarded
      Done(w, kDoneError | kDoneServerError, 0, done);
      return Step::Fatal;
    }
    Done(w, kDoneError, 0, done);
    return Step::EndBatch;
  }

  void NoteTransitions(const std::vector<Transition>& transitions) {
    for (const Transition& t : transitions)
      ep.Note("transaction " + std::to_string(id) +
              (t.kind == Transition::Kind::Began       ? " began"
               : t.kind == Transition::Kind::Committed ? " committed"
                                                       : " rolled-back") +
              " descriptor=" + Hex(t.descriptor));
  }

  // ENVCHANGE for each transaction that began (`began`) or ended (!`began`), as TDS 7.2 on
  // tells them.
  void Transitions(Writer& w, const std::vector<Transition>& transitions, bool began) {
    for (const Transition& t : transitions) {
      if ((t.kind == Transition::Kind::Began) != began || !version.Tds72()) continue;
      if (t.kind == Transition::Kind::Began)
        WriteTransactionChange(w, kEnvBeginTransaction, t.descriptor, 0);
      else
        WriteTransactionChange(
            w,
            t.kind == Transition::Kind::Committed ? kEnvCommitTransaction : kEnvRollbackTransaction,
            0, t.descriptor);
    }
  }

  // The tokens of a statement the engine ran: its error, its catalogue, language and
  // transaction changes, its rows. In a procedure (`done` DONEINPROC) every DONE has more after
  // it.
  Step Answer(Writer& w, const Outcome& o, std::uint32_t line, bool last, Token done) {
    const bool final = last && done == kDone;
    const auto finish = [&](std::uint16_t status, std::uint64_t rows, bool isFinal) {
      Done(w, static_cast<std::uint16_t>(status | (isFinal ? 0 : kDoneMore)), rows, done);
    };
    if (!o.unsupported.empty()) {
      NoteProblem(o.unsupported);
      Error(w, {50000, 16, 1, "tds_endpoint: " + o.unsupported}, line);
      finish(kDoneError, 0, done == kDone);
      return Step::EndBatch;
    }
    NoteTransitions(o.transitions);
    Transitions(w, o.transitions, true);
    if (o.error) {
      Error(w, *o.error, line);
      Transitions(w, o.transitions, false);
      finish(kDoneError, 0, (final || o.endsBatch) && done == kDone);
      NoteError(*o.error);
      return o.endsBatch ? Step::EndBatch : Step::Next;
    }
    Transitions(w, o.transitions, false);
    if (o.changed) {
      bool first = false;
      {
        std::lock_guard lock(ep.mutex_);
        first = ep.record_.changedCatalogs.insert(database).second;
      }
      if (first) ep.Note("changed " + Quote(database));
    }
    if (o.catalog) {
      DatabaseChange(w, *o.catalog, database, 1);
      database = *o.catalog;
      ep.Note("answer " + std::to_string(id) + " database=" + Quote(database));
    }
    if (o.language) {
      LanguageChange(w, *o.language, languageBefore);
      ep.Note("answer " + std::to_string(id) + " language=" + Quote(*o.language));
    }
    if (o.columns) {
      WriteColumns(w, version, *o.columns);
      for (const auto& row : o.data) WriteRow(w, version, *o.columns, row);
      ep.Note("answer " + std::to_string(id) + " columns " + std::to_string(o.columns->size()) +
              " rows=" + std::to_string(o.rows));
    } else if (o.counted) {
      ep.Note("answer " + std::to_string(id) + " done rows=" + std::to_string(o.rows));
    } else if (!o.catalog && !o.language) {
      ep.Note("answer " + std::to_string(id) + " done");
    }
    // Under SET NOCOUNT ON a server sends no row counts.
    const bool counted = o.counted && !context.nocount;
    finish(counted ? kDoneCount : kDoneFinal, counted ? o.rows : 0, final);
    return Step::Next;
  }

  // Runs the statements of a batch (or a procedure's), their tokens into `w`: none when the
  // batch does not compile or holds T-SQL the engine does not run.
  Ran RunStatements(Writer& w, const std::string& text, Token done) {
    const std::vector<std::string> statements = SplitBatch(text);
    const std::vector<std::uint32_t> lines = StartLines(text, statements);
    Ran ran;
    if (statements.empty()) {
      if (done == kDone) Done(w, kDoneFinal);
      return ran;
    }
    for (std::size_t i = 0; i < statements.size(); ++i) {
      if (const auto o = ep.engine_->CompileCheck(database, statements[i], context)) {
        if (!o->unsupported.empty()) {
          NoteProblem(o->unsupported);
          Error(w, {50000, 16, 1, "tds_endpoint: " + o->unsupported}, lines[i]);
        } else {
          Error(w, *o->error, lines[i]);
          NoteError(*o->error);
        }
        Done(w, done == kDone ? kDoneError : kDoneError | kDoneMore, 0, done);
        ran.error = true;
        ran.step = Step::EndBatch;
        return ran;
      }
    }
    for (std::size_t i = 0; i < statements.size(); ++i) {
      const bool last = i + 1 == statements.size();
      const std::string normal = NormalStatement(statements[i]);
      const auto rule = std::find_if(ep.script_.rules.begin(), ep.script_.rules.end(),
                                     [&](const Script::Rule& r) { return r.statement == normal; });
      Step step;
      if (rule != ep.script_.rules.end()) {
        step = Scripted(w, *rule, lines[i], done);
        if (rule->action == Script::Action::Fail) ran.error = true;
      } else {
        languageBefore = context.language;
        waitNoted = false;
        const Outcome o = ep.engine_->Run(database, statements[i], context);
        if (o.interrupted) {
          ep.Note("answer " + std::to_string(id) + " none (an attention came while it waited)");
          step = Step::Stall;
        } else if (o.call) {
          step = Call(w, *o.call, lines[i], last && done == kDone);
          ran.error = ran.error || lastCallFailed;
        } else {
          context.rowCount = o.counted ? o.rows : 0;
          if (o.identity) context.identity = o.identity;
          if (o.error || !o.unsupported.empty()) ran.error = true;
          step = Answer(w, o, lines[i], last, done);
        }
      }
      if (step != Step::Next) {
        ran.step = step;
        return ran;
      }
    }
    return ran;
  }

  // A procedure call, from an RPC request or an EXEC: its tokens, RETURNSTATUS when it ran
  // without an error, and DONEPROC (`final` when nothing follows it).
  Step Call(Writer& w, const tds::Call& call, std::uint32_t line, bool final) {
    lastCallFailed = true;
    const std::uint16_t more = final ? 0 : kDoneMore;
    ep.Note("call " + std::to_string(id) + " " + Quote(call.procedure) +
            " arguments=" + std::to_string(call.arguments.size()));
    const bool executeSql = EqualsNoCase(call.procedure, "sp_executesql");
    if (!executeSql) {
      const std::string lower = Lower(call.procedure);
      if (lower.rfind("sp_", 0) == 0 || lower.rfind("xp_", 0) == 0) {
        NoteProblem("the system procedure " + call.procedure);
        Error(w, {50000, 16, 1, "tds_endpoint: the system procedure " + call.procedure}, line);
        Done(w, kDoneError, 0, kDoneProc);
        return Step::EndBatch;
      }
      const ServerError e{2812, 16, 62,
                          "Could not find stored procedure '" + call.procedure + "'."};
      Error(w, e, line);
      NoteError(e);
      Done(w, static_cast<std::uint16_t>(kDoneError | more), 0, kDoneProc);
      return Step::Next;
    }
    auto read = Engine::ExecuteSqlArguments(call.arguments);
    if (const auto* e = std::get_if<ServerError>(&read)) {
      Error(w, *e, line);
      NoteError(*e);
      Done(w, static_cast<std::uint16_t>(kDoneError | more), 0, kDoneProc);
      return Step::Next;
    }
    ParameterisedStatement& statement = std::get<ParameterisedStatement>(read);
    for (const Parameter& p : statement.parameters)
      if (p.output) {
        NoteProblem("output parameters (" + p.name + ")");
        Error(w, {50000, 16, 1, "tds_endpoint: output parameters (" + p.name + ")"}, line);
        Done(w, kDoneError, 0, kDoneProc);
        return Step::EndBatch;
      }
    const int before = ep.engine_->TransactionCount(context.spid);
    const std::vector<Parameter>* outer = context.parameters;
    context.parameters = &statement.parameters;
    const std::optional<std::int64_t> identity = context.identity;
    context.identity.reset();  // SCOPE_IDENTITY() is the procedure's own
    const Ran ran = RunStatements(w, statement.statement, kDoneInProc);
    context.parameters = outer;
    context.identity = identity;
    if (ran.step == Step::Stall || ran.step == Step::Drop || ran.step == Step::Fatal)
      return ran.step;
    bool failed = ran.error;
    const int after = ep.engine_->TransactionCount(context.spid);
    if (after != before) {
      const ServerError e{266, 16, 2,
                          "Transaction count after EXECUTE indicates a mismatching number of "
                          "BEGIN and COMMIT statements. Previous count = " +
                              std::to_string(before) +
                              ", current count = " + std::to_string(after) + "."};
      Error(w, e, line);
      NoteError(e);
      failed = true;
    }
    if (!failed) WriteReturnStatus(w, 0);
    Done(w, static_cast<std::uint16_t>((failed ? kDoneError : 0) | more), 0, kDoneProc);
    ep.Note("answer " + std::to_string(id) + " procedure " + Quote(call.procedure) +
            (failed ? " failed" : " returned 0"));
    lastCallFailed = failed;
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

  // Sends what a batch or a call gave. False: the connection ends (a drop, a fatal error).
  bool Finish(Writer& w, Step step) {
    if (step == Step::Drop) return false;
    if (step == Step::Stall) {
      stalled = true;
      return true;
    }
    const bool sent = Send(std::move(w.bytes()));
    if (step == Step::Fatal) {
      ep.Note("fatal " + std::to_string(id) + " the session ends");
      return false;
    }
    return sent;
  }

  // Answers one batch. False: the connection ends.
  bool SqlBatch(const std::vector<std::uint8_t>& in) {
    std::uint64_t descriptor = 0;
    const std::optional<std::size_t> at = AllHeaders(in, descriptor);
    if (!at) return Unsupported("SQL batch without a valid ALL_HEADERS block");
    const std::optional<std::string> text = BatchText(in, *at);
    if (!loggedIn) {
      Unsupported("SQL batch before login");
      return false;
    }
    if (!DescriptorAccepted(descriptor)) return true;
    Writer w;
    const Ran ran = RunStatements(w, *text, kDone);
    return Finish(w, ran.step);
  }

  // Answers an RPC request: one call of a procedure.
  bool Rpc(const std::vector<std::uint8_t>& in) {
    std::uint64_t descriptor = 0;
    const std::optional<std::size_t> at = AllHeaders(in, descriptor);
    if (!at) return Unsupported("RPC request without a valid ALL_HEADERS block");
    if (!loggedIn) {
      Unsupported("RPC request before login");
      return false;
    }
    std::string why;
    const std::optional<RpcRequest> request = ReadRpcRequest(in, *at, version, why);
    if (!request) return Unsupported(why);
    tds::Call call{request->procedure, request->parameters};
    std::string arguments;
    for (const Parameter& p : call.arguments)
      arguments += (arguments.empty() ? "" : ", ") + (p.name.empty() ? "" : p.name + " ") +
                   TypeName(p.type) + (p.output ? " OUTPUT" : "") + "=" +
                   (p.value.null ? "NULL" : Quote(TextOf(p.value)));
    ep.Note("rpc " + std::to_string(id) + " " + Quote(call.procedure) + " " + arguments +
            " catalog=" + Quote(database));
    if (!DescriptorAccepted(descriptor)) return true;
    Writer w;
    return Finish(w, Call(w, call, 1, true));
  }

  // Answers a transaction manager request (MS-TDS 2.2.6.9): begin, commit or roll back
  // (each optionally beginning the next), save.
  bool TransactionManager(const std::vector<std::uint8_t>& in) {
    std::uint64_t descriptor = 0;
    const std::optional<std::size_t> at = AllHeaders(in, descriptor);
    if (!at || !version.Tds72())
      return Unsupported("transaction manager request without ALL_HEADERS (before TDS 7.2)");
    Reader r(in, *at);
    const std::uint16_t request = r.U16();
    ep.Note("transaction " + std::to_string(id) + " request=" + std::to_string(request));
    if (!DescriptorAccepted(descriptor)) return true;
    const auto isolation = [&](std::uint8_t level) {
      if (level >= 1 && level <= 5) context.isolation = static_cast<Isolation>(level);
    };
    Outcome o;
    const auto append = [&](const Outcome& more) {
      o.transitions.insert(o.transitions.end(), more.transitions.begin(), more.transitions.end());
      if (more.error && !o.error) o.error = more.error;
    };
    switch (request) {
      case 5: {  // TM_BEGIN_XACT
        isolation(r.U8());
        append(ep.engine_->Begin(context, r.BVarchar()));
        break;
      }
      case 7:    // TM_COMMIT_XACT
      case 8: {  // TM_ROLLBACK_XACT
        const std::string name = r.BVarchar();
        const std::uint8_t flags = r.AtEnd() ? 0 : r.U8();
        append(request == 7 ? ep.engine_->Commit(context, true)
                            : ep.engine_->Rollback(context, name, true));
        if (flags & 0x01) {  // fBeginXact: the next transaction begins at once
          isolation(r.U8());
          if (!o.error) append(ep.engine_->Begin(context, r.BVarchar()));
        }
        break;
      }
      case 9:  // TM_SAVE_XACT
        append(ep.engine_->Save(context, r.BVarchar()));
        break;
      default:
        return Unsupported("transaction manager request " + std::to_string(request) +
                           " (distributed transactions)");
    }
    if (!r.ok()) return Unsupported("a transaction manager request cut short");
    Writer w;
    NoteTransitions(o.transitions);
    Transitions(w, o.transitions, false);
    Transitions(w, o.transitions, true);
    if (o.error) {
      Error(w, *o.error);
      NoteError(*o.error);
    }
    Done(w, o.error ? kDoneError : kDoneFinal);
    return Send(std::move(w.bytes()));
  }

  void Run() {
    // Asked while a statement waits for another connection's transaction: the record notes
    // the wait once a statement.
    context.interrupted = [this] {
      if (!waitNoted)
        ep.Note("wait " + std::to_string(id) + " for another connection's transaction");
      waitNoted = true;
      return ClientSpoke();
    };
    context.lockWaitBound = ep.script_.idleTimeout;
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
        case kTransactionManager:
          goOn = loggedIn ? TransactionManager(*in)
                          : (Unsupported("transaction manager request before login"), false);
          break;
        case kRpc:
          goOn = Rpc(*in);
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

  std::string languageBefore;   // the language before the statement being answered
  bool waitNoted = false;       // the statement's wait for a lock is in the record
  bool lastCallFailed = false;  // the last procedure call had an error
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
  // What a server does with a connection's open transaction when the connection ends.
  if (engine_->EndConnection(session.context.spid))
    Note("transaction " + std::to_string(id) + " rolled back at the disconnect");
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
