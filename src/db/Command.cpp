#include "db/Command.h"

#include "db/Connection.h"
#include "db/Statement.h"

namespace dravolin::db {

void Command::Execute() {
  Connection::Use use(cn_);
  Statement statement(cn_);
  statement.ExecDirect(text_);
  statement.DiscardResults();
}

}  // namespace dravolin::db
