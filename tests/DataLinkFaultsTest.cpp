// The conversion interrupted at every file operation in turn, by an error or by the process
// dying there: afterwards the folder must still hold a data link with the original content.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/mount.h>
#endif

#include <cstdlib>
#include <set>

#ifndef _WIN32
#include "SystemCallLog.h"
#endif
#include "TestFolder.h"
#include "common/WindowsHandles.h"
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

const SecretBytes kNew = WindowsDataLink(u"Provider=SQLOLEDB.1;Password=novo;Data Source=srv");
const SecretBytes kOld = WindowsDataLink(u"Provider=SQLOLEDB.1;Password=velho;Data Source=srv");

struct Died {};  // the process ending at that point: nothing after it runs

// Passes every call through to the real file system, until call number `at`: that call fails
// with an I/O error, or the process "dies" there: every file it holds open is closed, as the
// system does for a dead process, and every later call does nothing.
class FaultyFileSystem final : public FileSystem {
 public:
  enum class Fault { Fail, Die };
  FaultyFileSystem(int at, Fault fault) : at_(at), fault_(fault) {}
  int calls() const { return calls_; }

  bool IsPresent(const std::string& p) override { return real_->IsPresent(p); }
  Content Read(const std::string& p, Names names) override {
    return Step(p) ? real_->Read(p, names) : Content{};
  }
  Handle CreateExclusive(const std::string& p, const Permissions& permissions) override {
    if (!Step(p)) return -1;
    const Handle h = real_->CreateExclusive(p, permissions);
    open_.insert({h, p});
    return h;
  }
  void Write(Handle h, std::span<const std::byte> b, const std::string& p) override {
    if (Step(p)) real_->Write(h, b, p);
  }
  void Sync(Handle h, const std::string& p) override {
    if (Step(p)) real_->Sync(h, p);
  }
  void Close(Handle h, const std::string& p) override {
    if (dead_) return;  // closed when it died
    try {
      Step(p);
    } catch (const FileError&) {
      // a failing close still releases the handle, as the system's does
      if (open_.erase({h, p})) real_->Close(h, p);
      throw;
    }  // Died: closed by Die()
    if (open_.erase({h, p})) real_->Close(h, p);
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
      Die();
      throw Died{};
    }
    throw FileError(std::make_error_code(std::errc::io_error), path);
  }

  void Die() noexcept {
    dead_ = true;
    for (const auto& [h, p] : open_) {
      try {
        real_->Close(h, p);
      } catch (const FileError&) {
      }
    }
    open_.clear();
  }

  std::unique_ptr<FileSystem> real_ = MakeRealFileSystem();
  int at_;
  Fault fault_;
  int calls_ = 0;
  bool dead_ = false;
  std::set<std::pair<Handle, std::string>> open_;
};

// What the operator's next run would read: the folder's data link, converted first if clear.
SecretBytes NextRunReads() {
  DataLinkFiles files;
  const EditionProbe probe = files.DetectEdition();
  if (probe.clearFound) files.SecureClearDataLink(probe.edition);
  return files.ReadDataLink(probe.edition);
}

// Whatever data link the folder holds right now, read without changing anything.
SecretBytes DataLinkNow() {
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
      const SecretBytes now = DataLinkScrambler::Unscramble(ReadFile("Bravik.xdl"));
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

// ---- a look-up that fails --------------------------------------------------------------------

TEST(FailingLookUp, StopsDetectionNamingTheFileAndTheSystemsText) {
  // a clear data link (first pass) and a scrambled one (second pass) that are there
  for (const std::string failing : {"./Tindrel.udl", "./Quesny.xdl"}) {
    SCOPED_TRACE(failing);
    TestFolder folder;
    WriteFile(failing, kNew);
    testing::SystemCallLog log;
    log.FailStat(failing, EIO);
    try {
      DataLinkFiles().DetectEdition();
      ADD_FAILURE() << "a look-up that failed is no missing file";
    } catch (const FileError& e) {
      EXPECT_EQ(e.code(), std::errc::io_error);
      EXPECT_EQ(e.path(), failing);
      EXPECT_EQ(std::string(e.what()), failing + ": " + testing::PlatformWording(EIO));
    }
    EXPECT_EQ(FolderEntries(), std::set<std::string>{failing.substr(2)});
  }
}

#endif

// ---- real refusals (root only: as root, permission bits block nothing) ----------------------
// A tiny tmpfs and chattr are Linux's; Windows' own refusals follow below.
#ifdef _WIN32
#define LINUX_ONLY(what) GTEST_SKIP() << what << " exists on Linux only"
#else
#define LINUX_ONLY(what)
#endif

int Shell(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str());
}

