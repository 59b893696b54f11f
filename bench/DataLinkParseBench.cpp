// Time to translate a data link at the size cap (1 MiB) into an ODBC connection string, for
// documents with many distinct properties, one property repeated, and one huge value.
//   datalink_parse_bench [RUNS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "linkdocument/DataLinkTranslation.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kCap = 1 << 20;  // the largest data link the tool reads

// A data link document whose init string is `init`: as Windows writes it (UTF-16LE with
// byte-order mark), or hand-edited in UTF-8, which fits twice the properties in the cap.
std::vector<std::byte> DataLink(const std::string& init, bool utf16) {
  const std::string text =
      "[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n" + init;
  std::vector<std::byte> bytes;
  if (utf16) bytes = {std::byte{0xFF}, std::byte{0xFE}};
  for (char c : text) {
    bytes.push_back(static_cast<std::byte>(c));
    if (utf16) bytes.push_back(std::byte{0});
  }
  return bytes;
}

// Properties made by `property(i)` appended while the document stays within `bytes`.
template <class Property>
std::string FillTo(std::size_t bytes, std::string init, Property property) {
  for (std::size_t i = 0;; ++i) {
    const std::string next = property(i);
    if (init.size() + next.size() + 100 > bytes) return init;
    init += next;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::string head = "Provider=SQLOLEDB.1;Data Source=srv;User ID=sa;Password=segredo;";
  const auto distinct = [](std::size_t i) { return "P" + std::to_string(i) + "=v;"; };
  const auto repeated = [](std::size_t i) { return "Application Name=" + std::to_string(i) + ";"; };
  struct Case {
    const char* name;
    std::string init;
    bool utf16;
  };
  const Case cases[] = {
      {"distinct, UTF-16", FillTo(kCap / 2, head, distinct), true},
      {"distinct, UTF-8", FillTo(kCap, head, distinct), false},
      {"one repeated, UTF-8", FillTo(kCap, head, repeated), false},
      {"one huge value, UTF-8", head + "Workstation ID=\"" + std::string(kCap - 200, 'x') + "\"",
       false},
  };
  const std::vector<std::string> drivers = {"FreeTDS"};
  std::printf("%-24s %10s %12s   (best of %d runs)\n", "case", "bytes", "milliseconds", runs);
  // 1 MiB is the most the tool reads of a data link; the property counts are about 58,000
  // (UTF-16) and 116,000 (UTF-8).
  for (const Case& c : cases) {
    const std::vector<std::byte> document = DataLink(c.init, c.utf16);
    double best = 1e300;
    for (int r = 0; r < runs; ++r) {
      const auto start = Clock::now();
      try {
        (void)dravolin::TranslateDataLink(document, drivers);
      } catch (const dravolin::UnusableDataLink& e) {
        std::fprintf(stderr, "%s: refused: %s\n", c.name, e.what());
        return 1;
      }
      best =
          std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::printf("%-24s %10zu %12.2f\n", c.name, document.size(), best);
  }
  return 0;
}
