// odflash-pack, run as the program it is, against the updater's own loader.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "drive/identity.h"
#include "firmware/container.h"
#include "platform/kernel.h"
#include "tests/support/container_fixtures.h"
#include "tests/support/scripted_dialog_host.h"

namespace {

namespace fs = std::filesystem;
using test_support::ReadWholeFile;

// The packer is built beside the tests: build/<preset>/tools/odflash-pack.
std::string PackerPath() {
  // The link names the running test binary, so the result does not depend on the working
  // directory. The first parent_path drops the file name and the second its directory:
  // build/p/tests/t leads to build/p/tools/odflash-pack.
  return (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "tools" /
          "odflash-pack")
      .string();
}

// Makes one shell word of any argument. Nothing is special between single quotes except the quote
// itself, which is closed, escaped and reopened: a'b becomes 'a'\''b'. An empty argument becomes
// '' and so still reaches the packer.
std::string Quote(const std::string& arg) {
  std::string out = "'";
  for (char c : arg) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

struct PackRun {
  // The exit code, or -1 when the pipe could not be opened or the command did not exit normally.
  int status;
  std::string output;  // stdout and stderr
};

// Runs the packer through the shell and waits for it to end.
PackRun Pack(const std::vector<std::string>& args) {
  std::string command = Quote(PackerPath());
  for (const std::string& a : args) command += " " + Quote(a);
  // Left unquoted so that the shell takes it as a redirection; popen reads stdout alone, and the
  // refusals have to be seen too.
  command += " 2>&1";
  PackRun run{-1, ""};
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char chunk[512];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) run.output.append(chunk, n);
  // The output has been read to its end by now, so the child cannot be stuck on a full pipe while
  // pclose waits. A shell that cannot find the packer exits with 127, which arrives as a status
  // and not as -1.
  const int raw = pclose(pipe);
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return run;
}

std::string PatternText() {
  // Four characters such as "1.05" and the terminating zero.
  char text[5];
  drive::RevisionPatternText(text);
  return text;
}

// The tests call the loader in this process and the packer in a child, and compare the two. The
// loader's results sit in the global common::Image, which outlives a test, while the directory and
// the updater are new for each one.
class PackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(PackerPath())) << PackerPath();
    // The updater is never run here, so recognisable bytes of a known length are enough; the round
    // trip looks for these 1000 again at the front of the packed file.
    updater_ = dir_.Write("updater", std::vector<uint8_t>(1000, 'U'));
    fs::permissions(updater_, fs::perms(0755));
  }
  // The loader keeps its path and buffer for the whole run; the next test starts afresh.
  void TearDown() override {
    // A test that loaded nothing has null pointers here, which delete[] accepts. Clearing the
    // struct afterwards keeps the next test from freeing the same memory twice.
    delete[] common::Image.ImagePath;
    delete[] common::Image.ImageBuffer;
    common::Image = {};
  }
  // Only forms the path; the file need not exist.
  std::string In(const std::string& name) const { return (dir_.path() / name).string(); }

  test_support::ScratchDir dir_;
  std::string updater_;
};

