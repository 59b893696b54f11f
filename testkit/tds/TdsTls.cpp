/*
 * Runs the server side of TLS over two memory buffers instead of a socket, leaving the transport
 * to the caller. Bytes from the client enter through Incoming and are used up by Handshake or
 * Read; what Handshake and Write produce waits until Outgoing takes it for sending. All
 * connections share one self-signed certificate, made when first needed.
 */
#include "tds/TdsTls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <mutex>
#include <stdexcept>

namespace dravolin::testing::tds {

namespace {

// Empties OpenSSL's error queue for this thread into the message, so that a later failure does not
// report these errors again.
std::string OpenSslError(const std::string& what) {
  std::string out = what;
  while (const unsigned long e = ERR_get_error()) {
    char text[256];
    ERR_error_string_n(e, text, sizeof text);
    out += std::string(": ") + text;
  }
  return out;
}

// The context every connection shares: the generated key and certificate, TLS 1.2 as a server
// of TDS 7.x speaks it, no session tickets (nothing may follow the handshake's last flight).
struct Context {
  SSL_CTX* ctx = nullptr;
  std::string pem;

  Context() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    if (!key || !cert) throw std::runtime_error(OpenSslError("cannot make a key"));
    // The field counts from zero: 2 means X.509 version 3, which extensions need.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Valid from an hour ago, so a client whose clock is slightly behind still accepts it.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 30L * 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    // Issuer and subject are the same name: the certificate is self-signed.
    X509_set_issuer_name(cert, name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
    if (X509_EXTENSION* san =
            X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1")) {
      X509_add_ext(cert, san, -1);
      X509_EXTENSION_free(san);
    }
    // Signed after every field and extension is set, as the signature covers them all.
    if (!X509_sign(cert, key, EVP_sha256())) throw std::runtime_error(OpenSslError("cannot sign"));
    ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx || SSL_CTX_use_certificate(ctx, cert) != 1 || SSL_CTX_use_PrivateKey(ctx, key) != 1)
      throw std::runtime_error(OpenSslError("cannot set up TLS"));
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_num_tickets(ctx, 0);
    // Turns off TLS 1.2's tickets; the count above concerns TLS 1.3's.
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
    BIO* out = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(out, cert);
    char* data = nullptr;
    const long n = BIO_get_mem_data(out, &data);
    // data points into the BIO's own memory, so the text is copied before the BIO is freed.
    pem.assign(data, static_cast<std::size_t>(n));
    BIO_free(out);
    // The SSL_CTX holds its own references to both, so these can go.
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

Context& Shared() {
  static Context context;  // made on first use, kept for the process
  return context;
}

}  // namespace

struct TlsServer::State {
  SSL* ssl = nullptr;
  BIO* in = nullptr;           // from the client
  BIO* out = nullptr;          // to the client
  ~State() { SSL_free(ssl); }  // frees the BIOs too
};

TlsServer::TlsServer() : state_(std::make_unique<State>()) {
  state_->ssl = SSL_new(Shared().ctx);
  state_->in = BIO_new(BIO_s_mem());
  state_->out = BIO_new(BIO_s_mem());
  if (!state_->ssl || !state_->in || !state_->out)
    throw std::runtime_error(OpenSslError("cannot start TLS"));
  // Hands both BIOs to the SSL, which frees them from now on.
  SSL_set_bio(state_->ssl, state_->in, state_->out);
  SSL_set_accept_state(state_->ssl);
}

TlsServer::~TlsServer() = default;

void TlsServer::Incoming(const std::uint8_t* data, std::size_t n) {
  BIO_write(state_->in, data, static_cast<int>(n));
}

// False means more client bytes are needed: send Outgoing, feed Incoming, call again. After true,
// Outgoing still has to be sent, since in a full TLS 1.2 handshake the server speaks last.
bool TlsServer::Handshake() {
  const int r = SSL_do_handshake(state_->ssl);
  if (r == 1) return true;
  const int e = SSL_get_error(state_->ssl, r);
  if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return false;
  throw std::runtime_error(OpenSslError("TLS handshake failed"));
}

std::size_t TlsServer::Read(std::uint8_t* out, std::size_t n) {
  const int r = SSL_read(state_->ssl, out, static_cast<int>(n));
  if (r > 0) return static_cast<std::size_t>(r);
  const int e = SSL_get_error(state_->ssl, r);
  // An incomplete record is no error: 0 tells the caller to bring more bytes.
  if (e == SSL_ERROR_WANT_READ) return 0;
  if (e == SSL_ERROR_ZERO_RETURN) throw std::runtime_error("the client closed TLS");
  throw std::runtime_error(OpenSslError("TLS read failed"));
}

bool TlsServer::Pending() const {
  // Counts decrypted bytes not yet read and encrypted ones not yet processed. The latter may be
  // part of a record, so Read can still return 0.
  return SSL_pending(state_->ssl) > 0 || BIO_ctrl_pending(state_->in) > 0;
}

void TlsServer::Write(const std::vector<std::uint8_t>& plain) {
  // SSL_write with no bytes does not report success, which would throw below.
  if (plain.empty()) return;
  if (SSL_write(state_->ssl, plain.data(), static_cast<int>(plain.size())) <= 0)
    throw std::runtime_error(OpenSslError("TLS write failed"));
}

std::vector<std::uint8_t> TlsServer::Outgoing() {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(BIO_ctrl_pending(state_->out)));
  if (!bytes.empty()) BIO_read(state_->out, bytes.data(), static_cast<int>(bytes.size()));
  return bytes;
}

std::string TlsServer::Protocol() const {
  return SSL_get_version(state_->ssl);
}

std::string TlsServer::CertificatePem() {
  return Shared().pem;
}

}  // namespace dravolin::testing::tds
