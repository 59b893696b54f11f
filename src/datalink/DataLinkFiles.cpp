#include "datalink/DataLinkFiles.h"

#include <random>

#include "datalink/DataLinkScrambler.h"
#include "datalink/FileError.h"
#include "linkdocument/DataLinkDocument.h"

namespace dravolin::datalink {

namespace {

#ifdef _WIN32
constexpr std::string_view kHere = ".\\";
#else
constexpr std::string_view kHere = "./";
#endif

constexpr auto kClearOrder = ProbeOrder<&EditionRow::clearPlace>();
constexpr auto kScrambledOrder = ProbeOrder<&EditionRow::scrambledPlace>();

// Temporary files of a conversion: ".<Edition>.xdl.<8 hex digits>.tmp".
constexpr std::size_t kTempTagLength = 8;
constexpr std::string_view kTempSuffix = ".tmp";

std::string TempPrefix(Edition edition) {
  // Appended piece by piece: g++ 12 sees a false overlap in "." + std::string(...) at -O3.
  std::string prefix = ".";
  prefix += EditionName(edition);
  prefix += ".xdl.";
  return prefix;
}

std::string NewTempName(Edition edition) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device random;
  std::string name = TempPrefix(edition);
  for (std::size_t i = 0; i < kTempTagLength; ++i) name += kHex[random() % 16];
  return name + std::string(kTempSuffix);
}

// Removes a file of our own that is merely in the way; one that stays is harmless.
void RemoveIfPossible(FileSystem& fs, const std::string& path) {
  try {
    fs.Remove(path);
  } catch (const std::exception&) {
    // a leftover temporary file holds only scrambled bytes; the next conversion retries
  }
}

// Closes and removes a temporary file unless the conversion got as far as renaming it.
class TempFileGuard {
 public:
  TempFileGuard(FileSystem& fs, std::string path, FileSystem::Handle handle)
      : fs_(fs), path_(std::move(path)), handle_(handle) {}
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;
  ~TempFileGuard() {
    if (open_) {
      try {
        fs_.Close(handle_, path_);
      } catch (const std::exception&) {
        // the write already failed; that is the error being reported
      }
    }
    if (!renamed_) RemoveIfPossible(fs_, path_);
  }
  void Close() {
    open_ = false;
    fs_.Close(handle_, path_);
  }
  void Renamed() { renamed_ = true; }

 private:
  FileSystem& fs_;
  std::string path_;
  FileSystem::Handle handle_;
  bool open_ = true;
  bool renamed_ = false;
};

}  // namespace

std::string DataLinkPath(Edition edition, DataLinkKind kind) {
  return std::string(kHere) + std::string(EditionName(edition)) +
         (kind == DataLinkKind::Clear ? ".udl" : ".xdl");
}

DataLinkFiles::DataLinkFiles() : owned_(MakeRealFileSystem()), fs_(owned_.get()) {}
DataLinkFiles::DataLinkFiles(FileSystem& fs) : fs_(&fs) {}
DataLinkFiles::~DataLinkFiles() = default;

EditionProbe DataLinkFiles::DetectEdition() const {
  EditionProbe probe;
  for (Edition e : kClearOrder) {
    if (fs_->IsPresent(DataLinkPath(e, DataLinkKind::Clear))) probe = {e, true};
  }
  if (probe.edition != Edition::None) return probe;
  for (Edition e : kScrambledOrder) {
    if (fs_->IsPresent(DataLinkPath(e, DataLinkKind::Scrambled))) probe = {e, false};
  }
  return probe;
}

bool DataLinkFiles::IsConversionLeftover(const std::string& name, Edition edition) {
  const std::string prefix = TempPrefix(edition);
  if (name.size() != prefix.size() + kTempTagLength + kTempSuffix.size()) return false;
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  if (name.compare(name.size() - kTempSuffix.size(), kTempSuffix.size(), kTempSuffix) != 0)
    return false;
  for (std::size_t i = prefix.size(); i < prefix.size() + kTempTagLength; ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

void DataLinkFiles::SecureClearDataLink(Edition edition) const {
  const std::string clearPath = DataLinkPath(edition, DataLinkKind::Clear);
  const std::string scrambledPath = DataLinkPath(edition, DataLinkKind::Scrambled);

  // Deleting the clear file must delete the password: a link, or a file with other names,
  // would leave it in clear elsewhere on the disk. Such a file is refused before anything
  // changes.
  FileSystem::Content clear = fs_->Read(clearPath, FileSystem::Names::Sole);
  // The clear file goes once it is converted: only a data link that can be read is, so that one
  // in a form this program does not read stays for whoever can. (An empty file holds nothing.)
  if (!clear.bytes.empty()) {
    const auto read = ReadDataLinkDocument(clear.bytes);
    if (const DataLinkProblem* problem = std::get_if<DataLinkProblem>(&read))
      throw FileError(Refusal::Unreadable, clearPath, DataLinkProblemText(*problem));
  }
  const SecretBytes scrambled = DataLinkScrambler::Scramble(clear.bytes);
  clear.bytes = SecretBytes();  // the clear copy goes now, not after the file work

  for (const std::string& name : fs_->ListFolder()) {
    if (IsConversionLeftover(name, edition)) RemoveIfPossible(*fs_, std::string(kHere) + name);
  }

  // Write a new file beside the old one and rename it over: the scrambled data link is
  // either the old file or the complete new one, never a partial one.
  std::string tempPath;
  FileSystem::Handle handle{};
  for (int attempt = 0;; ++attempt) {
    tempPath = std::string(kHere) + NewTempName(edition);
    try {
      handle = fs_->CreateExclusive(tempPath, clear.permissions);
      break;
    } catch (const FileError& e) {
      if (e.code() != std::errc::file_exists || attempt == 10) throw;
    }
  }
  TempFileGuard temp(*fs_, tempPath, handle);
  fs_->Write(handle, scrambled, tempPath);
  fs_->Sync(handle, tempPath);
  temp.Close();
  fs_->Rename(tempPath, scrambledPath);
  temp.Renamed();
  fs_->SyncFolder();

  // Only now that the scrambled file is durable may the clear one go. If it cannot, the run
  // must not go on as if the password were no longer on disk.
  try {
    fs_->Remove(clearPath);
  } catch (const FileError& e) {
    throw FileError(e.code(), clearPath,
                    "não foi possível apagá-lo e ainda contém a ligação de dados em claro");
  }
}

SecretBytes DataLinkFiles::ReadDataLink(Edition edition) const {
  if (edition == Edition::None) {
    std::string looked;
    for (Edition e : kClearOrder) looked += DataLinkPath(e, DataLinkKind::Clear) + ", ";
    for (Edition e : kScrambledOrder) looked += DataLinkPath(e, DataLinkKind::Scrambled) + ", ";
    looked.resize(looked.size() - 2);
    throw FileError(std::make_error_code(std::errc::no_such_file_or_directory),
                    "Nenhum ficheiro de ligação de dados nesta pasta (procurados: " + looked + ")");
  }
  FileSystem::Content scrambled =
      fs_->Read(DataLinkPath(edition, DataLinkKind::Scrambled), FileSystem::Names::Any);
  return DataLinkScrambler::Unscramble(scrambled.bytes);
}

}  // namespace dravolin::datalink
