// odflash-pack, run as the program it is, against the updater's own loader.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "drive/identity.h"
#include "firmware/container.h"
#include "platform/kernel.h"
#include "tests/support/container_fixtures.h"
#include "tests/support/posix/child_run.h"
#include "tests/support/posix/file_tree.h"
#include "tests/support/scripted_dialog_host.h"

namespace {

namespace fs = std::filesystem;
using test_support::ReadWholeFile;

// The packer of this build (the build names it).
std::string PackerPath() { return ODFLASH_PACKER; }

using PackRun = test_support::ProgramRun;
using test_support::Changes;
using test_support::Snapshot;

PackRun Pack(const std::vector<std::string>& args) {
  return test_support::RunBounded(PackerPath(), args);
}

// A file of `size` bytes that holds no data (a hole), and `tail` at its end.
std::string SparseFile(const std::string& path, int64_t size,
                       const std::vector<uint8_t>& tail = {}) {
  std::ofstream(path, std::ios::binary).close();
  if (truncate(path.c_str(), static_cast<off_t>(size - static_cast<int64_t>(tail.size()))) != 0) {
    ADD_FAILURE() << "truncate " << path;
  }
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out.write(reinterpret_cast<const char*>(tail.data()), static_cast<std::streamsize>(tail.size()));
  return path;
}

std::string PatternText() {
  char text[5];
  drive::RevisionPatternText(text);
  return text;
}

// What the packer looks at to tell an updater program: the start of an executable, then
// filler. An ELF executable (type 2) or position-independent one (3), a PE executable or a
// PE library behind the DOS stub; or filler alone.
enum class Header { ElfExecutable, ElfPie, ElfObject, PeExecutable, PeLibrary, Filler };

std::vector<uint8_t> FakeProgram(Header header, size_t size = 1000) {
  std::vector<uint8_t> bytes(size, 'U');
  auto elf = [&](uint8_t type) {
    const uint8_t start[] = {0x7F, 'E', 'L', 'F', 2, 1, 1, 0};
    std::copy(std::begin(start), std::end(start), bytes.begin());
    bytes[16] = type;
    bytes[17] = 0;
  };
  auto pe = [&](uint16_t characteristics) {
    bytes[0] = 'M';
    bytes[1] = 'Z';
    bytes[0x3C] = 0x80;
    bytes[0x3D] = bytes[0x3E] = bytes[0x3F] = 0;
    const uint8_t signature[] = {'P', 'E', 0, 0, 0x4C, 0x01};
    std::copy(std::begin(signature), std::end(signature), bytes.begin() + 0x80);
    bytes[0x80 + 22] = static_cast<uint8_t>(characteristics);
    bytes[0x80 + 23] = static_cast<uint8_t>(characteristics >> 8);
  };
  switch (header) {
    case Header::ElfExecutable: elf(2); break;
    case Header::ElfPie: elf(3); break;
    case Header::ElfObject: elf(1); break;
    case Header::PeExecutable: pe(0x0102); break;
    case Header::PeLibrary: pe(0x2102); break;
    case Header::Filler: break;
  }
  return bytes;
}

class PackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(PackerPath())) << PackerPath();
    updater_ = dir_.Write("updater", FakeProgram(Header::ElfExecutable));
    fs::permissions(updater_, fs::perms(0755));
  }
  // The loader keeps its path and buffer for the whole run; the next test starts afresh.
  void TearDown() override {
    delete[] common::Image.ImagePath;
    delete[] common::Image.ImageBuffer;
    common::Image = {};
  }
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
  const Form forms[] = {
      {{"--suffix", "05"}, "1?05", "8 bytes, revision suffix \"05\""},
      {{}, "1???", "8 bytes, revision suffix \"??\""},
      {{"--short-trailer"}, "1???", "6 bytes, no revision suffix"},
  };
  ASSERT_EQ(Pack({"demo-image", "--version", "105", "-o", In("demo.bin")}).status, 0);
  const std::vector<uint8_t> image = ReadWholeFile(In("demo.bin"));
  ASSERT_EQ(image.size(), common::kImageLength);

  test_support::ScriptedDialogHost host;
  test_support::ScopedDialogHost installed(&host);
  for (const Form& form : forms) {
    std::vector<std::string> args = {"build", "--updater", updater_, "--image", In("demo.bin")};
    args.insert(args.end(), form.option.begin(), form.option.end());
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
    ASSERT_GT(packed.size(), 1000u);
    EXPECT_EQ(std::vector<uint8_t>(packed.begin(), packed.begin() + 1000),
              FakeProgram(Header::ElfExecutable));
    EXPECT_EQ(fs::status(In("odflash")).permissions() & fs::perms::owner_exec,
              fs::perms::owner_exec);

    // A fresh start for each form: the loader keeps its path and buffer for the whole run.
    delete[] common::Image.ImagePath;
    delete[] common::Image.ImageBuffer;
    common::Image = {};
    drive::InitRevisionPattern();
    platform::SetProcessCommandLine("\"" + In("odflash") + "\" /au");
    ASSERT_TRUE(firmware::LoadFirmwareImage());
    EXPECT_EQ(std::vector<uint8_t>(common::Image.ImageBuffer,
                                   common::Image.ImageBuffer + common::kImageLength),
              image);
    const uint16_t checksum = firmware::ComputeImageChecksum(image.data(), common::kImageLength);
    EXPECT_EQ(common::Image.ImageChecksum[0], checksum >> 8);
    EXPECT_EQ(common::Image.ImageChecksum[1], checksum & 0xFF);
    EXPECT_STREQ(common::Image.UpdateVersion, "1.05");
    EXPECT_EQ(PatternText(), form.pattern);
  }
  EXPECT_TRUE(host.Boxes().empty());
}

