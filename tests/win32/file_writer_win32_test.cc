// The Win32 file writer under Wine (or Windows): one table of targets, with the folder
// before and after, and the files that must never be touched.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/file_writer.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

// A folder of the test's own under the system's temporary folder, removed with all it
// holds at the end.
class ScratchFolder {
 public:
  // The process id in the name keeps test programs that run at the same time apart. Two
  // ScratchFolders alive together in one process would share one folder, so each must end before
  // the next begins. GetTempPathA's answer ends in a backslash, so the name is appended directly.
  ScratchFolder() {
    char base[MAX_PATH] = {};
    GetTempPathA(sizeof base, base);
    path_ = std::string(base) + "odflash-writer-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(path_.c_str(), nullptr);
  }
  ~ScratchFolder() {
    // Names() has closed its search before the first deletion, so the listing is not disturbed and
    // no open handle holds the folder.
    for (const std::string& name : Names()) {
      const std::string full = path_ + "\\" + name;
      // DeleteFileA fails on a directory, so a subfolder falls through to RemoveDirectoryA, which
      // removes it only when it is empty.
      if (!DeleteFileA(full.c_str())) RemoveDirectoryA(full.c_str());
    }
    RemoveDirectoryA(path_.c_str());
  }
  const std::string& path() const { return path_; }
  // Gives bare names, of folders as well as files, in the order the system finds them.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((path_ + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    // FindFirstFileA has already filled in the first entry, so it is handled before FindNextFileA
    // overwrites it.
    do {
      const std::string name = found.cFileName;
      if (name != "." && name != "..") names.push_back(name);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return names;
  }

 private:
  std::string path_;
};

void Put(const std::string& path, const std::string& text) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  // A fatal assertion leaves Put alone; the calling test runs on, already marked as failed.
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

// Reads at most 4096 bytes, ample for the short texts here. OPEN_EXISTING keeps the look itself
// from creating a missing file.
std::string Read(const std::string& path) {
  HANDLE file =
      CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "(absent)";
  std::string text(4096, '\0');
  DWORD read = 0;
  ReadFile(file, text.data(), static_cast<DWORD>(text.size()), &read, nullptr);
  CloseHandle(file);
  // Without the cut to the count read, the padding of zero bytes would make every comparison fail.
  text.resize(read);
  return text;
}

// Input is a regular file too, but one that the write also lists among its inputs.
enum class Before { Absent, Regular, Folder, Input };

TEST(Win32FileWriterTest, ReplacesOnlyAnAbsentOrRegularFileThatIsNoInput) {
  const struct {
    const char* what;
    Before setup;
    const char* name;  // "" for the null device
    platform::WriteResult result;
    const char* error;  // a part of the message; "" when written
  } cases[] = {
      {"absent", Before::Absent, "report.json", platform::WriteResult::Written, ""},
      {"regular", Before::Regular, "report.json", platform::WriteResult::Written, ""},
      {"folder", Before::Folder, "report.json", platform::WriteResult::Refused, "is a directory"},
      {"device", Before::Absent, "", platform::WriteResult::Refused, "is a device"},
      {"input", Before::Input, "report.json", platform::WriteResult::Refused,
       "is the same file as the program itself"},
      {"no folder", Before::Absent, "missing\\report.json", platform::WriteResult::Refused,
       "is in a folder that does not exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder scratch;
    // The device is named outside the scratch folder, so that folder stays empty throughout this
    // case.
    const std::string path = *c.name ? scratch.path() + "\\" + c.name : std::string("NUL");
    platform::FileWrite write;
    write.path = path;
    if (c.setup == Before::Regular || c.setup == Before::Input) Put(path, "old contents");
    if (c.setup == Before::Folder) CreateDirectoryA(path.c_str(), nullptr);
    if (c.setup == Before::Input) {
      // The label given here comes back in the refusal: "is the same file as the program itself".
      platform::WriteInput input{"the program itself", path, {}};
      ASSERT_TRUE(platform::IdentifyFile(path, &input.identity));
      write.inputs.push_back(input);
    }
    // Taken after the setup, so it holds what the case put there: {"report.json"} for "folder",
    // nothing for "no folder".
    const std::vector<std::string> before = scratch.Names();

    std::string error;
    const std::string text = "{\"report_format\": 1}\n";
    EXPECT_EQ(platform::WriteFileSafely(write, {std::string_view(text)}, &error), c.result);
    if (*c.error) {
      EXPECT_NE(error.find(path + ": " + c.error), std::string::npos) << error;
      // Nothing was touched, and no temporary file is left behind.
      EXPECT_EQ(scratch.Names(), before);
      // The list of names would look the same after an overwrite, so the contents are compared as
      // well.
      if (c.setup == Before::Input) {
        EXPECT_EQ(Read(path), "old contents");
      }
    } else {
      EXPECT_EQ(error, "");
      EXPECT_EQ(Read(path), text);
      // A temporary file left behind would show up as a second name.
      EXPECT_EQ(scratch.Names(), std::vector<std::string>{c.name});
    }
  }
}

// The temporary file is made afresh: two writes in a row both land, and each name it
// tried is gone afterwards.
TEST(Win32FileWriterTest, EachWriteLeavesOnlyTheTarget) {
  ScratchFolder scratch;
  platform::FileWrite write;
  write.path = scratch.path() + "\\r.json";
  std::string error;
  // The long text followed by a two-byte one would show any old bytes left past the new end.
  for (const std::string text : {"first\n", "second, longer than the first\n", "3\n"}) {
    ASSERT_EQ(platform::WriteFileSafely(write, {std::string_view(text)}, &error),
              platform::WriteResult::Written)
        << error;
    EXPECT_EQ(Read(write.path), text);
    EXPECT_EQ(scratch.Names(), std::vector<std::string>{"r.json"});
  }
}

}  // namespace
