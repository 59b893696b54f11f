/*
 * Maps an edition to the stem of its data link file names; None or an unlisted value gives an
 * empty view.
 */
#include "datalink/Edition.h"

namespace dravolin::datalink {

std::string_view EditionName(Edition edition) {
  switch (edition) {
    case Edition::Molvera:
      return "Molvera";
    case Edition::Tindrel:
      return "Tindrel";
    case Edition::Quesny:
      return "Quesny";
    case Edition::Bravik:
      return "Bravik";
    case Edition::None:
      break;
  }
  return {};
}

}  // namespace dravolin::datalink