TEST_F(PackTest, InspectAgreesWithTheLoader) {
  common::Image.ImageBuffer = new uint8_t[common::kImageLength];
  std::vector<std::pair<std::string, std::string>> files;  // what, path
  for (const test_support::ContainerCase& c : test_support::ContainerCases()) {
    files.push_back({c.what, dir_.Write("case-" + std::to_string(files.size()), c.bytes)});
  }
  files.push_back({"missing file", In("missing")});
  files.push_back({"directory", dir_.path().string()});
  files.push_back({"empty path", ""});
  const std::string unreadable = dir_.Write("unreadable", test_support::ContainerCases()[0].bytes);
  chmod(unreadable.c_str(), 0);
  files.push_back({"unreadable file", unreadable});

  for (const auto& [what, path] : files) {
    drive::InitRevisionPattern();
    const bool loads = firmware::ReadFirmwareContainer(path.c_str());
    // The loader reads a file that is only an image and its trailer; inspect refuses it,
    // as no updater could be started from it.
    std::error_code no_size;
    const uintmax_t size = fs::file_size(path, no_size);
    const bool bare = size == common::kImageLength + 6 || size == common::kImageLength + 8;
    const bool accepted = loads && !bare;
    const PackRun inspected = Pack({"inspect", path});
    EXPECT_EQ(inspected.status, accepted ? 0 : 1) << what << "\n" << inspected.output;
    EXPECT_NE(inspected.output.find(accepted ? ": accepted" : ": refused: "), std::string::npos)
        << what << "\n"
        << inspected.output;
    // Refusals name the file.
    EXPECT_EQ(inspected.output.rfind(path + ": ", 0), 0u) << what << "\n" << inspected.output;
    // The explanation and the loader's verdict never part.
    EXPECT_EQ(inspected.output.find("accepts what inspect refused"), std::string::npos) << what;
  }
}

