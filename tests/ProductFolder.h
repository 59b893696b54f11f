#pragma once
// A product folder for a test: a temporary current folder holding a SQLite product database
// and the edition's clear data link that reaches it, plus the window's three components.
#include <memory>

#include "ProductDatabase.h"
#include "ScriptedOperator.h"
#include "cleaning/CleaningRun.h"
#include "datalink/DataLinkFiles.h"

namespace dravolin::testing {

class ProductFolder {
 public:
  ProductFolder(datalink::Edition edition, const std::string& schemaSql)
      : edition_(edition), db_("produto.db", schemaSql) {
    WriteFile(ClearPath(), db_.DataLink());
  }

  ProductDatabase& db() { return db_; }
  std::string ClearPath() const { return DataLinkPath(edition_, datalink::DataLinkKind::Clear); }
  std::string ScrambledPath() const {
    return DataLinkPath(edition_, datalink::DataLinkKind::Scrambled);
  }

  // One run of the cleaning with a scripted operator.
  void Run(const cleaning::PurgePlan& plan, ScriptedOperator& op,
           cleaning::RunProgress* progress = nullptr) {
    cleaning::CleaningRun(cn, cmd, numdoc, op, progress).Execute(plan);
  }

  db::Connection cn;
  db::Command cmd{cn};
  db::Table numdoc{cn};

 private:
  TestFolder folder_;
  datalink::Edition edition_;
  ProductDatabase db_;
};

}  // namespace dravolin::testing
