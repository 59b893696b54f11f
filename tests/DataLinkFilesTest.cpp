/*
 * Exercises DataLinkFiles on real files in a scratch folder: which edition it detects, how it
 * turns a clear data link (.udl) into a scrambled one (.xdl), and what it refuses to touch. File
 * names are relative, so a TestFolder has to exist before a test writes anything. The usual path
 * is to put files down, call DetectEdition, SecureClearDataLink or ReadDataLink, and then compare
 * both the result and the folder's list of names, which also exposes stray temporary files.
 * Expected failures arrive as FileError and are checked by code, path and wording. Cases that need
 * permissions, owners, FIFOs or file locks are compiled per platform.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#ifdef _WIN32
#include "common/WindowsHandles.h"
#else
#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

#include "TestFolder.h"
#include "datalink/DataLinkFiles.h"
#include "datalink/DataLinkScrambler.h"
#include "datalink/Edition.h"
#include "datalink/FileError.h"

namespace dravolin::datalink {
namespace {

namespace fs = std::filesystem;
using testing::FolderEntries;
using testing::kHere;
using testing::ReadFile;
using testing::TestFolder;
using testing::ToBytes;
using testing::WindowsDataLink;
using testing::WriteFile;

// The password has letters outside ASCII, so a round trip that damaged the encoding would show up
// in the byte comparison.
const SecretBytes kClear =
    WindowsDataLink(u"Provider=SQLOLEDB.1;Password=Ação;User ID=sa;Data Source=.");
// Differs from kClear, so a test can tell whether a scrambled file was replaced or left alone. It
// is built from plain 8-bit text, where kClear comes from WindowsDataLink.
const SecretBytes kOlderClear = ToBytes("[oledb]\r\nProvider=SQLOLEDB.1;Data Source=antigo\r\n");

// The manual page names each pass's data link files in the order the passes look for them.
TEST(DataLinkPaths, TheManualPageListsEachPassInItsOrder) {
  // The macro has to expand to the path of the manual page. Binary mode keeps the bytes as they
  // are on disk.
  std::ifstream file(DRAVOLIN_MANUAL_PAGE, std::ios::binary);
  // Stops here if the page cannot be opened; otherwise the text would be empty and both searches
  // below would fail with a misleading message.
  ASSERT_TRUE(file) << DRAVOLIN_MANUAL_PAGE;
  const std::string page((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Builds the man macro line that alternates roman and italic arguments. An order of just Molvera
  // and Tindrel with ".udl" would give: .RI ( Molvera.udl ", " Tindrel.udl ). The blanks around
  // each quoted comma matter, because the search compares the text exactly.
  const auto listed = [](const auto& order, std::string_view extension) {
    std::string line = ".RI (";
    for (std::size_t i = 0; i < order.size(); ++i)
      line +=
          (i == 0 ? " " : " \", \" ") + std::string(EditionName(order[i])) + std::string(extension);
    return line + " )";
  };
  // The expected lines come from the same ProbeOrder table as the code, so a change to a pass's
  // order fails here until the page is changed too.
  for (const std::string& line : {listed(ProbeOrder<&EditionRow::clearPlace>(), ".udl"),
                                  listed(ProbeOrder<&EditionRow::scrambledPlace>(), ".xdl")})
    EXPECT_NE(page.find(line), std::string::npos) << "not in the manual page: " << line;
}

// Ranking creates its files through DataLinkPath itself, so the literals here pin the spelling of
// the paths independently of it.
TEST(DataLinkPaths, AreRelativeToTheCurrentFolder) {
#ifdef _WIN32
  EXPECT_EQ(DataLinkPath(Edition::Molvera, DataLinkKind::Clear), ".\\Molvera.udl");
  EXPECT_EQ(DataLinkPath(Edition::Bravik, DataLinkKind::Scrambled), ".\\Bravik.xdl");
#else
  EXPECT_EQ(DataLinkPath(Edition::Molvera, DataLinkKind::Clear), "./Molvera.udl");
  EXPECT_EQ(DataLinkPath(Edition::Bravik, DataLinkKind::Scrambled), "./Bravik.xdl");
#endif
}

// On Windows the file system ignores letter case, so "molvera.udl" is the Molvera data link
// there, as it would be in the product's own folder.
#ifdef _WIN32
constexpr bool kNamesIgnoreCase = true;
#else
// Decided by the platform at compile time, not by probing the folder: outside Windows these tests
// assume a case-sensitive file system.
constexpr bool kNamesIgnoreCase = false;
#endif

// ---- detection ------------------------------------------------------------------------------

struct DetectionCase {
  // Used as the suffix of the test's name, so it must be unique in the table and hold just
  // letters, digits and underscores, as GoogleTest requires.
  const char* name;
  std::vector<std::string> files;
  std::vector<std::string> folders;
  std::vector<std::pair<std::string, std::string>> links;  // name -> target
  EditionProbe expected;
};

// The plain TESTs also named Detection do not use this fixture. The table's cases run as
// "Folders/Detection", so a filter of "Detection.*" selects the plain tests alone.
class Detection : public ::testing::TestWithParam<DetectionCase> {};

TEST_P(Detection, FindsTheEditionByTheTwoPasses) {
  TestFolder folder;
  // A one-letter content is no data link, which shows that detection goes by the presence of a
  // file and not by what it holds.
  for (const auto& f : GetParam().files) WriteFile(f, ToBytes("x"));
  for (const auto& d : GetParam().folders) fs::create_directory(d);
  // Links are made last, so a target listed in files or folders already exists; in dangling_link
  // the target is absent on purpose. The pair holds name then target, while the macro takes the
  // target first.
  for (const auto& [name, target] : GetParam().links)
    MAKE_LINK_OR_SKIP(testing::LinkKind::Symbolic, target, name);
  const auto before = FolderEntries();
  EXPECT_EQ(DataLinkFiles().DetectEdition(), GetParam().expected);
  EXPECT_EQ(FolderEntries(), before) << "detection must change nothing";
}

// Several rows put a tempting wrong answer beside the right one. In clear_beats_scrambled,
// Molvera.xdl leads the scrambled ranking but loses to any clear file. In folder_is_not_a_file,
// both Molvera names are folders, so the clear pass finds nothing and the scrambled pass settles
// on Tindrel. A link counts when it leads to a file, not when it dangles or leads to a folder;
// link_to_a_file is thus detected even though securing such a link is refused further down.
INSTANTIATE_TEST_SUITE_P(
    Folders, Detection,
    ::testing::Values(
        DetectionCase{"empty", {}, {}, {}, {Edition::None, false}},
        DetectionCase{"one_clear", {"Tindrel.udl"}, {}, {}, {Edition::Tindrel, true}},
        DetectionCase{"one_scrambled", {"Quesny.xdl"}, {}, {}, {Edition::Quesny, false}},
        DetectionCase{"clear_beats_scrambled",
                      {"Tindrel.udl", "Molvera.xdl"},
                      {},
                      {},
                      {Edition::Tindrel, true}},
        DetectionCase{
            "same_edition_both", {"Quesny.udl", "Quesny.xdl"}, {}, {}, {Edition::Quesny, true}},
        DetectionCase{"folder_is_not_a_file",
                      {"Tindrel.xdl"},
                      {"Molvera.udl", "Molvera.xdl"},
                      {},
                      {Edition::Tindrel, false}},
        DetectionCase{"names_are_exact",
                      {"Molvera.udl.bak", ".Molvera.xdl.0123abcd.tmp", "Molvera.udlx"},
                      {},
                      {},
                      {Edition::None, false}},
        DetectionCase{"lower_case_clear",
                      {"molvera.udl"},
                      {},
                      {},
                      kNamesIgnoreCase ? EditionProbe{Edition::Molvera, true} : EditionProbe{}},
        DetectionCase{"upper_case_scrambled",
                      {"MOLVERA.XDL"},
                      {},
                      {},
                      kNamesIgnoreCase ? EditionProbe{Edition::Molvera, false} : EditionProbe{}},
        DetectionCase{"dangling_link",
                      {"Bravik.xdl"},
                      {},
                      {{"Molvera.udl", "missing"}},
                      {Edition::Bravik, false}},
        DetectionCase{
            "link_to_a_file", {"target"}, {}, {{"Quesny.udl", "target"}}, {Edition::Quesny, true}},
        DetectionCase{"link_to_a_folder",
                      {"Bravik.xdl"},
                      {"dir"},
                      {{"Molvera.udl", "dir"}},
                      {Edition::Bravik, false}}),
    [](const auto& p) { return p.param.name; });

// The ranking of each pass: every pair of editions, and all four.
struct RankingCase {
  // Selects the pass under test: every file of the case gets this kind, and the expected
  // clearFound follows from it.
  DataLinkKind kind;
  std::vector<Edition> present;
  Edition winner;
};

class Ranking : public ::testing::TestWithParam<RankingCase> {};

TEST_P(Ranking, DecidesBetweenTheEditionsPresent) {
  TestFolder folder;
  for (Edition e : GetParam().present) WriteFile(DataLinkPath(e, GetParam().kind), ToBytes("x"));
  EXPECT_EQ(DataLinkFiles().DetectEdition(),
            (EditionProbe{GetParam().winner, GetParam().kind == DataLinkKind::Clear}));
}

// Clear data links: Bravik over Quesny over Tindrel over Molvera.
// Scrambled only: Molvera over Quesny over Tindrel over Bravik.
std::vector<RankingCase> RankingCases() {
  using enum Edition;
  constexpr DataLinkKind kUdl = DataLinkKind::Clear, kXdl = DataLinkKind::Scrambled;
  // Four editions make six pairs, which fix the whole order of a pass; the seventh row checks that
  // the winner holds with all of them present. The two orders are not mirror images: Molvera and
  // Bravik swap ends, but Quesny beats Tindrel in both.
  return {
      {kUdl, {Molvera, Tindrel}, Tindrel},
      {kUdl, {Molvera, Quesny}, Quesny},
      {kUdl, {Molvera, Bravik}, Bravik},
      {kUdl, {Tindrel, Quesny}, Quesny},
      {kUdl, {Tindrel, Bravik}, Bravik},
      {kUdl, {Quesny, Bravik}, Bravik},
      {kUdl, {Molvera, Tindrel, Quesny, Bravik}, Bravik},
      {kXdl, {Bravik, Tindrel}, Tindrel},
      {kXdl, {Bravik, Quesny}, Quesny},
      {kXdl, {Bravik, Molvera}, Molvera},
      {kXdl, {Tindrel, Quesny}, Quesny},
      {kXdl, {Tindrel, Molvera}, Molvera},
      {kXdl, {Quesny, Molvera}, Molvera},
      {kXdl, {Molvera, Tindrel, Quesny, Bravik}, Molvera},
  };
}

// The first row becomes "clear_Molvera_Tindrel". Names stay unique as long as no two rows of one
// kind list the same editions in the same order.
INSTANTIATE_TEST_SUITE_P(BothPasses, Ranking, ::testing::ValuesIn(RankingCases()),
                         [](const auto& p) {
                           std::string name =
                               p.param.kind == DataLinkKind::Clear ? "clear" : "scrambled";
                           for (Edition e : p.param.present)
                             name.append("_").append(EditionName(e));
                           return name;
                         });

#ifdef _WIN32
// A share mode of 0 makes any further attempt to open the file fail, so detection must find it
// without needing to read it.
TEST(Detection, LockedFileStillCounts) {
  TestFolder folder;
  WriteFile("Molvera.xdl", ToBytes("x"));
  // held open by "another process" that shares nothing
  const UniqueFileHandle locked(
      CreateFileW(L"Molvera.xdl", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  // Without the lock actually held, the check below would pass and prove nothing.
  ASSERT_TRUE(locked);
  EXPECT_EQ(DataLinkFiles().DetectEdition(), (EditionProbe{Edition::Molvera, false}));
}
#else
// Runs `check` in a child process without root's power to read any file, or here when this
// process has none. The child's failures come back as its exit status. Unless told otherwise,
// the child may reach the folder's entries.
void WithoutPrivileges(const std::function<void()>& check, bool folderSearchable = true) {
  // An ordinary user is already subject to permission bits, so no child is needed and the folder's
  // mode stays as it is.
  if (!testing::RunningAsRoot()) return check();
  // The child runs as a user who does not own the folder, so it needs the search bit for others to
  // reach names in it. A test about a folder that cannot be searched must pass false, or this line
  // would undo its set-up.
  if (folderSearchable) fs::permissions(".", fs::perms::others_exec, fs::perm_options::add);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The order matters: once the user id is given up, the process may no longer change its
    // groups. Status 2 is reserved for a failure here, so the parent can tell it from a failed
    // check (1) and a passed one (0).
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(2);
    check();
    // An ASSERT inside the check returns from the check alone, so its failure is picked up from
    // HasFailure. _exit ends the child without running destructors or exit handlers, which belong
    // to the parent; a normal return would carry on with the rest of the test in both processes.
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the unprivileged check died";
  // The skip returns from this helper only. The caller's remaining statements still run, including
  // any that restore permissions.
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "root's privileges cannot be dropped here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the unprivileged check failed (its output is above)";
}

TEST(Detection, UnreadableFileStillCounts) {
  TestFolder folder;
  WriteFile("Molvera.xdl", ToBytes("x"));
  fs::permissions("Molvera.xdl", fs::perms::none);
  WithoutPrivileges([] {
    // Proves the set-up first: if the file could be opened, finding it would say nothing about
    // unreadable files. close runs only after a successful open, so errno below is still the one
    // open set.
    const int fd = ::open("Molvera.xdl", O_RDONLY);
    if (fd >= 0) ::close(fd);
    ASSERT_LT(fd, 0) << "the file must really be unreadable for this test";
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(DataLinkFiles().DetectEdition(), (EditionProbe{Edition::Molvera, false}));
  });
}

TEST(Detection, FailingLookUpStopsItNamingTheFileAndTheSystemsText) {
  TestFolder folder;
  WriteFile("Bravik.xdl", ToBytes("x"));
  // Nobody may look up a name in the folder: not even whether a data link is there.
  fs::permissions(".", fs::perms::owner_read | fs::perms::owner_write);
  // With read and write but no search permission on the folder, every look-up of a name in it is
  // refused, even for its owner. Root would not be stopped, hence the child.
  WithoutPrivileges(
      [] {
        try {
          DataLinkFiles().DetectEdition();
          ADD_FAILURE() << "a look-up that failed is no missing file";
        } catch (const FileError& e) {
          EXPECT_EQ(e.code(), std::errc::permission_denied);
          // Molvera.udl is the look-up expected to be reported although Molvera ranks last among
          // clear data links, so the clear pass does not begin with its strongest edition.
          // Bravik.xdl, which is there, must not be reported as found.
          EXPECT_EQ(e.path(), "./Molvera.udl");
          EXPECT_EQ(std::string(e.what()), "./Molvera.udl: " + testing::PlatformWording(EACCES));
        }
      },
      /*folderSearchable=*/false);
  // Gives the search right back first: without it an unprivileged process can neither look up nor
  // delete the file inside. This line is reached even when the helper skipped or recorded a
  // failure.
  fs::permissions(".", fs::perms::owner_all);
  EXPECT_EQ(FolderEntries(), std::set<std::string>{"Bravik.xdl"});
}
#endif

