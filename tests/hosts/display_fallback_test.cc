// The Qt dialog is chosen when a display is named; a display that cannot be opened (no
// server, a server that refuses us, a Qt platform that does not exist) gets the terminal
// front end instead, with a line that says why, where Qt alone would have ended the
// process. A server that lets us in gets the Qt dialog. The X servers are virtual ones
// (Xvfb) that the test starts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/posix/child_run.h"
#include "tests/support/program_fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr char kXServer[] = "/usr/bin/Xvfb";

using test_support::ChildOptions;
using test_support::Environment;

// Runs the packed updater unattended against an emulated drive, with standard input from
// /dev/null, both outputs in one and the display variables as `environment` sets them.
test_support::ChildResult RunProgram(const std::string& program, const Environment& environment,
                                     int seconds) {
  ChildOptions options =
      test_support::WithoutADisplay({"--emulate=E=drive:rev=1.02,delay=none", "/au"}, environment);
  options.merge_output = true;
  return test_support::RunChild(program, options, seconds);
}

// An authority file with one cookie for every display on every host, as `xauth` writes it:
// family FamilyWild, an empty address and display number, the cookie's name and its bytes.
void WriteAuthority(const fs::path& path, const std::string& cookie) {
  std::ofstream out(path, std::ios::binary);
  auto field = [&out](const std::string& bytes) {
    out.put(static_cast<char>(bytes.size() >> 8)).put(static_cast<char>(bytes.size() & 0xFF));
    out << bytes;
  };
  out.put(static_cast<char>(0xFF)).put(static_cast<char>(0xFF));
  field("");
  field("");
  field("MIT-MAGIC-COOKIE-1");
  field(cookie);
}

// A virtual X server that lets in only clients that show the cookie in `authority`. It
// takes the first free display number and says which; the destructor ends it.
class XServer {
 public:
  explicit XServer(const fs::path& authority) {
    int number_pipe[2];
    if (pipe(number_pipe) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(number_pipe[0]);
      const int null_fd = open("/dev/null", O_WRONLY);
      dup2(null_fd, 1);
      dup2(null_fd, 2);
      const std::string fd = std::to_string(number_pipe[1]);
      execl(kXServer, kXServer, "-displayfd", fd.c_str(), "-nolisten", "tcp", "-auth",
            authority.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(number_pipe[1]);
    // The number comes once the server listens; a server that cannot start says nothing.
    std::string number;
    for (int waited = 0; waited < 100 && number.find('\n') == std::string::npos; ++waited) {
      pollfd p{number_pipe[0], POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buffer[16];
      const ssize_t n = read(number_pipe[0], buffer, sizeof buffer);
      if (n <= 0) break;
      number.append(buffer, static_cast<size_t>(n));
    }
    close(number_pipe[0]);
    if (number.find('\n') != std::string::npos)
      display_ = ":" + number.substr(0, number.find('\n'));
  }
  ~XServer() {
    if (pid_ <= 0) return;
    // Ended by SIGTERM, the server removes its socket and lock file itself.
    kill(pid_, SIGTERM);
    int status = 0;
    for (int waited = 0; waitpid(pid_, &status, WNOHANG) == 0; ++waited) {
      if (waited == 500) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      usleep(10 * 1000);
    }
  }
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  const std::string& display() const { return display_; }  // empty when it did not start

 private:
  pid_t pid_ = -1;
  std::string display_;
};

enum class Display { Unreachable, XServerWithoutOurCookie, XServerWithOurCookie, NoSuchQtPlatform };

struct FallbackCase {
  const char* name;
  Display display;
  const char* named;  // how the refusal names the display; null when Qt must run
};

const FallbackCase kCases[] = {
    // No X server listens on this display.
    {"UnreachableDisplay", Display::Unreachable, "DISPLAY=:917"},
    {"XServerThatRefusesUs", Display::XServerWithoutOurCookie, "DISPLAY=:the server's"},
    {"QtPlatformThatDoesNotExist", Display::NoSuchQtPlatform, "QT_QPA_PLATFORM=no-such-platform"},
    {"XServerThatLetsUsIn", Display::XServerWithOurCookie, nullptr},
};

class DisplayFallback : public ::testing::TestWithParam<FallbackCase> {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("odflash-display-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    // The packed updater alone in a folder of its own, as a user copies it.
    program_ = test_support::WriteShippedUpdater(ODFLASH_PROGRAM, dir_);
    WriteAuthority(dir_ / "server-authority", "0123456789abcdef");
    WriteAuthority(dir_ / "our-authority", "0123456789abcdef");
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
  std::string program_;
};

TEST_P(DisplayFallback, TheTerminalFrontEndTakesOverWhereTheDisplayCannotBeOpened) {
  const FallbackCase& c = GetParam();
  Environment environment;
  std::unique_ptr<XServer> server;
  std::string named = c.named != nullptr ? c.named : "";
  switch (c.display) {
    case Display::Unreachable: environment = {{"DISPLAY", ":917"}}; break;
    case Display::NoSuchQtPlatform:
      environment = {{"QT_QPA_PLATFORM", "no-such-platform"}, {"DISPLAY", ":917"}};
      named = "QT_QPA_PLATFORM=no-such-platform, DISPLAY=:917";
      break;
    case Display::XServerWithoutOurCookie:
    case Display::XServerWithOurCookie: {
      if (access(kXServer, X_OK) != 0) GTEST_SKIP() << "no " << kXServer;
      server = std::make_unique<XServer>(dir_ / "server-authority");
      ASSERT_FALSE(server->display().empty()) << "the X server did not start";
      const bool ours = c.display == Display::XServerWithOurCookie;
      environment = {{"DISPLAY", server->display()},
                     {"XAUTHORITY", ours ? (dir_ / "our-authority").string() : "/dev/null"}};
      if (!ours) named = "DISPLAY=" + server->display();
      break;
    }
  }
  const test_support::ChildResult run = RunProgram(program_, environment, 60);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("flash holds the carried image byte for byte"), std::string::npos)
      << run.out;
  const std::string fallback =
      "odflash: the display cannot be opened (" + named + "): using the terminal front end";
  if (c.named != nullptr) {
    EXPECT_NE(run.out.find(fallback), std::string::npos) << run.out;
    // The terminal front end's caption line.
    EXPECT_NE(run.out.find("== "), std::string::npos) << run.out;
  } else {
    EXPECT_EQ(run.out.find("using the terminal front end"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("== "), std::string::npos) << run.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Displays, DisplayFallback, ::testing::ValuesIn(kCases),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

}  // namespace