// demo image -> build -> inspect -> the loader reads back the same image, checksum and
// version. scripts/demo.sh runs the same steps.
TEST_F(PackTest, RoundTripThroughTheLoader) {
  struct Form {
    std::vector<std::string> option;
    const char* pattern;
    const char* trailer;
  };
  // The last two forms end in the same pattern, so only the trailer text from inspect tells them
  // apart.
  const Form forms[] = {
      {{"--suffix", "05"}, "1.05", "8 bytes, revision suffix \"05\""},
      {{}, "1.??", "8 bytes, revision suffix \"??\""},
      {{"--short-trailer"}, "1.??", "6 bytes, no revision suffix"},
  };
  ASSERT_EQ(Pack({"demo-image", "--version", "105", "-o", In("demo.bin")}).status, 0);
  const std::vector<uint8_t> image = ReadWholeFile(In("demo.bin"));
  ASSERT_EQ(image.size(), common::kImageLength);

  test_support::ScriptedDialogHost host;
  // Stays in place through all three loads, so the check at the end covers a message box from any
  // of them.
  test_support::ScopedDialogHost installed(&host);
  for (const Form& form : forms) {
    std::vector<std::string> args = {"build", "--updater", updater_, "--image", In("demo.bin")};
    args.insert(args.end(), form.option.begin(), form.option.end());
    // Every form writes to the same name, so the second and third builds also replace an existing
    // file.
    args.insert(args.end(), {"-o", In("odflash")});
    const PackRun built = Pack(args);
    ASSERT_EQ(built.status, 0) << built.output;

    const PackRun inspected = Pack({"inspect", In("odflash")});
    EXPECT_EQ(inspected.status, 0) << inspected.output;
    EXPECT_NE(inspected.output.find(form.trailer), std::string::npos) << inspected.output;
    EXPECT_NE(inspected.output.find("update version:   1.05"), std::string::npos);
    EXPECT_NE(inspected.output.find(std::string("revision pattern: ") + form.pattern),
              std::string::npos);
    EXPECT_NE(inspected.output.find(": matches"), std::string::npos);

    // The updater's own bytes come first and stay executable.
    const std::vector<uint8_t> packed = ReadWholeFile(In("odflash"));
    // Fatal on failure, because the range below would otherwise run past the end of the vector.
    ASSERT_GT(packed.size(), 1000u);
    EXPECT_EQ(std::vector<uint8_t>(packed.begin(), packed.begin() + 1000),
              std::vector<uint8_t>(1000, 'U'));
    EXPECT_EQ(fs::status(In("odflash")).permissions() & fs::perms::owner_exec,
              fs::perms::owner_exec);

    // A fresh start for each form: the loader keeps its path and buffer for the whole run.
    delete[] common::Image.ImagePath;
    delete[] common::Image.ImageBuffer;
    common::Image = {};
    drive::InitRevisionPattern();
    // The loader learns which file to open from the command line, so the packed file takes the
    // place of the running program. The quotes keep a path with spaces in one piece.
    platform::SetProcessCommandLine("\"" + In("odflash") + "\" /au");
    ASSERT_TRUE(firmware::LoadFirmwareImage());
    EXPECT_EQ(std::vector<uint8_t>(common::Image.ImageBuffer,
                                   common::Image.ImageBuffer + common::kImageLength),
              image);
    // The sum has 16 bits and is kept high byte first: 0x1234 is stored as 0x12, 0x34.
    const uint16_t checksum = firmware::ComputeImageChecksum(image.data(), common::kImageLength);
    EXPECT_EQ(common::Image.ImageChecksum[0], checksum >> 8);
    EXPECT_EQ(common::Image.ImageChecksum[1], checksum & 0xFF);
    EXPECT_STREQ(common::Image.UpdateVersion, "1.05");
    EXPECT_EQ(PatternText(), form.pattern);
  }
  EXPECT_TRUE(host.Boxes().empty());
}

