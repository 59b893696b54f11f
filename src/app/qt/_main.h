#pragma once
#include <QWidget>
#include <functional>
#include <memory>

#include "app/DatabaseComponents.h"

class QLabel;
class QPushButton;

namespace dravolin::app {

class QtOperator;

// Settings the toolkit reads as the application starts: call before the QApplication.
void PrepareToolkit();

// The program's only window: the warnings, the acceptance gate, "Executar" and "Sair". It
// owns the database components for the life of the program.
class Tmain final : public QWidget, public DatabaseComponents {
 public:
  explicit Tmain(QWidget* parent = nullptr);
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

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  bool centred_ = false;
  // The runs' operator, whose progress window is built once the window is up.
  std::unique_ptr<QtOperator> operator_;
};

}  // namespace dravolin::app