// The updater must be a program, or there is nothing to start the image from: an ELF or PE
// executable. inspect names what stands in front of the image, and refuses a file with
// nothing in front of it.
TEST_F(PackTest, TheUpdaterIsAProgramAndInspectNamesIt) {
  ASSERT_EQ(Pack({"demo-image", "--version", "105", "-o", In("good.bin")}).status, 0);
  const std::vector<uint8_t> image = ReadWholeFile(In("good.bin"));
  test_support::ContainerParts bare_parts;
  bare_parts.prefix = 0;
  bare_parts.image = image;
  bare_parts.suffix = "05";
  const std::string bare = dir_.Write("bare", test_support::MakeContainer(bare_parts));
  struct Case {
    const char* what;
    std::string updater;
    std::string refusal;   // after "UPDATER: "; "" when it is packed
    const char* in_front;  // what inspect names in front of the image
  };
  const std::string not_a_program =
      "is not an updater program (neither an ELF nor a PE executable)";
  const Case cases[] = {
      {"ELF executable", dir_.Write("elf", FakeProgram(Header::ElfExecutable)), "",
       "a Linux program (ELF)"},
      {"position-independent ELF", dir_.Write("pie", FakeProgram(Header::ElfPie)), "",
       "a Linux program (ELF)"},
      {"PE executable", dir_.Write("exe", FakeProgram(Header::PeExecutable)), "",
       "a Windows program (PE)"},
      {"ELF object", dir_.Write("object", FakeProgram(Header::ElfObject)), not_a_program, ""},
      {"PE library", dir_.Write("dll", FakeProgram(Header::PeLibrary)), not_a_program, ""},
      {"a megabyte of zeros", dir_.Write("zeros", std::vector<uint8_t>(1 << 20, 0)), not_a_program,
       ""},
      {"text", dir_.Write("text", FakeProgram(Header::Filler)), not_a_program, ""},
      {"empty file", dir_.Write("empty", {}), "is empty", ""},
      {"only an image and its trailer", bare,
       "holds only a firmware container, with no program in front of it", ""},
  };
  for (const Case& c : cases) {
    fs::remove(In("out"));
    const PackRun run = Pack(
        {"build", "--updater", c.updater, "--repack", "--image", In("good.bin"), "-o", In("out")});
    if (!c.refusal.empty()) {
      EXPECT_EQ(run.status, 1) << c.what << "\n" << run.output;
      EXPECT_NE(run.output.find(c.updater + ": " + c.refusal), std::string::npos) << c.what << "\n"
                                                                                  << run.output;
      EXPECT_FALSE(fs::exists(In("out"))) << c.what;
      continue;
    }
    ASSERT_EQ(run.status, 0) << c.what << "\n" << run.output;
    const PackRun inspected = Pack({"inspect", In("out")});
    EXPECT_EQ(inspected.status, 0) << c.what << "\n" << inspected.output;
    EXPECT_NE(inspected.output.find(std::string("in front of it:   ") + c.in_front),
              std::string::npos)
        << c.what << "\n"
        << inspected.output;
  }
  const PackRun inspected = Pack({"inspect", bare});
  EXPECT_EQ(inspected.status, 1) << inspected.output;
  EXPECT_EQ(inspected.output,
            bare +
                ": refused: only a firmware image and its trailer, with no program in front "
                "of it: not an updater\n");
}

