// The conversion interrupted at every file operation in turn, by an error or by the process
// dying there: afterwards the folder must still hold a data link with the original content.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cstdlib>

#ifndef _WIN32
#include "SystemCallLog.h"
#endif
#include "TestFolder.h"
#include "datalink/DataLinkFiles.h"
#include "datalink/DataLinkScrambler.h"
#include "datalink/FileError.h"

namespace dravolin::datalink {
namespace {

namespace fs = std::filesystem;
using testing::FolderEntries;
using testing::ReadFile;
using testing::TestFolder;
using testing::ToBytes;
using testing::WindowsDataLink;
using testing::WriteFile;

const Bytes kNew = WindowsDataLink(u"Provider=SQLOLEDB.1;Password=novo;Data Source=srv");
const Bytes kOld = WindowsDataLink(u"Provider=SQLOLEDB.1;Password=velho;Data Source=srv");

struct Died {};  // the process ending at that point: nothing after it runs

// Passes every call through to the real file system, until call number `at`: that call fails
// with an I/O error, or the process "dies" there and every later call does nothing (but
// close, which the system does for a dead process).
class FaultyFileSystem final : public FileSystem {
 public:
  enum class Fault { Fail, Die };
  FaultyFileSystem(int at, Fault fault) : at_(at), fault_(fault) {}
  int calls() const { return calls_; }

  bool IsPresent(const std::string& p) override { return real_->IsPresent(p); }
  Content Read(const std::string& p) override { return Step(p) ? real_->Read(p) : Content{}; }
  Handle CreateExclusive(const std::string& p, const Permissions& permissions) override {
    return Step(p) ? real_->CreateExclusive(p, permissions) : -1;
  }
  void Write(Handle h, std::span<const std::byte> b, const std::string& p) override {
    if (Step(p)) real_->Write(h, b, p);
  }
  void Sync(Handle h, const std::string& p) override {
    if (Step(p)) real_->Sync(h, p);
  }
  void Close(Handle h, const std::string& p) override {
    if (dead_) {
      if (h >= 0) real_->Close(h, p);
      return;
    }
    if (Step(p)) real_->Close(h, p);
  }
  void Rename(const std::string& from, const std::string& to) override {
    if (Step(to)) real_->Rename(from, to);
  }
  void SyncFolder() override {
    if (Step(".")) real_->SyncFolder();
  }
  void Remove(const std::string& p) override {
    if (Step(p)) real_->Remove(p);
  }
  std::vector<std::string> ListFolder() override {
    return Step(".") ? real_->ListFolder() : std::vector<std::string>{};
  }

 private:
  bool Step(const std::string& path) {
    if (dead_) return false;
    if (++calls_ != at_) return true;
    if (fault_ == Fault::Die) {
      dead_ = true;
      throw Died{};
    }
    throw FileError(std::make_error_code(std::errc::io_error), path);
  }