// ---- securing and reading -------------------------------------------------------------------

struct SecureCase {
  const char* name;
  SecretBytes clear;
};

class Securing : public ::testing::TestWithParam<SecureCase> {};

// Follows one conversion to its end: the clear name is gone, the old scrambled file is replaced,
// the content reads back byte for byte, and detection now reports the same edition without a clear
// file.
TEST_P(Securing, ScrambledFileReadsBackAsTheFormerClearFile) {
  TestFolder folder;
  WriteFile("Tindrel.udl", GetParam().clear);
  WriteFile("Tindrel.xdl", DataLinkScrambler::Scramble(kOlderClear));  // replaced
  DataLinkFiles files;
  files.SecureClearDataLink(Edition::Tindrel);

  EXPECT_EQ(FolderEntries(), std::set<std::string>{"Tindrel.xdl"});
  // Comparing with a second call of Scramble relies on it giving the same output for the same
  // input.
  EXPECT_EQ(ReadFile("Tindrel.xdl"), DataLinkScrambler::Scramble(GetParam().clear));
  EXPECT_EQ(files.ReadDataLink(Edition::Tindrel), GetParam().clear);
  EXPECT_EQ(files.DetectEdition(), (EditionProbe{Edition::Tindrel, false}));
}

// The stored bytes must come back unchanged, not a tidied form of the text: the byte order mark,
// its absence, the final line break and the two trailing spaces all have to survive. An empty file
// is converted too, whereas a file with text but no initialization string is refused in the next
// table.
INSTANTIATE_TEST_SUITE_P(
    Contents, Securing,
    ::testing::Values(SecureCase{"windows_document_with_bom_and_final_crlf", kClear},
                      SecureCase{"utf16_without_byte_order_mark",
                                 testing::Utf16DataLinkWithoutMark(
                                     u"Provider=SQLOLEDB.1;Password=Ação;Data Source=.")},
                      SecureCase{"no_final_line_break", ToBytes("Provider=SQLOLEDB.1  ")},
                      SecureCase{"empty", {}}),  // holds nothing to lose
    [](const auto& p) { return p.param.name; });