// Every refusal: status 1, a message that names the file at fault, and not a file created
// or changed anywhere in the directory (no temporary file either), whatever the inputs and
// the output are.
TEST_F(PackTest, BuildRefusesBadInputAndLeavesEveryFileAlone) {
  ASSERT_EQ(Pack({"demo-image", "--version", "105", "-o", In("good.bin")}).status, 0);
  std::vector<uint8_t> bytes = ReadWholeFile(In("good.bin"));
  bytes[0] = 0xB5;
  const std::string unsigned_image = dir_.Write("unsigned.bin", bytes);
  bytes[0] = 0xB4;
  bytes.push_back(0);
  const std::string long_image = dir_.Write("long.bin", bytes);
  bytes.resize(common::kImageLength - 1);
  const std::string short_image = dir_.Write("short.bin", bytes);
  const std::string good = In("good.bin");

  // Inputs that are not regular files, or far too large to be what they claim.
  const std::string fifo = In("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const std::string subdir = In("subdir");
  fs::create_directory(subdir);
  const std::string huge = SparseFile(In("huge.bin"), int64_t{5} << 30);
  const std::string too_big_updater = SparseFile(In("big-updater"), (int64_t{64} << 20) + 1);
  ASSERT_EQ(Pack({"build", "--updater", updater_, "--image", good, "-o", In("packed")}).status, 0);
  const std::string packed = In("packed");

  // Outputs that must not be replaced.
  const std::string hard_link = In("hard-link");
  fs::create_hard_link(updater_, hard_link);
  const std::string link_to_image = In("link-to-image");
  fs::create_symlink(good, link_to_image);
  const std::string dangling = In("dangling-link");
  fs::create_symlink(In("nowhere"), dangling);
  // A device node of our own, so that a fault cannot take the system's /dev/null with it;
  // only root may make one.
  const std::string device = In("null-device");
  const bool have_device = mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;

  struct Case {
    std::vector<std::string> args;
    std::string named;    // the message names this
    std::string updater;  // "" for the plain updater
    std::string output;   // "" for the existing output file
  };
  std::vector<Case> cases = {
      {{"--image", unsigned_image}, unsigned_image + ": the image begins with 0xB5"},
      {{"--image", long_image}, long_image + ": the image is 1835009 bytes"},
      {{"--image", short_image}, short_image + ": the image is 1835007 bytes"},
      {{"--image", In("none.bin")}, In("none.bin") + ": cannot be opened: No such file"},
      {{"--image", good, "--suffix", "5"}, "\"5\" is not two printable ASCII characters"},
      {{"--image", good, "--suffix", "105"}, "\"105\" is not two printable ASCII characters"},
      {{"--image", good, "--suffix", "0\x01"}, "\"0\\x01\" is not two printable ASCII"},
      {{"--image", good, "--suffix",
        "\xC1"
        "5"},
       "is not two printable ASCII"},
      {{"--image", good, "--suffix", "05", "--short-trailer"}, "exclude each other"},
      {{"--image", good, "--bogus"}, "unknown option --bogus"},
      // Inputs.
      {{"--image", subdir}, subdir + ": is a directory, not a regular file"},
      {{"--image", good}, subdir + ": is a directory, not a regular file", subdir},
      {{"--image", fifo}, fifo + ": is a FIFO, not a regular file"},
      {{"--image", good}, fifo + ": is a FIFO, not a regular file", fifo},
      {{"--image", "/dev/zero"}, "/dev/zero: is a character device, not a regular file"},
      {{"--image", huge}, huge + ": the image is 5368709120 bytes; it must be exactly 1835008"},
      {{"--image", good},
       huge + ": is 5368709120 bytes; an updater program is at most 64 MiB",
       huge},
      {{"--image", good},
       too_big_updater + ": is 67108865 bytes; an updater program is at most",
       too_big_updater},
      {{"--image", good}, packed + ": already carries a firmware container", packed},
      // Outputs.
      {{"--image", good}, good + ": is the same file as the image (" + good + ")", "", good},
      {{"--image", good}, updater_ + ": is the same file as the updater", "", updater_},
      {{"--image", good},
       hard_link + ": is the same file as the updater (" + updater_ + ")",
       "",
       hard_link},
      {{"--image", good},
       link_to_image + ": is a symbolic link; its target is never written, and the link is not "
                       "replaced; give --force",
       "",
       link_to_image},
      {{"--image", good, "--force"},
       link_to_image + ": is the same file as the image",
       "",
       link_to_image},
      {{"--image", good},
       dangling + ": is a symbolic link; its target is never written, and the link is not "
                  "replaced; give --force",
       "",
       dangling},
      {{"--image", good},
       fifo + ": is a FIFO; only a regular file or a name that does not exist yet is replaced",
       "",
       fifo},
      {{"--image", good}, subdir + ": is a directory; name the file to write", "", subdir},
      {{"--image", good},
       dir_.path().string() + "/.: is a directory; name the file",
       "",
       dir_.path().string() + "/."},
      {{"--image", good},
       In("out") + "/: cannot be examined: Not a directory",
       "",
       In("out") + "/"},
  };
  if (have_device) {
    cases.push_back({{"--image", good},
                     device + ": is a character device; only a regular file or a name",
                     "",
                     device});
  }
  const std::vector<uint8_t> previous = {'o', 'l', 'd'};
  const std::string output = dir_.Write("out", previous);
  for (const Case& c : cases) {
    const auto before = Snapshot(dir_.path());
    std::vector<std::string> args = {"build", "--updater",
                                     c.updater.empty() ? updater_ : c.updater};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"-o", c.output.empty() ? output : c.output});
    const PackRun run = Pack(args);
    EXPECT_EQ(run.status, 1) << c.named << "\n" << run.output;
    EXPECT_NE(run.output.find(c.named), std::string::npos) << run.output;
    EXPECT_EQ(ReadWholeFile(output), previous) << c.named;
    EXPECT_EQ(Changes(before, Snapshot(dir_.path())), "") << c.named;
  }
  // A missing updater, and an option without its value.
  EXPECT_EQ(Pack({"build", "--updater", In("nothing"), "--image", good, "-o", output}).status, 1);
  EXPECT_EQ(Pack({"build", "--updater", updater_, "--image", good, "-o"}).status, 1);
  EXPECT_EQ(Pack({"build", "--image", good, "-o", output}).status, 1);
  EXPECT_EQ(ReadWholeFile(output), previous);
  // Nothing but the output itself (no temporary file) is left in the directory.
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    EXPECT_EQ(entry.path().filename().string().find("out."), std::string::npos) << entry.path();
  }
  // An output in a directory that does not exist is refused with its name.
  const PackRun nowhere =
      Pack({"build", "--updater", updater_, "--image", good, "-o", In("no/dir/x")});
  EXPECT_EQ(nowhere.status, 1);
  EXPECT_NE(nowhere.output.find(In("no/dir/x")), std::string::npos) << nowhere.output;
}

