#pragma once
// SQL Server data links that reach the scripted TDS endpoint through the FreeTDS driver.
#include <cstdlib>
#include <string>

#include "TestFolder.h"
#include "tds/TdsEndpoint.h"

namespace dravolin::testing {

inline bool HasFreeTds() {
  // the driver registers itself in odbcinst.ini when installed
  return std::system("odbcinst -q -d -n FreeTDS >/dev/null 2>&1") == 0;
}

// A clear data link as Windows writes it, with an SQLOLEDB.1 init string; `properties` (UTF-8)
// follow the provider.
inline datalink::Bytes SqlOleDbLink(const std::string& properties) {
  return WindowsDataLink(tds::Utf8ToUtf16("Provider=SQLOLEDB.1;" + properties));
}

// The usual properties for an endpoint on loopback.
inline std::string EndpointProperties(const tds::Endpoint& endpoint,
                                      const std::string& catalog = "Loja") {
  return "Persist Security Info=True;User ID=sa;Password=segredo;Initial Catalog=" + catalog +
         ";Data Source=127.0.0.1," + std::to_string(endpoint.port()) + ";Connect Timeout=5";
}

}  // namespace dravolin::testing
