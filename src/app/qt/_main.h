#pragma once
#include <QTimer>
#include <QWidget>

#include "app/DatabaseComponents.h"
#include "app/WindowModel.h"
#include "app/qt/QtOperator.h"

class QLabel;
class QPushButton;

namespace dravolin::app {

// The program's only window: the warnings, the acceptance gate, "Executar" and "Sair". It owns
// the database components for the life of the program. What its buttons do and what shows
// during a run is the window's model; this class draws it.
class Tmain final : public QWidget, public DatabaseComponents, private WindowView {
 public:
  explicit Tmain(QWidget* parent = nullptr);
  // With another run than the cleaning run behind Executar (tests, benchmarks).
  explicit Tmain(WindowModel::Run run, QWidget* parent = nullptr);
  ~Tmain() override;

  QLabel* Label1;
  QLabel* Label2;
  QLabel* Label3;
  QLabel* Label4;
  QPushButton* btcondicoes;
  QPushButton* btcancel;
  QPushButton* btexec;

  void FormCreate();
  void btcondicoesClick();
  void btexecClick();
  void btcancelClick();

  // A run started by Executar has not ended yet.
  bool Running() const { return model_.Running(); }

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void SetShown(std::string_view component, bool shown) override;
  void SetEnabled(std::string_view component, bool enabled) override;
  void SetFocus(std::string_view component) override;
  void ShowProgress(const ProgressView& view) override;
  void HideProgress() override;
  cleaning::DialogResult ShowBox(const cleaning::Dialog& dialog) override;
  void Close() override;
  void Wake() override;
  void StartFrames() override;
  void StopFrames() override;
  QWidget* Component(std::string_view name) const;

  bool centred_ = false;
  QtOperator operator_;  // the progress window, built once the window is up, and the boxes
  QTimer frames_;
  WindowModel model_;  // last: a run still going ends before the rest goes
};

}  // namespace dravolin::app
