// Modules loaded from bytes in memory, as the program loads the Qt host it carries: a
// module loads and runs, one whose library is missing is refused with the loader's words
// (the case of a machine without Qt), and no case leaves a descriptor open.
#include "platform/posix/memory_module.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> FileBytes(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int OpenDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

struct LoadCase {
  const char* name;
  bool fixture;  // the bytes are a module the build made
  std::vector<unsigned char> bytes;
  int answer;           // what the module's function returns; 0 when it must not load
  const char* refusal;  // part of the reason given when it does not
};

std::vector<LoadCase> Cases() {
  return {
      {"AModule", true, FileBytes(ODFLASH_ANSWER_MODULE), 42, ""},
      {"AModuleWhoseLibraryIsMissing", true, FileBytes(ODFLASH_MODULE_NEEDING_ABSENT_LIBRARY), 0,
       "libodflash_fixture_answer_library.so"},
      {"NotAModule", false, std::vector<unsigned char>(256, 'x'), 0, "invalid ELF header"},
      {"NoBytes", false, {}, 0, "empty"},
  };
}

class MemoryModule : public ::testing::TestWithParam<LoadCase> {};

TEST_P(MemoryModule, LoadsWhatLoadsAndSaysWhyNotOtherwise) {
  const LoadCase& c = GetParam();
  ASSERT_FALSE(c.fixture && c.bytes.empty()) << "the fixture module was not built";
  const int descriptors = OpenDescriptors();
  std::string why;
  void* module = platform::OpenModuleFromMemory(c.bytes.data(), c.bytes.size(), c.name, &why);
  EXPECT_EQ(OpenDescriptors(), descriptors);
  if (c.answer == 0) {
    EXPECT_EQ(module, nullptr);
    EXPECT_NE(why.find(c.refusal), std::string::npos) << why;
    return;
  }
  ASSERT_NE(module, nullptr) << why;
  using Answer = int (*)();
  const auto answer =
      reinterpret_cast<Answer>(platform::ModuleSymbol(module, "odflash_fixture_answer", &why));
  ASSERT_NE(answer, nullptr) << why;
  EXPECT_EQ(answer(), c.answer);
  why.clear();
  EXPECT_EQ(platform::ModuleSymbol(module, "no_such_entry", &why), nullptr);
  EXPECT_NE(why.find("no_such_entry"), std::string::npos) << why;
}

INSTANTIATE_TEST_SUITE_P(Bytes, MemoryModule, ::testing::ValuesIn(Cases()),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

}  // namespace
