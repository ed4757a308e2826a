// The rights asked of pkexec: its answers as the launcher sees them, the program's own exit
// status carried through, arguments handed over as they are (no shell between), and no
// pkexec that is missing or named by a relative path ever started.
#include "platform/posix/elevation.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace {

using platform::ElevationResult;

struct ElevationCase {
  const char* name;
  const char* answer;  // ODFLASH_FAKE_PKEXEC: grant, dismiss or refuse
  std::string pkexec;
  std::string program;
  std::vector<std::string> args;
  ElevationResult result;
  int exit_status;  // when it ran
};

const std::string kFake = ODFLASH_FAKE_PKEXEC;
// Exit 0 exactly when the one argument arrived byte for byte.
const std::vector<std::string> kArgumentArrives = {
    "-c", "test \"$1\" = 'x; touch /nonexistent/y $(id)'", "sh", "x; touch /nonexistent/y $(id)"};

std::vector<ElevationCase> Cases() {
  // clang-format off
  return {
      {"GrantedRunsTheProgram",     "grant",   kFake, "/bin/sh", {"-c", "exit 3"},        ElevationResult::Ran,         3},
      {"ArgumentsReachItUntouched", "grant",   kFake, "/bin/sh", kArgumentArrives,        ElevationResult::Ran,         0},
      {"AProgramKilledBySignal",    "grant",   kFake, "/bin/sh", {"-c", "kill -TERM $$"}, ElevationResult::Ran,         128 + 15},
      {"DialogDismissed",           "dismiss", kFake, "/bin/sh", {"-c", "exit 0"},        ElevationResult::Refused,     0},
      {"NotAuthorised",             "refuse",  kFake, "/bin/sh", {"-c", "exit 0"},        ElevationResult::Refused,     0},
      {"NoPkexecInstalled",         "grant",   "/nonexistent/pkexec", "/bin/sh", {"-c", "exit 0"}, ElevationResult::Unavailable, 0},
      {"PkexecByRelativeName",      "grant",   "pkexec", "/bin/sh", {"-c", "exit 0"},     ElevationResult::Unavailable, 0},
      {"ProgramByRelativeName",     "grant",   kFake, "sh",      {"-c", "exit 0"},        ElevationResult::Unavailable, 0},
  };
  // clang-format on
}

class ElevationTest : public testing::TestWithParam<ElevationCase> {};

TEST_P(ElevationTest, AnswersAsPkexecDid) {
  const ElevationCase& c = GetParam();
  setenv("ODFLASH_FAKE_PKEXEC", c.answer, 1);
  const platform::Elevation elevation = platform::RunThroughPkexec(c.pkexec, c.program, c.args);
  unsetenv("ODFLASH_FAKE_PKEXEC");
  EXPECT_EQ(elevation.result, c.result);
  if (c.result == ElevationResult::Ran) {
    EXPECT_EQ(elevation.exit_status, c.exit_status);
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, ElevationTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<ElevationCase>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