// No verdict is written down here: whatever the loader says of a file in this process is what
// inspect must say in its own.
TEST_F(PackTest, InspectAgreesWithTheLoader) {
  // ReadFirmwareContainer is called directly, so the test supplies the buffer for the image. One
  // serves all the files, and TearDown frees it.
  common::Image.ImageBuffer = new uint8_t[common::kImageLength];
  std::vector<std::pair<std::string, std::string>> files;  // what, path
  for (const test_support::ContainerCase& c : test_support::ContainerCases()) {
    // The index keeps the file names distinct: case-0, case-1 and so on.
    files.push_back({c.what, dir_.Write("case-" + std::to_string(files.size()), c.bytes)});
  }
  files.push_back({"missing file", In("missing")});
  files.push_back({"directory", dir_.path().string()});
  files.push_back({"empty path", ""});
  // The same bytes as case-0, so only the mode differs. A user whom the mode does not stop, such
  // as root, can still read it; the test holds then too, since both sides run as the same user.
  const std::string unreadable = dir_.Write("unreadable", test_support::ContainerCases()[0].bytes);
  chmod(unreadable.c_str(), 0);
  files.push_back({"unreadable file", unreadable});

  for (const auto& [what, path] : files) {
    drive::InitRevisionPattern();
    const bool loads = firmware::ReadFirmwareContainer(path.c_str());
    const PackRun inspected = Pack({"inspect", path});
    EXPECT_EQ(inspected.status, loads ? 0 : 1) << what << "\n" << inspected.output;
    EXPECT_NE(inspected.output.find(loads ? ": accepted" : ": refused: "), std::string::npos)
        << what << "\n" << inspected.output;
    // Refusals name the file.
    EXPECT_EQ(inspected.output.rfind(path + ": ", 0), 0u) << what << "\n" << inspected.output;
    // The explanation and the loader's verdict never part.
    EXPECT_EQ(inspected.output.find("accepts what inspect refused"), std::string::npos) << what;
  }
}

TEST_F(PackTest, BuildRefusesBadInputAndLeavesTheOutputAlone) {
  ASSERT_EQ(Pack({"demo-image", "--version", "105", "-o", In("good.bin")}).status, 0);
  std::vector<uint8_t> bytes = ReadWholeFile(In("good.bin"));
  // One vector is changed step by step, each file wrong in one respect: first the opening byte,
  // then, with 0xB4 restored, one byte too many, then one too few.
  bytes[0] = 0xB5;
  const std::string unsigned_image = dir_.Write("unsigned.bin", bytes);
  bytes[0] = 0xB4;
  bytes.push_back(0);
  const std::string long_image = dir_.Write("long.bin", bytes);
  bytes.resize(common::kImageLength - 1);
  const std::string short_image = dir_.Write("short.bin", bytes);

  struct Case {
    std::vector<std::string> args;
    std::string named;  // the message names this
  };
  const std::string good = In("good.bin");
  // The control byte in "0\x01" must come back escaped in the message. "\xC1" and "5" are separate
  // literals because "\xC15" would be read as a single hex escape.
  const Case cases[] = {
      {{"--image", unsigned_image}, unsigned_image + ": the image begins with 0xB5"},
      {{"--image", long_image}, long_image + ": the image is 1835009 bytes"},
      {{"--image", short_image}, short_image + ": the image is 1835007 bytes"},
      {{"--image", In("none.bin")}, In("none.bin") + ": cannot be read"},
      {{"--image", good, "--suffix", "5"}, "\"5\" is not two printable ASCII characters"},
      {{"--image", good, "--suffix", "105"}, "\"105\" is not two printable ASCII characters"},
      {{"--image", good, "--suffix", "0\x01"}, "\"0\\x01\" is not two printable ASCII"},
      {{"--image", good, "--suffix", "\xC1" "5"}, "is not two printable ASCII"},
      {{"--image", good, "--suffix", "05", "--short-trailer"}, "exclude each other"},
      {{"--image", good, "--bogus"}, "unknown option --bogus"},
  };
  // Known contents already at the output path, so a refused build that truncated or replaced the
  // file would show.
  const std::vector<uint8_t> previous = {'o', 'l', 'd'};
  const std::string output = dir_.Write("out", previous);
  for (const Case& c : cases) {
    std::vector<std::string> args = {"build", "--updater", updater_};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"-o", output});
    const PackRun run = Pack(args);
    EXPECT_EQ(run.status, 1) << c.named;
    EXPECT_NE(run.output.find(c.named), std::string::npos) << run.output;
    EXPECT_EQ(ReadWholeFile(output), previous) << c.named;
  }
  // A missing updater, and an option without its value.
  EXPECT_EQ(Pack({"build", "--updater", In("nothing"), "--image", good, "-o", output}).status, 1);
  // Here -o comes last and has no value; the next call leaves out --updater altogether.
  EXPECT_EQ(Pack({"build", "--updater", updater_, "--image", good, "-o"}).status, 1);
  EXPECT_EQ(Pack({"build", "--image", good, "-o", output}).status, 1);
  EXPECT_EQ(ReadWholeFile(output), previous);
  // Nothing but the output itself (no temporary file) is left in the directory.
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    // Catches leftovers named after the output with something appended, "out." and more; the file
    // "out" itself does not match.
    EXPECT_EQ(entry.path().filename().string().find("out."), std::string::npos) << entry.path();
  }
  // An output in a directory that does not exist is refused with its name.
  const PackRun nowhere = Pack({"build", "--updater", updater_, "--image", good, "-o", In("no/dir/x")});
  EXPECT_EQ(nowhere.status, 1);
  EXPECT_NE(nowhere.output.find(In("no/dir/x")), std::string::npos) << nowhere.output;
}