// A clear data link this program cannot read may still be the technician's only readable copy
// of it, in a form another program reads: it is neither converted nor deleted, and the run
// stops with a message naming it and why. An older scrambled file stays as it was.
struct UnreadableCase {
  const char* name;
  SecretBytes clear;
  // The reason exactly as it appears in the message, in parentheses after the path.
  const char* why;
};

class UnreadableClearDataLink : public ::testing::TestWithParam<UnreadableCase> {};

// Refusal has to come before any change: both files keep their names and contents, and the
// scrambled one still holds the older data link, so neither half of a conversion took place.
TEST_P(UnreadableClearDataLink, StaysAsItIsWithAMessageNamingIt) {
  TestFolder folder;
  WriteFile("Quesny.udl", GetParam().clear);
  WriteFile("Quesny.xdl", DataLinkScrambler::Scramble(kOlderClear));
  try {
    DataLinkFiles().SecureClearDataLink(Edition::Quesny);
    ADD_FAILURE() << "a data link that cannot be read must not be converted";
  } catch (const FileError& e) {
    EXPECT_EQ(e.code(), make_error_code(Refusal::Unreadable));
    EXPECT_EQ(e.path(), kHere + "Quesny.udl");
    EXPECT_EQ(std::string(e.what()),
              kHere + "Quesny.udl (" + GetParam().why + "): " + e.code().message());
  }
  EXPECT_EQ(FolderEntries(), (std::set<std::string>{"Quesny.udl", "Quesny.xdl"}));
  EXPECT_EQ(ReadFile("Quesny.udl"), GetParam().clear);
  EXPECT_EQ(DataLinkScrambler::Unscramble(ReadFile("Quesny.xdl")), kOlderClear);
}

