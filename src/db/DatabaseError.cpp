#include "db/DatabaseError.h"

#include <algorithm>
#include <iterator>

namespace dravolin::db {

bool AnotherDriverMayConnect(const DatabaseError& failure) {
  if (failure.sqlState() != "08001") return false;
  // The Schannel errors the Microsoft drivers report as the native code of a failed TLS
  // handshake: an untrusted root, a wrong principal, no common algorithm (a server older than
  // the driver's TLS), an unsupported function, no credentials, an illegal message, an
  // unknown or expired certificate, an invalid token.
  static constexpr long kTlsErrors[] = {
      -2146893019,  // SEC_E_UNTRUSTED_ROOT
      -2146893022,  // SEC_E_WRONG_PRINCIPAL
      -2146893007,  // SEC_E_ALGORITHM_MISMATCH
      -2146893054,  // SEC_E_UNSUPPORTED_FUNCTION
      -2146893042,  // SEC_E_NO_CREDENTIALS
      -2146893018,  // SEC_E_ILLEGAL_MESSAGE
      -2146893017,  // SEC_E_CERT_UNKNOWN
      -2146893016,  // SEC_E_CERT_EXPIRED
      -2146893048,  // SEC_E_INVALID_TOKEN
  };
  if (std::find(std::begin(kTlsErrors), std::end(kTlsErrors), failure.nativeCode()) !=
      std::end(kTlsErrors))
    return true;
  // Elsewhere the drivers name the layer that failed: "SSL Provider" (Microsoft's drivers),
  // "SSL Security error" (the "SQL Server" driver), a TLS or SSL failure (FreeTDS).
  const std::string_view text = failure.what();
  for (std::string_view marker : {"SSL Provider", "SSL Security error", "TLS", "SSL routines"})
    if (text.find(marker) != std::string_view::npos) return true;
  return false;
}

}  // namespace dravolin::db