TEST_F(PackTest, DemoImageIsDeterministic) {
  ASSERT_EQ(Pack({"demo-image", "--version", "105", "-o", In("a.bin")}).status, 0);
  ASSERT_EQ(Pack({"demo-image", "--version", "105", "-o", In("b.bin")}).status, 0);
  ASSERT_EQ(Pack({"demo-image", "--version", "B12", "-o", In("c.bin")}).status, 0);
  const std::vector<uint8_t> a = ReadWholeFile(In("a.bin"));
  ASSERT_EQ(a.size(), common::kImageLength);
  EXPECT_EQ(a[0], 0xB4);
  EXPECT_EQ(std::string(a.begin() + 1, a.begin() + 4), "105");
  EXPECT_EQ(ReadWholeFile(In("b.bin")), a);
  const std::vector<uint8_t> c = ReadWholeFile(In("c.bin"));
  // The headers differ in any case, so the comparison starts after them: the version has to change
  // the body as well.
  EXPECT_NE(std::vector<uint8_t>(c.begin() + 4, c.end()), std::vector<uint8_t>(a.begin() + 4, a.end()));
  // The documented generator, first bytes after the header.
  uint32_t x = 0x0DF1A5E0u ^ ('1' << 16 | '0' << 8 | '5');
  // The state is stepped for the four header bytes too, though their results are dropped, so byte
  // 4 takes the fifth step. For "105" the seed is 0x0DF1A5E0 ^ 0x00313035 = 0x0DC095D5; the
  // arithmetic wraps at 32 bits and the top byte is the output.
  for (size_t i = 0; i < 4 + 16; ++i) {
    x = x * 1664525u + 1013904223u;
    if (i >= 4) {
      EXPECT_EQ(a[i], static_cast<uint8_t>(x >> 24)) << i;
    }
  }

  // One character short, one too many, and the right length with a tab, which is not printable.
  for (const char* bad : {"10", "1055", "1\t5"}) {
    const PackRun run = Pack({"demo-image", "--version", bad, "-o", In("d.bin")});
    EXPECT_EQ(run.status, 1) << bad;
    EXPECT_NE(run.output.find("is not three printable ASCII characters"), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(In("d.bin")));
}

TEST_F(PackTest, EveryCommandHasHelp) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--help"}, {"build", "--help"}, {"inspect", "--help"},
                                             {"demo-image", "--help"}}) {
    const PackRun run = Pack(args);
    EXPECT_EQ(run.status, 0) << args[0];
    // rfind from position 0 can match only at the start, so the usage text must come first.
    EXPECT_EQ(run.output.rfind("usage: odflash-pack", 0), 0u) << run.output;
  }
  // Without --help, a missing command, an unknown one and a missing operand are errors.
  EXPECT_EQ(Pack({}).status, 1);
  EXPECT_EQ(Pack({"frobnicate"}).status, 1);
  EXPECT_EQ(Pack({"inspect"}).status, 1);
}

}  // namespace