// The UTF-16 case is cut to 7 bytes: 2 for the byte order mark, 2 each for "P" and "r", and 1 for
// "o", whose second byte is missing. Its length is given explicitly because a string built from
// the literal alone would end at the first zero byte. In unclosed_quote the quotation mark is
// never closed, so the end of the password cannot be determined.
INSTANTIATE_TEST_SUITE_P(
    Contents, UnreadableClearDataLink,
    ::testing::Values(
        UnreadableCase{"nul_bytes", SecretBytes(5, std::byte{0}), "o ficheiro não é texto"},
        UnreadableCase{"utf16_cut_in_half_a_character", ToBytes(std::string("\xFF\xFEP\0r\0o", 7)),
                       "o ficheiro não é texto"},
        UnreadableCase{"no_init_string", ToBytes("[oledb]\r\n; Everything after this line\r\n"),
                       "o ficheiro não tem cadeia de inicialização"},
        UnreadableCase{"unclosed_quote",
                       WindowsDataLink(u"Provider=SQLOLEDB.1;Password=\"sem fim;Data Source=."),
                       "a cadeia de inicialização está mal formada"}),
    [](const auto& p) { return p.param.name; });

// Securing deals with one edition per call. Bravik outranks Molvera in the clear pass, so
// Molvera.udl must stay in clear until a later run detects it.
TEST(Securing, OnlyTheDetectedEditionsClearFileIsConverted) {
  TestFolder folder;
  WriteFile("Molvera.udl", kOlderClear);
  WriteFile("Bravik.udl", kClear);
  DataLinkFiles files;
  const EditionProbe probe = files.DetectEdition();
  ASSERT_EQ(probe, (EditionProbe{Edition::Bravik, true}));
  files.SecureClearDataLink(probe.edition);
  EXPECT_EQ(FolderEntries(), (std::set<std::string>{"Bravik.xdl", "Molvera.udl"}));
  EXPECT_EQ(ReadFile("Molvera.udl"), kOlderClear);
  // the next run finds the remaining clear data link first
  EXPECT_EQ(files.DetectEdition(), (EditionProbe{Edition::Molvera, true}));
}

