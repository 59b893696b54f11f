// Any bytes as a data link document: translating them must never crash, leak or hang; it
// either gives a connection string or refuses with UnusableDataLink.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "linkdocument/DataLinkDocument.h"
#include "linkdocument/DataLinkTranslation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data), size);
  static const std::vector<std::string> kDriverSets[] = {{"FreeTDS"},
                                                         {"ODBC Driver 18 for SQL Server"}};
  for (const auto& drivers : kDriverSets) {
    try {
      for (const dravolin::OdbcConnectSettings& target :
           dravolin::TranslateDataLink(bytes, drivers))
        if (target.connectionString.empty() || target.connectionString.str().back() != ';')
          __builtin_trap();  // every string we build ends its last pair
    } catch (const dravolin::UnusableDataLink&) {
    }
  }
  // the init string parser on its own, without the document around it
  (void)dravolin::InitProperties::Parse(
      std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
