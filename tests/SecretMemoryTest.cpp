// Whether a cleaning run leaves the data link's password in freed heap memory. This program
// replaces the global operator new and delete: every block carries its size in front of it,
// and while a scan is on, delete searches the block for the password, in UTF-8 and in UTF-16,
// before it gives the block back.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>

#include "ProductFolder.h"
#include "TestFolder.h"
#include "tds/TdsDataLink.h"

namespace {

struct alignas(std::max_align_t) BlockHeader {
  std::size_t size;
};

// What the scan looks for; set before it starts, read by delete.
std::string_view g_utf8;
std::string_view g_utf16;
std::atomic<bool> g_scanning{false};
std::atomic<int> g_holding{0};
std::atomic<std::size_t> g_firstHoldingSize{0};

// A new block starts zeroed: what a scan finds in it is then what our code wrote there, not
// what the heap's last user of that memory (the driver manager, say) left behind.
void* Allocate(std::size_t size) {
  void* p = std::calloc(1, sizeof(BlockHeader) + size);
  if (!p) throw std::bad_alloc();
  static_cast<BlockHeader*>(p)->size = size;
  return static_cast<BlockHeader*>(p) + 1;
}

void Release(void* p) noexcept {
  if (!p) return;
  BlockHeader* header = static_cast<BlockHeader*>(p) - 1;
  if (g_scanning.load()) {
    const std::string_view block(static_cast<const char*>(p), header->size);
    if (block.find(g_utf8) != std::string_view::npos ||
        block.find(g_utf16) != std::string_view::npos) {
      if (g_holding++ == 0) g_firstHoldingSize = header->size;
    }
  }
  std::free(header);
}

}  // namespace

void* operator new(std::size_t size) {
  return Allocate(size);
}
void* operator new[](std::size_t size) {
  return Allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p) noexcept {
  Release(p);
}
void operator delete[](void* p) noexcept {
  Release(p);
}
void operator delete(void* p, std::size_t) noexcept {
  Release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  Release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  Release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  Release(p);
}

namespace dravolin::cleaning {
namespace {

using datalink::Edition;
using testing::ProductFolder;
using testing::ScriptedOperator;

enum class Target { Sqlite, FreeTdsClosedPort };

// Counts the freed blocks that hold `password` from its start until Stop.
class FreedBlockScan {
 public:
  explicit FreedBlockScan(std::string_view password) : utf8_(password) {
    for (char c : password) {  // ASCII: UTF-16LE is each byte and a zero
      utf16_ += c;
      utf16_ += '\0';
    }
    g_utf8 = utf8_;
    g_utf16 = utf16_;
    g_holding = 0;
    g_firstHoldingSize = 0;
    g_scanning = true;
  }
  ~FreedBlockScan() { g_scanning = false; }
  FreedBlockScan(const FreedBlockScan&) = delete;
  FreedBlockScan& operator=(const FreedBlockScan&) = delete;

  int Stop() {
    g_scanning = false;
    return g_holding;
  }