TEST(RealFailures, FullDiskLeavesTheClearFileAndTheOldScrambledOne) {
  LINUX_ONLY("a tiny full disk (tmpfs)");
#ifndef _WIN32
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
#endif
}

TEST(RealFailures, ImmutableFolderRefusesTheConversionAndKeepsTheClearFile) {
  LINUX_ONLY("the immutable attribute (chattr +i)");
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
  LINUX_ONLY("the immutable attribute (chattr +i)");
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

#ifdef _WIN32
// ---- Windows' own refusals: the read-only attribute and files held open ----------------------

// A file held open by another program that shares reading and writing, and deletion only
// when told to.
constexpr DWORD kSharingDeletion = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
class HeldOpen {
 public:
  explicit HeldOpen(const wchar_t* name, DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE)
      : h_(CreateFileW(name, GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr)) {
    if (!h_) throw std::runtime_error("cannot hold the file open");
  }

 private:
  UniqueFileHandle h_;
};

// Whether the system refuses `operation` on a read-only probe file / on one held open; when it
// does not (some emulations), the case cannot be set up.
template <class Operation>
bool RefusedWhenReadOnly(Operation operation) {
  WriteFile("probe", ToBytes("x"));
  SetFileAttributesW(L"probe", FILE_ATTRIBUTE_READONLY);
  const bool refused = !operation();
  SetFileAttributesW(L"probe", FILE_ATTRIBUTE_NORMAL);
  fs::remove("probe");
  fs::remove("probe2");
  return refused;
}

template <class Operation>
bool RefusedWhenHeldOpen(Operation operation) {
  WriteFile("probe", ToBytes("x"));
  bool refused;
  {
    HeldOpen other(L"probe");
    refused = !operation();
  }
  fs::remove("probe");
  fs::remove("probe2");
  return refused;
}

bool DeleteProbe() {
  return DeleteFileW(L"probe") != 0;
}

bool ReplaceProbe() {
  WriteFile("probe2", ToBytes("y"));
  return MoveFileExW(L"probe2", L"probe", MOVEFILE_REPLACE_EXISTING) != 0;
}

TEST(WindowsRefusals, ReadOnlyClearFileIsDeletedAfterTheConversion) {
  TestFolder folder;
  if (!RefusedWhenReadOnly(DeleteProbe)) GTEST_SKIP() << "this system deletes read-only files";
  WriteFile("Quesny.udl", kNew);
  ASSERT_TRUE(SetFileAttributesW(L"Quesny.udl", FILE_ATTRIBUTE_READONLY));
  DataLinkFiles().SecureClearDataLink(Edition::Quesny);
  EXPECT_EQ(FolderEntries(), std::set<std::string>{"Quesny.xdl"});
  EXPECT_EQ(DataLinkFiles().ReadDataLink(Edition::Quesny), kNew);
}

TEST(WindowsRefusals, ReadOnlyScrambledFileIsReplaced) {
  TestFolder folder;
  if (!RefusedWhenReadOnly(ReplaceProbe)) GTEST_SKIP() << "this system replaces read-only files";
  WriteFile("Bravik.udl", kNew);
  WriteFile("Bravik.xdl", DataLinkScrambler::Scramble(kOld));
  ASSERT_TRUE(SetFileAttributesW(L"Bravik.xdl", FILE_ATTRIBUTE_READONLY));
  DataLinkFiles().SecureClearDataLink(Edition::Bravik);
  EXPECT_EQ(FolderEntries(), std::set<std::string>{"Bravik.xdl"});
  EXPECT_EQ(DataLinkFiles().ReadDataLink(Edition::Bravik), kNew);
}

TEST(WindowsRefusals, ClearFileHeldOpenStaysWithTheScrambledOneAndTheRefusalIsWordedClearly) {
  TestFolder folder;
  if (!RefusedWhenHeldOpen(DeleteProbe)) GTEST_SKIP() << "this system deletes files held open";
  const std::string clearPath = testing::kHere + "Tindrel.udl";
  WriteFile("Tindrel.udl", kNew);
  {
    HeldOpen other(L"Tindrel.udl");
    try {
      MakeRealFileSystem()->Remove(clearPath);
      ADD_FAILURE() << "a file held open without shared deletion cannot be deleted";
    } catch (const FileError& refusal) {
      EXPECT_EQ(refusal.code().value(), ERROR_SHARING_VIOLATION);
      EXPECT_EQ(std::string(refusal.what()),
                clearPath + ": " + testing::PlatformWording(ERROR_SHARING_VIOLATION));
    }

    try {
      DataLinkFiles().SecureClearDataLink(Edition::Tindrel);
      ADD_FAILURE() << "a clear file that stays must be reported";
    } catch (const FileError& e) {  // the run reports the clear file it could not delete
      EXPECT_NE(std::string(e.what()).find(clearPath), std::string::npos) << e.what();
    }
    EXPECT_EQ(FolderEntries(), (std::set<std::string>{"Tindrel.udl", "Tindrel.xdl"}));
    EXPECT_EQ(ReadFile("Tindrel.udl"), kNew);
    EXPECT_EQ(DataLinkScrambler::Unscramble(ReadFile("Tindrel.xdl")), kNew);
  }
  EXPECT_EQ(NextRunReads(), kNew);
  EXPECT_EQ(FolderEntries(), std::set<std::string>{"Tindrel.xdl"});
}

// A clear file held open by another program that shares deletion: DeleteFileW reports success
// and only marks it; it stays in the folder, the password with it, until that program lets go.
TEST(WindowsRefusals, ClearFileThatStaysAfterAReportedDeletionEndsTheConversion) {
  TestFolder folder;
  {
    WriteFile("probe", ToBytes("x"));
    HeldOpen other(L"probe", kSharingDeletion);
    if (!DeleteFileW(L"probe") || !fs::exists("probe"))
      GTEST_SKIP() << "this system removes a file's name at once, whoever holds it open";
  }
  const std::string clearPath = testing::kHere + "Tindrel.udl";
  WriteFile("Tindrel.udl", kNew);
  {
    HeldOpen other(L"Tindrel.udl", kSharingDeletion);
    try {
      DataLinkFiles().SecureClearDataLink(Edition::Tindrel);
      ADD_FAILURE() << "a clear file that stays must be reported";
    } catch (const FileError& e) {
      EXPECT_EQ(e.path(), clearPath);
      EXPECT_EQ(e.code(), Refusal::StillThere);
      EXPECT_NE(std::string(e.what()).find("ligação de dados em claro"), std::string::npos)
          << e.what();
    }
    EXPECT_EQ(FolderEntries(), (std::set<std::string>{"Tindrel.udl", "Tindrel.xdl"}));
    EXPECT_EQ(DataLinkScrambler::Unscramble(ReadFile("Tindrel.xdl")), kNew);
  }
  // the marked file goes with the other program's handle; the next run reads the scrambled one
  EXPECT_EQ(NextRunReads(), kNew);
  EXPECT_EQ(FolderEntries(), std::set<std::string>{"Tindrel.xdl"});
}

TEST(WindowsRefusals, ScrambledFileHeldOpenFailsTheConversionKeepingBothFiles) {
  TestFolder folder;
  if (!RefusedWhenHeldOpen(ReplaceProbe)) GTEST_SKIP() << "this system replaces files held open";
  const std::string scrambledPath = testing::kHere + "Molvera.xdl";
  WriteFile("Molvera.udl", kNew);
  WriteFile("Molvera.xdl", DataLinkScrambler::Scramble(kOld));
  {
    HeldOpen other(L"Molvera.xdl");
    try {
      DataLinkFiles().SecureClearDataLink(Edition::Molvera);
      ADD_FAILURE() << "a scrambled file held open cannot be replaced";
    } catch (const FileError& e) {
      EXPECT_EQ(e.path(), scrambledPath);
      EXPECT_EQ(std::string(e.what()),
                scrambledPath + ": " + testing::PlatformWording(e.code().value()));
    }
    EXPECT_EQ(FolderEntries(), (std::set<std::string>{"Molvera.udl", "Molvera.xdl"}));
    EXPECT_EQ(ReadFile("Molvera.udl"), kNew);
    EXPECT_EQ(DataLinkScrambler::Unscramble(ReadFile("Molvera.xdl")), kOld);
  }
  EXPECT_EQ(NextRunReads(), kNew);
  EXPECT_EQ(FolderEntries(), std::set<std::string>{"Molvera.xdl"});
}
#endif

}  // namespace
}  // namespace dravolin::datalink