// --force replaces a link at the output by the new file, never what the link points to.
TEST_F(PackTest, ForceReplacesTheLinkItselfNeverItsTarget) {
  ASSERT_EQ(Pack({"demo-image", "--version", "105", "-o", In("good.bin")}).status, 0);
  const std::vector<uint8_t> kept = {'k', 'e', 'p', 't'};
  const std::string target = dir_.Write("target", kept);
  for (const char* command : {"build", "demo-image"}) {
    const std::string link = In(std::string("link-") + command);
    fs::create_symlink(target, link);
    std::vector<std::string> args =
        command == std::string("build")
            ? std::vector<std::string>{"build", "--updater", updater_, "--image", In("good.bin")}
            : std::vector<std::string>{"demo-image", "--version", "105"};
    args.insert(args.end(), {"-o", link});
    const PackRun refused = Pack(args);
    EXPECT_EQ(refused.status, 1) << command << "\n" << refused.output;
    EXPECT_TRUE(fs::is_symlink(link)) << command;

    args.push_back("--force");
    const PackRun forced = Pack(args);
    EXPECT_EQ(forced.status, 0) << command << "\n" << forced.output;
    EXPECT_FALSE(fs::is_symlink(link)) << command;
    EXPECT_GE(fs::file_size(link), common::kImageLength) << command;
    EXPECT_EQ(ReadWholeFile(target), kept) << command;
  }
}

// The output's mode comes from the umask, as any new file's does; of the updater's mode
// only its execute bits go with it: never a set-id bit, and never write access for all.
TEST_F(PackTest, OutputKeepsOnlyTheUpdatersExecuteBits) {
  ASSERT_EQ(Pack({"demo-image", "--version", "105", "-o", In("good.bin")}).status, 0);
  struct Case {
    mode_t updater;
    mode_t umask_bits;
    mode_t output;
  };
  const Case cases[] = {
      {0755, 022, 0755}, {06777, 0, 0775},  {04755, 022, 0755},
      {0700, 022, 0744}, {0644, 022, 0644}, {0777, 077, 0700},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(chmod(updater_.c_str(), c.updater), 0);
    fs::remove(In("out"));
    PackRun run;
    test_support::WithUmask(c.umask_bits, [&] {
      run = Pack({"build", "--updater", updater_, "--image", In("good.bin"), "-o", In("out")});
    });
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(test_support::PermissionBits(In("out")), c.output)
        << "updater " << std::oct << c.updater << ", umask " << c.umask_bits;
  }
}