 private:
  std::string utf8_;
  std::string utf16_;
};

// The data link document padded with a comment line at its end to exactly `size` bytes, so
// that the password comes early and every growing copy of the content carries it.
SecretBytes PaddedTo(SecretBytes document, std::size_t size) {
  if (document.size() + 8 > size) throw std::length_error("the document alone is too long");
  const std::size_t units = (size - document.size()) / 2;
  std::u16string line(units, u'x');
  line.front() = u';';
  line[units - 2] = u'\r';
  line.back() = u'\n';
  for (char16_t c : line) {
    document.push_back(static_cast<std::byte>(c & 0xFF));
    document.push_back(static_cast<std::byte>(c >> 8));
  }
  EXPECT_EQ(document.size(), size);
  return document;
}

struct Outcome {
  int holding = 0;  // freed blocks that held the password
  std::vector<std::string> dialogs;
  std::string error;  // what the run threw, if it did
};

// One run of a one-statement plan on the data link in the current folder, scanned from its
// start until everything it made is gone.
Outcome RunScanned(std::string_view password) {
  ScriptedOperator op;
  const PurgePlan plan = {Statement({Edition::Tindrel}, ErrorPolicy::Abort, "DELETE FROM a")};
  Outcome outcome;
  FreedBlockScan scan(password);
  try {
    // A connection of its own, so that what it keeps for reconnecting goes within the scan.
    db::Connection cn;
    db::Command cmd(cn);
    db::Table numdoc(cn);
    CleaningRun(cn, cmd, numdoc, op, nullptr).Execute(plan);
  } catch (const std::exception& e) {
    outcome.error = e.what();
  }
  outcome.holding = scan.Stop();
  outcome.dialogs = op.Texts();
  return outcome;
}

constexpr char kSchema[] = "CREATE TABLE a (id INTEGER);";

std::u16string Utf16(const std::string& ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

class FreedBlocks
    : public ::testing::TestWithParam<std::tuple<Target, std::size_t, std::string_view>> {};

TEST_P(FreedBlocks, HoldNoPasswordAfterARun) {
  const auto [target, size, password] = GetParam();
  if (target == Target::FreeTdsClosedPort && !testing::HasFreeTds())
    GTEST_SKIP() << "FreeTDS is not installed";
  ProductFolder folder(Edition::Tindrel, kSchema);
  const std::string properties = "Password=" + std::string(password) + ";";
  // Port 1 on loopback: refused at once, so the run gets as far as the driver and stops.
  const SecretBytes document =
      target == Target::Sqlite
          ? testing::WindowsDataLink(folder.db().InitString() + u";" + Utf16(properties))
          : testing::SqlOleDbLink(properties + "User ID=sa;Data Source=127.0.0.1,1");
  testing::WriteFile(folder.ClearPath(), PaddedTo(document, size));

  const Outcome outcome = RunScanned(password);
  EXPECT_EQ(outcome.error, "");
  ASSERT_FALSE(outcome.dialogs.empty());
  EXPECT_EQ(outcome.dialogs.back(),
            target == Target::Sqlite ? CompletionDialog().text : OpenFailureDialog().text);
  EXPECT_EQ(outcome.holding, 0) << "the first such block held " << g_firstHoldingSize << " bytes";
}

TEST(FreedBlocksAfterAFailedRead, HoldNoPassword) {
  // Too large for a data link: the read gives up after growing its content many times.
  ProductFolder folder(Edition::Tindrel, kSchema);
  const std::string_view password = "segredo-Pq7Zk4wXr9Lm3";
  const SecretBytes document = testing::WindowsDataLink(folder.db().InitString() + u";Password=" +
                                                        Utf16(std::string(password)));
  testing::WriteFile(folder.ClearPath(), PaddedTo(document, (1 << 20) + 2));

  const Outcome outcome = RunScanned(password);
  EXPECT_NE(outcome.error.find("demasiado grande"), std::string::npos) << outcome.error;
  EXPECT_EQ(outcome.holding, 0) << "the first such block held " << g_firstHoldingSize << " bytes";
}

INSTANTIATE_TEST_SUITE_P(
    DataLinks, FreedBlocks,
    ::testing::Combine(::testing::Values(Target::Sqlite, Target::FreeTdsClosedPort),
                       ::testing::Values(1024, 5 * 1024, 20 * 1024),
                       ::testing::Values(std::string_view("Zq8#wX2k"),
                                         std::string_view("segredo-Pq7Zk4wXr9Lm3"))),
    [](const auto& p) {
      return std::string(std::get<0>(p.param) == Target::Sqlite ? "Sqlite" : "FreeTds") +
             std::to_string(std::get<1>(p.param) / 1024) + "K" +
             (std::get<2>(p.param).size() < 16 ? "Short" : "Long");
    });

}  // namespace
}  // namespace dravolin::cleaning
