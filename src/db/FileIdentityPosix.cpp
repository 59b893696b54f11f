#include <sys/stat.h>

#include "db/FileIdentity.h"

namespace dravolin::db {

std::optional<FileId> FileIdentity(const std::string& path) {
  struct stat st {};
  if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileId{static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino)};
}

}  // namespace dravolin::db