// The packer is signalled while its temporary file is half written (a test hook makes it
// stop itself right there): the temporary file goes, the output is as it was, and the
// packer dies of the signal it was sent. A signal ignored by whoever started it (nohup)
// stays ignored.
TEST_F(PackTest, ABuildKilledWhileWritingLeavesNothingBehind) {
  ASSERT_EQ(Pack({"demo-image", "--version", "105", "-o", In("good.bin")}).status, 0);
  struct Case {
    int signal_number;  // 0: let it finish
    bool output_exists;
    bool ignored;  // the signal is ignored when the packer starts
  };
  const Case cases[] = {
      {SIGTERM, true, false},  {SIGINT, true, false}, {SIGHUP, true, false},
      {SIGTERM, false, false}, {0, true, false},      {SIGHUP, true, true},
  };
  const std::vector<uint8_t> previous = {'o', 'l', 'd'};
  for (const Case& c : cases) {
    const std::string what = "signal " + std::to_string(c.signal_number) +
                             (c.output_exists ? ", output exists" : ", new output") +
                             (c.ignored ? ", ignored" : "");
    const std::string output = In("out");
    fs::remove(output);
    if (c.output_exists) dir_.Write("out", previous);
    const auto before = Snapshot(dir_.path());

    const pid_t pid = test_support::StartWriterThatStops(
        PackerPath(), {"build", "--updater", updater_, "--image", In("good.bin"), "-o", output},
        c.ignored ? c.signal_number : 0);
    ASSERT_GE(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
    ASSERT_TRUE(WIFSTOPPED(status)) << what << " status " << status;
    // Stopped with the temporary file beside the output, and only that.
    const auto during = Snapshot(dir_.path());
    ASSERT_EQ(during.size(), before.size() + 1) << what << "\n" << Changes(before, during);
    for (const auto& [path, state] : during) {
      if (!before.count(path)) {
        EXPECT_EQ(path.rfind(output, 0), 0u) << what << ": " << path;
      }
    }

    if (c.signal_number != 0) kill(pid, c.signal_number);
    kill(pid, SIGCONT);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (c.signal_number == 0 || c.ignored) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << what << " status " << status;
      EXPECT_GT(ReadWholeFile(output).size(), common::kImageLength) << what;
      continue;
    }
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal_number)
        << what << " status " << status;
    EXPECT_EQ(Changes(before, Snapshot(dir_.path())), "") << what;
    if (c.output_exists) {
      EXPECT_EQ(ReadWholeFile(output), previous) << what;
    }
  }
}

