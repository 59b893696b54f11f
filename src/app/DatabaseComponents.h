#pragma once
#include "db/Command.h"
#include "db/Connection.h"
#include "db/Table.h"

namespace dravolin::app {

// The three database components the program's window owns for the life of the program, the
// same in both front ends: the connection, the command and the numbering table on it.
struct DatabaseComponents {
  DatabaseComponents() { numdoc.SetTableName("numdoc"); }

  db::Connection cn;
  db::Command cmd{cn};
  db::Table numdoc{cn};
};

}  // namespace dravolin::app
