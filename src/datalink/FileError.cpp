#include "datalink/FileError.h"

namespace dravolin::datalink {

namespace {

class Refusals final : public std::error_category {
 public:
  const char* name() const noexcept override { return "datalink"; }

  std::string message(int code) const override {
    // Why a clear data link must stand in the folder as a file of its own: the conversion
    // deletes its name, and a password it left elsewhere would stay on the disk in clear.
    constexpr const char* kMustBeRegular =
        "; a ligação de dados em claro tem de ser um ficheiro normal desta pasta e não foi "
        "usada";
    switch (static_cast<Refusal>(code)) {
      case Refusal::NotRegular:
        return "não é um ficheiro normal";
      case Refusal::TooLarge:
        return "demasiado grande para uma ligação de dados";
      case Refusal::SymbolicLink:
        return std::string("é uma ligação simbólica") + kMustBeRegular;
      case Refusal::ReparsePoint:
        return std::string("é uma ligação simbólica ou uma junção do Windows") + kMustBeRegular;
      case Refusal::OtherNames:
        return std::string("tem outros nomes no disco (ligações físicas)") + kMustBeRegular;
      case Refusal::StillThere:
        return "o sistema deu-o como apagado, mas continua na pasta (outro programa pode tê-lo "
               "aberto)";
      case Refusal::Unreadable:
        return "não é uma ligação de dados que este programa consiga ler; ficou na pasta tal "
               "como estava, por converter";
    }
    return "recusado";
  }

  std::error_condition default_error_condition(int code) const noexcept override {
    switch (static_cast<Refusal>(code)) {
      case Refusal::NotRegular:
        return std::errc::invalid_argument;
      case Refusal::TooLarge:
        return std::errc::file_too_large;
      default:
        return {code, *this};
    }
  }
};

}  // namespace

const std::error_category& RefusalCategory() {
  static const Refusals category;
  return category;
}

}  // namespace dravolin::datalink
