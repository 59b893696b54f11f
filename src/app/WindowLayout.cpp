#include "app/WindowLayout.h"

#include <stdexcept>

namespace dravolin::app {

namespace {

constexpr Rgb kNavy{0x00, 0x00, 0x80};
constexpr Rgb kRed{0xFF, 0x00, 0x00};

constexpr ComponentLayout kComponents[] = {
    {"Label1",
     ComponentKind::Label,
     101,
     "LIMPEZA DE BASE DE DADOS",
     {25, 8, 181, 16},
     FontSpec{13, true},
     kNavy,
     true,
     false,
     true,
     -1},
    {"Label2",
     ComponentKind::Label,
     102,
     "ATENÇÃO: Esta ferramenta permite reinicializar a base de dados depois do periodo "
     "experimental.",
     {25, 36, 544, 13},
     FontSpec{11, true},
     kRed,
     true,
     false,
     true,
     -1},
    {"Label3",
     ComponentKind::Label,
     103,
     "Deverá ser utilizada APENAS por alguem habilitado para o efeito com pleno conhecimento de "
     "que a sua utilização indevida poderá causar a perda irreversível dos dados do programa.",
     {28, 58, 560, 29},
     std::nullopt,
     std::nullopt,
     false,
     true,
     true,
     -1},
    {"Label4",
     ComponentKind::Label,
     104,
     "A Orvalde não poderá ser responsabilizada por quaisquer danos recorrentes da utilização "
     "deste programa. Tenha em atenção que as seguranças são importantes e imprescindiveis para "
     "o funcionamento de qualquer aplicação informática.",
     {27, 101, 526, 57},
     std::nullopt,
     std::nullopt,
     false,
     true,
     true,
     -1},
    {"btcondicoes",
     ComponentKind::Button,
     105,
     "Li e aceito as condições",
     {101, 183, 253, 25},
     std::nullopt,
     std::nullopt,
     false,
     false,
     true,
     0},
    {"btcancel",
     ComponentKind::Button,
     106,
     "Sair",
     {461, 183, 75, 25},
     std::nullopt,
     std::nullopt,
     false,
     false,
     true,
     1},
    {"btexec",
     ComponentKind::Button,
     107,
     "Executar",
     {359, 183, 97, 25},
     std::nullopt,
     std::nullopt,
     false,
     false,
     false,
     2},
};

constexpr WindowLayout kMainWindow{
    "main", "Orvalde Dravolin V", 595, 227, {0xFF, 0xFF, 0xFF}, "Tahoma", {11, false}, kComponents};

}  // namespace

const WindowLayout& MainWindowLayout() {
  return kMainWindow;
}

const ComponentLayout& LayoutComponent(std::string_view name) {
  for (const ComponentLayout& c : kComponents)
    if (name == c.name) return c;
  throw std::out_of_range("no component " + std::string(name));
}

std::string WindowCaption(std::string_view version) {
  return kMainWindow.captionPrefix + std::string(version);
}

std::string ProgressText(std::size_t number, std::size_t total) {
  return "A executar a instrução " + std::to_string(number) + " de " + std::to_string(total) + "…";
}

}  // namespace dravolin::app
