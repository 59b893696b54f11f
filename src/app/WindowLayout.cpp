#include "app/WindowLayout.h"

#include <stdexcept>

namespace dravolin::app {

namespace {

constexpr Rgb kNavy{0x00, 0x00, 0x80};
constexpr Rgb kRed{0xFF, 0x00, 0x00};

constexpr ComponentLayout kComponents[] = {
    {.name = "Label1",
     .kind = ComponentKind::Label,
     .id = 101,
     .caption = "LIMPEZA DE BASE DE DADOS",
     .geometry = {25, 8, 181, 16},
     .font = FontStyle{13, true},
     .colour = kNavy,
     .autoSize = true},
    {.name = "Label2",
     .kind = ComponentKind::Label,
     .id = 102,
     .caption = "ATENÇÃO: Esta ferramenta permite reinicializar a base de dados depois do periodo "
                "experimental.",
     .geometry = {25, 36, 544, 13},
     .font = FontStyle{11, true},
     .colour = kRed,
     .autoSize = true},
    {.name = "Label3",
     .kind = ComponentKind::Label,
     .id = 103,
     .caption = "Deverá ser utilizada APENAS por alguem habilitado para o efeito com pleno "
                "conhecimento de que a sua utilização indevida poderá causar a perda irreversível "
                "dos dados do programa.",
     .geometry = {28, 58, 560, 29},
     .wordWrap = true},
    {.name = "Label4",
     .kind = ComponentKind::Label,
     .id = 104,
     .caption = "A Orvalde não poderá ser responsabilizada por quaisquer danos recorrentes da "
                "utilização deste programa. Tenha em atenção que as seguranças são importantes e "
                "imprescindiveis para o funcionamento de qualquer aplicação informática.",
     .geometry = {27, 101, 526, 57},
     .wordWrap = true},
    {.name = "btcondicoes",
     .kind = ComponentKind::Button,
     .id = 105,
     .caption = "Li e aceito as condições",
     .geometry = {101, 183, 253, 25},
     .tabOrder = 0},
    {.name = "btcancel",
     .kind = ComponentKind::Button,
     .id = 106,
     .caption = "Sair",
     .geometry = {461, 183, 75, 25},
     .tabOrder = 1},
    {.name = "btexec",
     .kind = ComponentKind::Button,
     .id = 107,
     .caption = "Executar",
     .geometry = {359, 183, 97, 25},
     .enabled = false,
     .tabOrder = 2},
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

const ProgressLayout& ProgressWindowLayout() {
  static constexpr ProgressLayout kProgress{320, 64, {12, 10, 296, 16}, {12, 32, 296, 18}};
  return kProgress;
}

}  // namespace dravolin::app
