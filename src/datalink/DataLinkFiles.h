#pragma once
#include <memory>
#include <string>

#include "common/Wipe.h"
#include "datalink/Edition.h"
#include "datalink/FileSystem.h"

namespace dravolin::datalink {

enum class DataLinkKind { Clear, Scrambled };

// "./Molvera.udl", "./Molvera.xdl" (".\" on Windows): always relative to the current folder.
std::string DataLinkPath(Edition edition, DataLinkKind kind);

// Everything done with data link files in the process's current folder: which edition is
// installed, turning a clear data link into the scrambled form, and reading it back. A data
// link's bytes are held as they stand on disk, or unscrambled, and never decoded here.
class DataLinkFiles {
 public:
  DataLinkFiles();                         // on the real file system
  explicit DataLinkFiles(FileSystem& fs);  // on the given one (not owned)
  ~DataLinkFiles();

  // Clear data links first; only if there is none, the scrambled ones. Each pass looks in the
  // order of its place in the edition table (Edition.h), and the last found wins.
  // Only looks at which files exist; a look-up that fails other than for a missing file is a
  // FileError naming the file.
  EditionProbe DetectEdition() const;

  // Scrambles the edition's clear data link into its scrambled data link, replacing that file
  // atomically and giving it the clear file's permissions and owner, then deletes the clear
  // file. At every moment the folder holds a data link with the same content. A clear data link
  // must be a regular file of the folder with no other name: a symbolic link (on Windows a
  // symbolic link or junction) or a hard-linked file is a FileError naming it, and nothing is
  // converted or changed. A clear file that cannot be deleted, or that stays after the system
  // reported it deleted, is a FileError naming it; the scrambled file stays.
  void SecureClearDataLink(Edition edition) const;

  // The unscrambled content of the edition's scrambled data link. With Edition::None, a
  // file-not-found error naming the data link files looked for.
  SecretBytes ReadDataLink(Edition edition) const;

  // True for the name of a temporary file left by an interrupted conversion of that edition.
  static bool IsConversionLeftover(const std::string& name, Edition edition);

 private:
  std::unique_ptr<FileSystem> owned_;
  FileSystem* fs_;
};

}  // namespace dravolin::datalink
