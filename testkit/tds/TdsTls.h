#pragma once
// The server side of TLS for the scripted TDS endpoint, over memory buffers: the endpoint
// carries the handshake inside TDS PRELOGIN packets, then the records on the socket itself.
// Its certificate (EC P-256, CN=localhost, 127.0.0.1) is made once per process.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dravolin::testing::tds {

class TlsServer {
 public:
  TlsServer();  // throws std::runtime_error when OpenSSL cannot set up
  ~TlsServer();
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  // TLS bytes that came from the client (handshake or records).
  void Incoming(const std::uint8_t* data, std::size_t n);
  // Goes on with the handshake. True once it is complete; false while it needs more from the
  // client. Throws std::runtime_error when it failed, with OpenSSL's reason.
  bool Handshake();
  // Decrypted bytes, up to n; 0 when more must come from the client first. Throws on a
  // failure (a bad record, the client's close).
  std::size_t Read(std::uint8_t* out, std::size_t n);
  // Whether bytes from the client wait to be read (decrypted, or records not yet decrypted).
  bool Pending() const;
  // Encrypts `plain`; the records go out with Outgoing.
  void Write(const std::vector<std::uint8_t>& plain);
  // The TLS bytes to send to the client now.
  std::vector<std::uint8_t> Outgoing();
  std::string Protocol() const;  // "TLSv1.2"

  static std::string CertificatePem();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace dravolin::testing::tds