// An updater that already carries a container, in any of the forms a packer could have
// left, is refused without --repack; with it the old containers are cut off and the
// result is the program and exactly one container, the new one.
TEST_F(PackTest, RepackReplacesTheCarriedContainer) {
  using test_support::ContainerParts;
  using test_support::MakeContainer;
  using test_support::MakeImage;
  const std::vector<uint8_t> program = FakeProgram(Header::ElfExecutable);
  auto container = [](const std::vector<uint8_t>& image, const std::string& suffix) {
    ContainerParts parts;
    parts.prefix = 0;
    parts.image = image;
    parts.suffix = suffix;
    return MakeContainer(parts);
  };
  auto join = [](std::vector<std::vector<uint8_t>> pieces) {
    std::vector<uint8_t> out;
    for (const auto& p : pieces) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const std::vector<uint8_t> old_image = MakeImage('1', '0', '2');
  struct Case {
    const char* what;
    std::vector<uint8_t> updater;
    bool carries;
  };
  const Case cases[] = {
      {"8-byte trailer", join({program, container(old_image, "02")}), true},
      {"6-byte trailer", join({program, container(old_image, "")}), true},
      {"packed twice", join({program, container(old_image, "02"), container(old_image, "")}), true},
      {"damaged signature", join({program, container(MakeImage('1', '0', '2', 0x00), "02")}), true},
      {"carries none", program, false},
  };
  ASSERT_EQ(Pack({"demo-image", "--version", "105", "-o", In("new.bin")}).status, 0);
  const std::vector<uint8_t> expected =
      join({program, container(ReadWholeFile(In("new.bin")), "05")});
  for (const Case& c : cases) {
    const std::string updater = dir_.Write("old-updater", c.updater);
    const std::string output = In("repacked");
    fs::remove(output);
    const std::vector<std::string> args = {
        "build", "--updater", updater, "--image", In("new.bin"), "--suffix", "05", "-o", output};
    const PackRun plain = Pack(args);
    EXPECT_EQ(plain.status, c.carries ? 1 : 0) << c.what << "\n" << plain.output;
    if (c.carries) {
      EXPECT_NE(plain.output.find(updater + ": already carries a firmware container"),
                std::string::npos)
          << plain.output;
      EXPECT_NE(plain.output.find("--repack"), std::string::npos) << plain.output;
      EXPECT_FALSE(fs::exists(output)) << c.what;
    }
    std::vector<std::string> repack = args;
    repack.push_back("--repack");
    fs::remove(output);
    const PackRun run = Pack(repack);
    ASSERT_EQ(run.status, 0) << c.what << "\n" << run.output;
    EXPECT_EQ(ReadWholeFile(output), expected) << c.what;
    const PackRun inspected = Pack({"inspect", output});
    EXPECT_EQ(inspected.status, 0) << c.what << "\n" << inspected.output;
    EXPECT_NE(inspected.output.find("update version:   1.05"), std::string::npos) << c.what;
  }
}

// inspect succeeds only for a file that the updater loads and whose image still matches
// its stored checksum; a damaged one is exit 1 with the reason, as the drive would refuse
// it only after the whole image was written. Whatever it is given, it reads only what the
// loader reads and never waits.
TEST_F(PackTest, InspectFailsADamagedFile) {
  ASSERT_EQ(Pack({"demo-image", "--version", "105", "-o", In("good.bin")}).status, 0);
  ASSERT_EQ(
      Pack({"build", "--updater", updater_, "--image", In("good.bin"), "-o", In("packed")}).status,
      0);
  const std::vector<uint8_t> packed = ReadWholeFile(In("packed"));
  const size_t image_at = 1000, checksum_at = packed.size() - 8;
  auto changed = [&](const std::string& name, size_t at) {
    std::vector<uint8_t> bytes = packed;
    bytes[at] ^= 0x01;
    return dir_.Write(name, bytes);
  };
  const std::string fifo = In("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const std::vector<uint8_t> good_tail(packed.begin() + image_at, packed.end());

  const std::string damaged =
      ": damaged: the updater loads it, but the stored checksum does not match the image, so the "
      "drive would refuse the flash after the whole image was written";
  struct Case {
    std::string path;
    int status;
    std::string says;  // what the first line says after the file's name
  };
  const Case cases[] = {
      {In("packed"), 0, ": accepted"},
      {changed("image-byte", image_at + 0x1000), 1, damaged},
      {changed("last-image-byte", checksum_at - 1), 1, damaged},
      {changed("checksum-high", checksum_at), 1, damaged},
      {changed("checksum-low", checksum_at + 1), 1, damaged},
      {fifo, 1, ": refused: is a FIFO, not a regular file"},
      {"/dev/zero", 1, ": refused: is a character device, not a regular file"},
      {SparseFile(In("huge-empty"), int64_t{5} << 30), 1, ": refused: no trailer with the model"},
      {SparseFile(In("huge-packed"), int64_t{5} << 30, good_tail), 0, ": accepted"},
  };
  for (const Case& c : cases) {
    const PackRun run = Pack({"inspect", c.path});
    EXPECT_EQ(run.status, c.status) << c.path << "\n" << run.output;
    EXPECT_EQ(run.output.rfind(c.path + c.says, 0), 0u) << run.output;
  }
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
  EXPECT_NE(std::vector<uint8_t>(c.begin() + 4, c.end()),
            std::vector<uint8_t>(a.begin() + 4, a.end()));
  // The documented generator, first bytes after the header.
  uint32_t x = 0x0DF1A5E0u ^ ('1' << 16 | '0' << 8 | '5');
  for (size_t i = 0; i < 4 + 16; ++i) {
    x = x * 1664525u + 1013904223u;
    if (i >= 4) {
      EXPECT_EQ(a[i], static_cast<uint8_t>(x >> 24)) << i;
    }
  }

  for (const char* bad : {"10", "1055", "1\t5"}) {
    const PackRun run = Pack({"demo-image", "--version", bad, "-o", In("d.bin")});
    EXPECT_EQ(run.status, 1) << bad;
    EXPECT_NE(run.output.find("is not three printable ASCII characters"), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(In("d.bin")));
}

TEST_F(PackTest, EveryCommandHasHelp) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"build", "--help"}, {"inspect", "--help"}, {"demo-image", "--help"}}) {
    const PackRun run = Pack(args);
    EXPECT_EQ(run.status, 0) << args[0];
    EXPECT_EQ(run.output.rfind("usage: odflash-pack", 0), 0u) << run.output;
  }
  const PackRun version = Pack({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.output.rfind("odflash-pack ", 0), 0u) << version.output;
  EXPECT_EQ(Pack({}).status, 1);
  EXPECT_EQ(Pack({"frobnicate"}).status, 1);
  EXPECT_EQ(Pack({"inspect"}).status, 1);
}

}  // namespace
