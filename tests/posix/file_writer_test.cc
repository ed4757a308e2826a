// The POSIX file writer on its own: what it does with something planted at the name of its
// temporary file, where those names come from, and the mode a new file gets.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/file_writer.h"
#include "platform/posix/file_writer_posix.h"
#include "tests/support/container_fixtures.h"
#include "tests/support/posix/file_tree.h"

namespace {

namespace fs = std::filesystem;
using test_support::ReadWholeFile;

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// The suffixes the writer is given, in order; once they run out, always the last.
std::vector<std::string> g_suffixes;
size_t g_next_suffix = 0;
std::string ScriptedSuffix() {
  const std::string& suffix = g_suffixes[std::min(g_next_suffix, g_suffixes.size() - 1)];
  ++g_next_suffix;
  return suffix;
}

class FileWriterTest : public ::testing::Test {
 protected:
  void TearDown() override { platform::SetTemporarySuffixSourceForTests(nullptr); }
  std::string In(const std::string& name) const { return (dir_.path() / name).string(); }

  platform::WriteResult Write(const std::string& path, const std::string& text,
                              std::string* error) {
    platform::FileWrite write;
    write.path = path;
    return platform::WriteFileSafely(write, {text}, error);
  }

  test_support::ScratchDir dir_;
};

// Whatever stands at the temporary name the writer tries first (a link to a file that does
// not exist yet or to one that does, someone else's file, a FIFO) is never opened: its
// name is taken, so the writer moves on to another; what was planted and what it points to
// stay as they were.
TEST_F(FileWriterTest, SomethingPlantedAtTheTemporaryNameIsLeftAlone) {
  struct Plant {
    const char* what;
    void (*make)(const std::string& at, const std::string& victim);
  };
  const Plant plants[] = {
      {"link to a file not yet there",
       [](const std::string& at, const std::string& victim) { fs::create_symlink(victim, at); }},
      {"link to an existing file",
       [](const std::string& at, const std::string& victim) {
         std::ofstream(victim) << "victim";
         fs::create_symlink(victim, at);
       }},
      {"someone else's file",
       [](const std::string& at, const std::string&) { std::ofstream(at) << "theirs"; }},
      {"FIFO", [](const std::string& at, const std::string&) { mkfifo(at.c_str(), 0666); }},
  };
  int n = 0;
  for (const Plant& plant : plants) {
    const std::string target = In("report-" + std::to_string(n++) + ".json");
    const std::string planted = target + ".odflash-planted";
    plant.make(planted, In("victim-" + std::to_string(n)));
    g_suffixes = {"planted", "fresh"};
    g_next_suffix = 0;
    platform::SetTemporarySuffixSourceForTests(ScriptedSuffix);
    const auto before = test_support::Snapshot(dir_.path());

    std::string error;
    ASSERT_EQ(Write(target, "new", &error), platform::WriteResult::Written) << plant.what << error;
    EXPECT_EQ(ReadWholeFile(target), Bytes("new")) << plant.what;
    EXPECT_EQ(g_next_suffix, 2u) << plant.what;  // the planted name was passed over
    // The target appeared, and nothing else changed: no leftover "fresh" file either.
    EXPECT_EQ(test_support::Changes(before, test_support::Snapshot(dir_.path())),
              "created " + target + "\n")
        << plant.what;
  }

  // Every name the writer tries is taken: it gives up, and nothing is touched.
  const std::string target = In("blocked.json");
  fs::create_symlink(In("victim-blocked"), target + ".odflash-planted");
  g_suffixes = {"planted"};
  g_next_suffix = 0;
  platform::SetTemporarySuffixSourceForTests(ScriptedSuffix);
  const auto before = test_support::Snapshot(dir_.path());
  std::string error;
  EXPECT_EQ(Write(target, "new", &error), platform::WriteResult::Failed);
  EXPECT_EQ(error, target + ": cannot create a temporary file beside it: File exists");
  EXPECT_EQ(test_support::Changes(before, test_support::Snapshot(dir_.path())), "");
}

// The temporary name cannot be guessed ahead: 64 random bits, never the same twice, nothing
// of the process's id or the time in it.
TEST_F(FileWriterTest, TemporaryNamesAreRandom) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string suffix = platform::RandomTemporarySuffix();
    ASSERT_EQ(suffix.size(), 16u) << suffix;
    EXPECT_EQ(suffix.find_first_not_of("0123456789abcdef"), std::string::npos) << suffix;
    EXPECT_TRUE(seen.insert(suffix).second) << suffix;
  }
}

// A new file's mode is what was asked for less the umask, and never carries set-id or
// sticky bits, whatever was asked for.
TEST_F(FileWriterTest, ModeComesFromTheUmask) {
  struct Case {
    uint32_t permissions;
    mode_t umask_bits;
    mode_t mode;
  };
  const Case cases[] = {
      {0666, 022, 0644}, {0666, 077, 0600}, {0666, 0, 0666},
      {0775, 022, 0755}, {06777, 0, 0777},  {01755, 002, 0755},
  };
  for (const Case& c : cases) {
    const std::string target = In("mode-file");
    platform::FileWrite write;
    write.path = target;
    write.permissions = c.permissions;
    std::string error;
    platform::WriteResult result = platform::WriteResult::Failed;
    test_support::WithUmask(c.umask_bits,
                            [&] { result = platform::WriteFileSafely(write, {"x"}, &error); });
    ASSERT_EQ(result, platform::WriteResult::Written) << error;
    EXPECT_EQ(test_support::PermissionBits(target), c.mode)
        << std::oct << c.permissions << " umask " << c.umask_bits;
  }
}

}  // namespace
