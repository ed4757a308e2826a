// One check of a contract suite: whether it held, and what it checks.
#pragma once

#include <string>

namespace test_support {

struct ContractCheck {
  bool ok;
  std::string what;
};

}  // namespace test_support