TEST(Securing, LetterCaseOfTheClearFileIsTheFileSystems) {
  TestFolder folder;
  WriteFile("molvera.udl", kClear);
  DataLinkFiles files;
  const EditionProbe probe = files.DetectEdition();
  if (!kNamesIgnoreCase) {
    // A value-initialized probe means no edition and no clear file, the same result as for an
    // empty folder.
    EXPECT_EQ(probe, EditionProbe{});
    return;
  }
  ASSERT_EQ(probe, (EditionProbe{Edition::Molvera, true}));
  files.SecureClearDataLink(probe.edition);
  // The new file takes the product's spelling of the name, not the lower-case one of the clear
  // file, which is gone.
  EXPECT_EQ(FolderEntries(), std::set<std::string>{"Molvera.xdl"});
  EXPECT_EQ(files.ReadDataLink(Edition::Molvera), kClear);
}

TEST(Securing, ScrambledFileGetsNoWiderPermissionsThanTheClearOne) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows files have no POSIX permission bits (their ACLs are not copied)";
#else
  TestFolder folder;
  // With the mask cleared, the mode seen below is the one the conversion asked for. Under a mask
  // of 022, a file created with 0666 would end up as 0644 and match the second case by accident.
  const mode_t oldMask = ::umask(0);
  for (fs::perms mode : {fs::perms::owner_read | fs::perms::owner_write,
                         fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                             fs::perms::others_read}) {
    // The second round starts with the first round's Quesny.xdl, mode 0600, still there. The
    // result must take its mode, 0644, from the new clear file and not from the file it replaces.
    WriteFile("Quesny.udl", kClear);
    fs::permissions("Quesny.udl", mode);
    DataLinkFiles().SecureClearDataLink(Edition::Quesny);
    EXPECT_EQ(fs::status("Quesny.xdl").permissions(), mode);
  }
  ::umask(oldMask);
