// The operator's actions on the local cloud service: they work on its SQLite
// file directly (while the service runs or not), not through requests.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "operation_table.h"
#include "platform/core/json.h"
#include "platform/core/result.h"

namespace orvane_cli {

struct OperatorAction {
  std::string_view name;
  std::string_view summary;
  std::vector<Param> args;
  // What it did or found, as JSON to print.
  std::function<platform::Result<platform::Json>(const std::string& dbPath, const Args&)> run;
};

const std::vector<OperatorAction>& operatorActions();
const OperatorAction* findOperatorAction(std::string_view name);
// The list for operator --help.
std::string describeOperatorActions();

}  // namespace orvane_cli