  std::unique_ptr<FileSystem> real_ = MakeRealFileSystem();
  int at_;
  Fault fault_;
  int calls_ = 0;
  bool dead_ = false;
};

// What the operator's next run would read: the folder's data link, converted first if clear.
Bytes NextRunReads() {
  DataLinkFiles files;
  const EditionProbe probe = files.DetectEdition();
  if (probe.clearFound) files.SecureClearDataLink(probe.edition);
  return files.ReadDataLink(probe.edition);
}

// Whatever data link the folder holds right now, read without changing anything.
Bytes DataLinkNow() {
  if (fs::exists("Bravik.udl")) return ReadFile("Bravik.udl");
  return DataLinkScrambler::Unscramble(ReadFile("Bravik.xdl"));
}

int CallsOfACleanConversion() {
  TestFolder folder;
  WriteFile("Bravik.udl", kNew);
  FaultyFileSystem counting(0, FaultyFileSystem::Fault::Fail);
  DataLinkFiles(counting).SecureClearDataLink(Edition::Bravik);
  return counting.calls();
}

class InterruptedConversion
    : public ::testing::TestWithParam<std::tuple<FaultyFileSystem::Fault, bool>> {};

TEST_P(InterruptedConversion, LeavesTheOldStateOrTheNewOneAtEveryStep) {
  const auto [fault, hadScrambledFile] = GetParam();
  const int steps = CallsOfACleanConversion();
  ASSERT_GE(steps, 8);
  for (int at = 1; at <= steps; ++at) {
    SCOPED_TRACE("interrupted at file operation " + std::to_string(at));
    TestFolder folder;
    WriteFile("Bravik.udl", kNew);
    if (hadScrambledFile) WriteFile("Bravik.xdl", DataLinkScrambler::Scramble(kOld));

    FaultyFileSystem faulty(at, fault);
    try {
      DataLinkFiles(faulty).SecureClearDataLink(Edition::Bravik);
    } catch (const FileError& e) {
      EXPECT_EQ(fault, FaultyFileSystem::Fault::Fail);
      EXPECT_FALSE(e.path().empty());
    } catch (const Died&) {
      EXPECT_EQ(fault, FaultyFileSystem::Fault::Die);
    }

    // never a truncated scrambled file, never a folder without a data link
    EXPECT_EQ(DataLinkNow(), kNew);
    if (fs::exists("Bravik.xdl")) {
      const Bytes now = DataLinkScrambler::Unscramble(ReadFile("Bravik.xdl"));
      EXPECT_TRUE(now == kNew || (hadScrambledFile && now == kOld));
    }
    if (fault == FaultyFileSystem::Fault::Fail) {
      for (const auto& name : FolderEntries())
        EXPECT_FALSE(DataLinkFiles::IsConversionLeftover(name, Edition::Bravik)) << name;
    }

    EXPECT_EQ(NextRunReads(), kNew);
    EXPECT_EQ(FolderEntries(), std::set<std::string>{"Bravik.xdl"});
  }
}

INSTANTIATE_TEST_SUITE_P(
    EveryStep, InterruptedConversion,
    ::testing::Combine(::testing::Values(FaultyFileSystem::Fault::Fail,
                                         FaultyFileSystem::Fault::Die),
                       ::testing::Bool()),
    [](const auto& p) {
      return std::string(std::get<0>(p.param) == FaultyFileSystem::Fault::Fail ? "Fails" : "Dies") +
             (std::get<1>(p.param) ? "OverOldScrambledFile" : "WithoutScrambledFile");
    });

#ifndef _WIN32  // the calls recorded are the POSIX ones
// ---- durability, call by call ---------------------------------------------------------------

// The log with the conversion's temporary file named "<temp>".
std::vector<std::string> ConversionCalls(const testing::SystemCallLog& log, Edition edition) {
  std::vector<std::string> lines;
  for (const std::string& line : log.Lines()) {
    std::string named;
    std::size_t start = 0;
    while (start <= line.size()) {
      std::size_t end = line.find(' ', start);
      if (end == std::string::npos) end = line.size();
      const std::string word = line.substr(start, end - start);
      const bool temp =
          word.rfind("./", 0) == 0 && DataLinkFiles::IsConversionLeftover(word.substr(2), edition);
      named += (start ? " " : "") + (temp ? std::string("<temp>") : word);
      start = end + 1;
    }
    lines.push_back(named);
  }
  return lines;
}

TEST(Durability, CleanConversionIsDurableBeforeTheClearFileGoes) {
  TestFolder folder;
  WriteFile("Bravik.udl", kNew);
  std::vector<std::string> calls;
  {
    testing::SystemCallLog log;
    DataLinkFiles().SecureClearDataLink(Edition::Bravik);
    calls = ConversionCalls(log, Edition::Bravik);
  }
  const std::vector<std::string> expected = {
      "open ./Bravik.udl read",
      "close ./Bravik.udl",
      "open <temp> write create exclusive",  // never over an existing file
      "write <temp> " + std::to_string(kNew.size()),
      "fsync <temp>",  // the content is on disk
      "close <temp>",
      "rename <temp> ./Bravik.xdl",
      "open . read",
      "fsync .",  // the rename is on disk
      "close .",
      "unlink ./Bravik.udl",  // and only then does the clear file go
  };
  EXPECT_EQ(calls, expected);
}

#endif

// ---- real refusals (root only: as root, permission bits block nothing) ----------------------

int Shell(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str());
}

TEST(RealFailures, FullDiskLeavesTheClearFileAndTheOldScrambledOne) {
  if (!testing::RunningAsRoot()) GTEST_SKIP() << "mounting a tiny tmpfs needs root";
  TestFolder outer;
  fs::create_directory("tiny");
  if (::mount("tmpfs", "tiny", "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "this machine does not allow mounting a tmpfs";
  {
    fs::current_path("tiny");
    WriteFile("Bravik.udl", kNew);
    WriteFile("Bravik.xdl", DataLinkScrambler::Scramble(kOld));
    Shell("dd if=/dev/zero of=filler bs=4k");  // until the disk is full
    try {
      DataLinkFiles().SecureClearDataLink(Edition::Bravik);
      ADD_FAILURE() << "writing to a full disk must fail";
    } catch (const FileError& e) {
      EXPECT_EQ(e.code(), std::errc::no_space_on_device);
    }
    EXPECT_EQ(ReadFile("Bravik.udl"), kNew);
    EXPECT_EQ(DataLinkScrambler::Unscramble(ReadFile("Bravik.xdl")), kOld);
    EXPECT_EQ(FolderEntries(), (std::set<std::string>{"Bravik.udl", "Bravik.xdl", "filler"}));
    fs::remove("filler");
    EXPECT_EQ(NextRunReads(), kNew);
    fs::current_path(outer.path());
  }
  ::umount("tiny");
}

TEST(RealFailures, ImmutableFolderRefusesTheConversionAndKeepsTheClearFile) {
  if (!testing::RunningAsRoot()) GTEST_SKIP() << "chattr +i needs root";
  TestFolder folder;
  WriteFile("Quesny.udl", kNew);
  if (Shell("chattr +i .") != 0) GTEST_SKIP() << "this file system has no immutable attribute";
  try {
    DataLinkFiles().SecureClearDataLink(Edition::Quesny);
    ADD_FAILURE() << "an immutable folder must refuse the new file";
  } catch (const FileError& e) {
    EXPECT_EQ(e.code(), std::errc::operation_not_permitted);
    EXPECT_NE(std::string(e.what()).find("Quesny.xdl"), std::string::npos);
  }
  Shell("chattr -i .");
  EXPECT_EQ(FolderEntries(), std::set<std::string>{"Quesny.udl"});
  EXPECT_EQ(ReadFile("Quesny.udl"), kNew);
}

TEST(RealFailures, UndeletableClearFileIsReportedAndConvertedAgainNextTime) {
  if (!testing::RunningAsRoot()) GTEST_SKIP() << "chattr +i needs root";
  TestFolder folder;
  WriteFile("Quesny.udl", kNew);
  if (Shell("chattr +i Quesny.udl") != 0)
    GTEST_SKIP() << "this file system has no immutable attribute";
  try {
    DataLinkFiles().SecureClearDataLink(Edition::Quesny);
    ADD_FAILURE() << "a clear data link that stays must be reported";
  } catch (const FileError& e) {
    EXPECT_EQ(e.code(), std::errc::operation_not_permitted);
    EXPECT_EQ(e.path(), "./Quesny.udl");
    EXPECT_NE(std::string(e.what()).find("ligação de dados em claro"), std::string::npos);
  }
  EXPECT_EQ(FolderEntries(), (std::set<std::string>{"Quesny.udl", "Quesny.xdl"}));
  EXPECT_EQ(DataLinkScrambler::Unscramble(ReadFile("Quesny.xdl")), kNew);
  EXPECT_EQ(DataLinkFiles().DetectEdition(), (EditionProbe{Edition::Quesny, true}));
  Shell("chattr -i Quesny.udl");
  EXPECT_EQ(NextRunReads(), kNew);
  EXPECT_EQ(FolderEntries(), std::set<std::string>{"Quesny.xdl"});
}

}  // namespace
}  // namespace dravolin::datalink