#endif
}

#ifndef _WIN32  // owners and groups are POSIX
TEST(Securing, ScrambledFileKeepsTheClearFilesOwner) {
  if (!testing::RunningAsRoot()) GTEST_SKIP() << "only root may give a file to another user";
  TestFolder folder;
  WriteFile("Tindrel.udl", kClear);
  // Numeric ids need no matching accounts. They differ from root's, so a scrambled file left with
  // its creator's owner or group would be noticed.
  ASSERT_EQ(::chown("Tindrel.udl", 1234, 5678), 0);
  ASSERT_EQ(::chmod("Tindrel.udl", 0640), 0);
  DataLinkFiles().SecureClearDataLink(Edition::Tindrel);
  struct stat st {};
  ASSERT_EQ(::stat("Tindrel.xdl", &st), 0);
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(st.st_gid, 5678u);
  // The mask drops the file type bits that st_mode also carries. The group's read bit in 0640
  // makes keeping the group matter: with another group, other users would gain access.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}
#endif

// Opening Molvera.xdl for writing would follow the link and overwrite its target. The conversion
// has to replace the name itself, leaving "elsewhere" intact and a regular file in the link's
// place.
TEST(Securing, LinkNamedLikeTheScrambledFileIsReplacedNotWrittenThrough) {
  TestFolder folder;
  WriteFile("elsewhere", ToBytes("do not touch"));
  MAKE_LINK_OR_SKIP(testing::LinkKind::Symbolic, "elsewhere", "Molvera.xdl");
  WriteFile("Molvera.udl", kClear);
  DataLinkFiles().SecureClearDataLink(Edition::Molvera);
  EXPECT_FALSE(testing::IsSymbolicLink("Molvera.xdl"));
  EXPECT_EQ(ReadFile("elsewhere"), ToBytes("do not touch"));
  EXPECT_EQ(DataLinkFiles().ReadDataLink(Edition::Molvera), kClear);
}

// A clear data link whose content has another name: deleting it would leave the password in
// clear there. It is refused before anything changes.
class ClearDataLinkWithAnotherName : public ::testing::TestWithParam<testing::LinkKind> {};

// Detection accepts such a file, so the refusal has to come from SecureClearDataLink. A symbolic
// link and a second hard link are told apart by their codes, but share the advice in the message.
TEST_P(ClearDataLinkWithAnotherName, IsRefusedTouchingNothing) {
  TestFolder folder;
  fs::create_directory("outros");
  WriteFile("outros/ligacao.udl", kClear);
  MAKE_LINK_OR_SKIP(GetParam(), "outros/ligacao.udl", "Tindrel.udl");
  WriteFile("Tindrel.xdl", DataLinkScrambler::Scramble(kOlderClear));
  const auto before = FolderEntries();
  DataLinkFiles files;
  ASSERT_EQ(files.DetectEdition(), (EditionProbe{Edition::Tindrel, true}));
  try {
    files.SecureClearDataLink(Edition::Tindrel);
    ADD_FAILURE() << "the password would stay in clear in outros/ligacao.udl";
  } catch (const FileError& e) {
    EXPECT_EQ(e.path(), kHere + "Tindrel.udl");
    EXPECT_EQ(e.code(), GetParam() == testing::LinkKind::Symbolic ? testing::kSymbolicLinkRefusal
                                                                  : Refusal::OtherNames);
    // rfind with position 0 tests whether the message starts with the path.
    EXPECT_EQ(std::string(e.what()).rfind(kHere + "Tindrel.udl: ", 0), 0u) << e.what();
    EXPECT_NE(std::string(e.what()).find("tem de ser um ficheiro normal desta pasta"),
              std::string::npos)
        << e.what();
  }
  EXPECT_EQ(FolderEntries(), before);
  EXPECT_EQ(testing::IsSymbolicLink("Tindrel.udl"), GetParam() == testing::LinkKind::Symbolic);
  EXPECT_EQ(ReadFile("outros/ligacao.udl"), kClear);
  // The scrambled file still yields its older content, so nothing was converted before the
  // refusal.
  EXPECT_EQ(files.ReadDataLink(Edition::Tindrel), kOlderClear);
}

INSTANTIATE_TEST_SUITE_P(Links, ClearDataLinkWithAnotherName,
                         ::testing::Values(testing::LinkKind::Symbolic, testing::LinkKind::Hard),
                         [](const auto& p) {
                           return p.param == testing::LinkKind::Symbolic ? "symbolic" : "hard";
                         });

TEST(Securing, LeftoverTemporaryFilesAreRemovedAndOthersKept) {
  TestFolder folder;
  // Only this name belongs to the edition being converted: a dot, its scrambled file's name, eight
  // hex digits and ".tmp". The next one differs in the edition, and the ".bak" file lacks the
  // pattern altogether.
  WriteFile(".Quesny.xdl.0badf00d.tmp", ToBytes("half"));
  WriteFile(".Molvera.xdl.0badf00d.tmp", ToBytes("another edition's"));
  WriteFile("Quesny.xdl.bak", ToBytes("the operator's"));
  WriteFile("Quesny.udl", kClear);
  DataLinkFiles().SecureClearDataLink(Edition::Quesny);
  EXPECT_EQ(FolderEntries(),
            (std::set<std::string>{".Molvera.xdl.0badf00d.tmp", "Quesny.xdl", "Quesny.xdl.bak"}));
}

TEST(Securing, ReadingCannotHangOnAFifoOrExhaustMemoryOnAHugeFile) {
  TestFolder folder;
#ifndef _WIN32  // Windows has no FIFO that could stand under a file's name
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here. A
  // regression would therefore show as a test that hangs, not as a failed expectation.
  ASSERT_EQ(::mkfifo("Tindrel.udl", 0600), 0);
  EXPECT_THROW(DataLinkFiles().SecureClearDataLink(Edition::Tindrel), FileError);
  fs::remove("Tindrel.udl");
#endif

  WriteFile("Tindrel.udl", {});
  // 64 << 20 is 67,108,864 bytes. The size has to be refused, and the listing at the end shows
  // that no scrambled or temporary file was left behind.
  fs::resize_file("Tindrel.udl", 64 << 20);  // sparse: costs no disk
  try {
    DataLinkFiles().SecureClearDataLink(Edition::Tindrel);
    FAIL() << "a 64 MiB file is no data link";
  } catch (const FileError& e) {
    EXPECT_EQ(e.code(), std::errc::file_too_large);
  }
  EXPECT_EQ(FolderEntries(), std::set<std::string>{"Tindrel.udl"});
}

TEST(Reading, FileErrorsCarryThePathAndThePlatformsWording) {
  TestFolder folder;
  try {
    DataLinkFiles().ReadDataLink(Edition::Bravik);
    FAIL() << "no file to read";
  } catch (const FileError& e) {
    // Comparing with std::errc goes through the portable error condition, so it holds on both
    // platforms; the raw value checked below is the system's own number.
    EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(e.path(), kHere + "Bravik.xdl");
#ifdef _WIN32
    EXPECT_EQ(e.code().value(), ERROR_FILE_NOT_FOUND);
#else
    EXPECT_EQ(e.code().value(), ENOENT);
#endif
    EXPECT_EQ(std::string(e.what()),
              kHere + "Bravik.xdl: " + testing::PlatformWording(e.code().value()));
  }
}

// Edition::None is what DetectEdition returns for a folder without data links, so passing its
// result straight on must give an error that tells the operator every name that would have been
// accepted.
TEST(Reading, NoEditionIsFileNotFoundNamingEveryFileLookedFor) {
  TestFolder folder;
  try {
    DataLinkFiles().ReadDataLink(Edition::None);
    FAIL() << "nothing to read";
  } catch (const FileError& e) {
    EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
    const std::string what = e.what();
    for (const char* name : {"Molvera.udl", "Tindrel.udl", "Quesny.udl", "Bravik.udl",
                             "Molvera.xdl", "Tindrel.xdl", "Quesny.xdl", "Bravik.xdl"})
      EXPECT_NE(what.find(kHere + name), std::string::npos) << name;
  }
  // A failed read must not create anything in the folder.
  EXPECT_TRUE(FolderEntries().empty());
}

}  // namespace
}  // namespace dravolin::datalink
