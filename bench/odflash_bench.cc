// What the program costs, each figure beside a floor measured in the same run:
// - a command's round trip through SendDriveCommand, the simulator and its worker to the
//   emulated drive, against the same pass-through called directly on the caller's thread;
// - a whole flash against a drive that takes no time, without the sequence's 1000 ms pause,
//   against the same 117 commands handed to the drive directly, with the bytes allocated
//   and the image bytes copied on the way;
// - start to ready of a whole program in a process of its own (24 letters, 2 target
//   drives), against the sleeps of the scan's open retries;
// - the peak resident set of a whole unattended run, against the image size and an idle
//   process of the same program file.
// The whole-program figures come from child processes of this same binary (--child=...).
// See bench/README.md for the figures and how to reproduce them.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "app/program_entry.h"
#include "bench/bench_measures.h"
#include "common/controls.h"
#include "drive/commands.h"
#include "drive/identity.h"
#include "emulator/emulated_drive.h"
#include "emulator/machine.h"
#include "firmware/container.h"
#include "firmware/flash_sequence.h"
#include "platform/devices.h"
#include "platform/dialog_host.h"
#include "platform/kernel.h"
#include "platform/storage_control.h"
#include "platform/system.h"
#include "tests/support/forwarding_drive_letters.h"
#include "tests/support/program_fixture.h"
#include "tests/support/scripted_dialog_host.h"
#include "transport/aspi.h"
#include "transport/pass_through_block.h"
#include "transport/transport_selection.h"

extern char** environ;

// ---- Allocation counter -------------------------------------------------------------------

namespace {
std::atomic<uint64_t> g_allocated_bytes{0};
std::atomic<uint64_t> g_allocations{0};

void* Counted(size_t size) {
  g_allocated_bytes.fetch_add(size, std::memory_order_relaxed);
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size ? size : 1);
}
}  // namespace

void* operator new(size_t size) {
  if (void* p = Counted(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) {
  if (void* p = Counted(size)) return p;
  throw std::bad_alloc();
}
void* operator new(size_t size, const std::nothrow_t&) noexcept { return Counted(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Counted(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

using bench::Clock;
using bench::Median;
using bench::ReportPair;
using bench::Seconds;

// ---- The devices, with a look at where write data comes from --------------------------------

// Hands every request to the emulated machine, and counts the bytes of data-out
// pass-throughs that point into the loaded image (handed over in place) and those that do
// not (copied somewhere on the way).
class WatchedLetters final : public test_support::ForwardingDriveLetters {
 public:
  using ForwardingDriveLetters::ForwardingDriveLetters;
  bool Control(platform::DeviceHandle device, uint32_t code, void* in, uint32_t in_length,
               void* out, uint32_t out_length, uint32_t* returned) override {
    if (code == platform::IOCTL_SCSI_PASS_THROUGH_DIRECT) {
      const auto* spt = static_cast<const platform::SCSI_PASS_THROUGH_DIRECT*>(in);
      const auto* data = static_cast<const uint8_t*>(spt->DataBuffer);
      const uint8_t* image = common::Image.ImageBuffer;
      if (spt->DataIn == 0 && spt->DataTransferLength > 0 && image) {
        const bool in_place = data >= image && data < image + common::kImageLength;
        (in_place ? in_place_bytes : copied_bytes).fetch_add(spt->DataTransferLength);
      }
    }
    return ForwardingDriveLetters::Control(device, code, in, in_length, out, out_length, returned);
  }
  std::atomic<uint64_t> in_place_bytes{0};
  std::atomic<uint64_t> copied_bytes{0};
};

// One target drive on C (host adapter 0), the simulator over it, the image loaded: what the
// round-trip and flash benchmarks share. Built once per process.
struct Bench {
  std::unique_ptr<emulator::EmulatedMachine> machine;
  std::unique_ptr<WatchedLetters> letters;
  std::vector<uint8_t> image;
  std::string program_path;
  platform::DeviceHandle direct = platform::kInvalidDevice;  // for the floor

  static Bench& Get() {
    static Bench* bench = [] {
      auto* b = new Bench;
      b->machine = emulator::EmulatedMachine::FromText("C=drive");
      b->letters = std::make_unique<WatchedLetters>(b->machine.get());
      platform::InstallDriveLetterDevices(b->letters.get());
      b->image = test_support::MakeFirmwareImage('1', '0', '5');
      b->program_path = test_support::WriteProgramFile(b->image, "??");
      drive::InitRevisionPattern();
      common::Image.ImageBuffer = new uint8_t[common::kImageLength];
      if (!firmware::ReadFirmwareContainer(b->program_path.c_str())) std::abort();
      std::filesystem::remove(b->program_path);
      firmware::FlashSource = common::Image.ImageBuffer;
      if (transport::InitTransport() != 1) std::abort();
      drive::CurrentAdapter = 0;
      drive::CurrentTarget = 0;
      b->direct = b->machine->Open("\\\\.\\C:");
      return b;
    }();
    return *bench;
  }
  emulator::EmulatedDrive* Drive() { return machine->Drive('C'); }
};

// The pass-through the simulator would build for a command, sent on this thread.
bool DirectPassThrough(Bench& b, const uint8_t* cdb, uint8_t cdb_length, bool data_in,
                       uint8_t* data, uint32_t length) {
  transport::PassThroughBlock block{};
  block.Spt.Length = sizeof(platform::SCSI_PASS_THROUGH_DIRECT);
  block.Spt.TargetId = 1;
  block.Spt.CdbLength = cdb_length;
  block.Spt.SenseInfoLength = 16;
  block.Spt.DataIn = data_in ? 1 : 0;
  block.Spt.DataTransferLength = length;
  block.Spt.TimeOutValue = 108000;
  block.Spt.DataBuffer = data;
  block.Spt.SenseInfoOffset = transport::kPassThroughSenseOffset;
  std::memcpy(block.Spt.Cdb, cdb, cdb_length);
  uint32_t returned = 0;
  return b.machine->Control(b.direct, platform::IOCTL_SCSI_PASS_THROUGH_DIRECT, &block,
                            sizeof block, &block, sizeof block, &returned) &&
         block.Spt.ScsiStatus == 0;
}

// ---- Command round trip -----------------------------------------------------------------------

void BM_RoundTripInquiry(benchmark::State& state) {
  Bench& b = Bench::Get();
  const uint8_t cdb[6] = {0x12, 0, 0, 0, 48, 0};
  uint8_t reply[48];
  std::vector<double> floor, system;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    if (!DirectPassThrough(b, cdb, 6, true, reply, sizeof reply)) state.SkipWithError("floor");
    const auto t1 = Clock::now();
    if (drive::InquireDrive(0, 0) != 1) state.SkipWithError("inquiry");
    const auto t2 = Clock::now();
    floor.push_back(Seconds(t1 - t0));
    system.push_back(Seconds(t2 - t1));
    if (b.Drive()->TraceSize() > 100000) b.Drive()->ClearTrace();
  }
  ReportPair(state, floor, system);
}
BENCHMARK(BM_RoundTripInquiry)->Iterations(20000)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_RoundTripWrite32K(benchmark::State& state) {
  Bench& b = Bench::Get();
  if (drive::SetDownloadMode(1) != 1) state.SkipWithError("enter");
  const uint8_t cdb[12] = {0xCB, 1, 0, 0x03, 0, 0, 0, 0, 8, 0, 0, 0};
  uint8_t* data = common::Image.ImageBuffer;
  std::vector<double> floor, system;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    if (!DirectPassThrough(b, cdb, 12, false, data, 0x8000)) state.SkipWithError("floor");
    const auto t1 = Clock::now();
    if (drive::WriteFirmwareChunk(0x30000, 8, data) != 1) state.SkipWithError("write");
    const auto t2 = Clock::now();
    floor.push_back(Seconds(t1 - t0));
    system.push_back(Seconds(t2 - t1));
    if (b.Drive()->TraceSize() > 100000) b.Drive()->ClearTrace();
  }
  drive::SetDownloadMode(0);
  ReportPair(state, floor, system);
}
BENCHMARK(BM_RoundTripWrite32K)->Iterations(5000)->UseRealTime()->Unit(benchmark::kMicrosecond);

// ---- Whole flash --------------------------------------------------------------------------------

// The same 117 commands, handed to the drive directly on this thread.
bool FlashFloor(Bench& b) {
  emulator::EmulatedDrive* drive = b.Drive();
  uint8_t reply[48];
  for (const bench::FlashCommand& command :
       bench::FlashCommands(common::Image.ImageBuffer, common::Image.ImageChecksum[0],
                            common::Image.ImageChecksum[1])) {
    uint8_t cdb[16] = {};
    std::copy(command.cdb, command.cdb + command.cdb_length, cdb);
    emulator::CommandRequest request;
    request.cdb = cdb;
    request.cdb_length = command.cdb_length;
    request.direction = command.direction == bench::DataDirection::In ? emulator::Direction::In
                        : command.direction == bench::DataDirection::Out
                            ? emulator::Direction::Out
                            : emulator::Direction::None;
    request.data =
        command.direction == bench::DataDirection::In ? reply : const_cast<uint8_t*>(command.data);
    request.data_length = command.length;
    const emulator::CommandResult result = drive->Execute(request);
    if (!result.delivered || result.scsi_status != 0) return false;
  }
  return true;
}

void BM_WholeFlash(benchmark::State& state) {
  Bench& b = Bench::Get();
  std::vector<double> floor, system;
  uint64_t system_bytes = 0, system_allocations = 0, floor_bytes = 0, floor_allocations = 0;
  b.letters->in_place_bytes = 0;
  b.letters->copied_bytes = 0;
  for (auto _ : state) {
    b.Drive()->ClearTrace();
    const uint64_t a0 = g_allocated_bytes, n0 = g_allocations;
    const auto t0 = Clock::now();
    if (!FlashFloor(b)) state.SkipWithError("floor");
    const auto t1 = Clock::now();
    const uint64_t a1 = g_allocated_bytes, n1 = g_allocations;
    b.Drive()->ClearTrace();
    const uint64_t a2 = g_allocated_bytes, n2 = g_allocations;
    const auto t2 = Clock::now();
    if (!bench::FlashWithoutPause()) state.SkipWithError("flash");
    const auto t3 = Clock::now();
    const uint64_t a3 = g_allocated_bytes, n3 = g_allocations;
    floor.push_back(Seconds(t1 - t0));
    system.push_back(Seconds(t3 - t2));
    floor_bytes += a1 - a0;
    floor_allocations += n1 - n0;
    system_bytes += a3 - a2;
    system_allocations += n3 - n2;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["floor_median_ms"] = Median(floor) * 1e3;
  state.counters["flash_median_ms"] = Median(system) * 1e3;
  state.counters["added_median_ms"] = (Median(system) - Median(floor)) * 1e3;
  state.counters["ratio"] = Median(system) / Median(floor);
  // Everything allocated during a flash, the drive model's own share included.
  state.counters["allocated_bytes_per_flash"] = static_cast<double>(system_bytes) / n;
  state.counters["allocations_per_flash"] = static_cast<double>(system_allocations) / n;
  state.counters["floor_allocated_bytes"] = static_cast<double>(floor_bytes) / n;
  state.counters["floor_allocations"] = static_cast<double>(floor_allocations) / n;
  state.counters["image_bytes_in_place_per_flash"] =
      static_cast<double>(b.letters->in_place_bytes) / n;
  state.counters["image_bytes_copied_per_flash"] = static_cast<double>(b.letters->copied_bytes) / n;
}
BENCHMARK(BM_WholeFlash)->Iterations(200)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- Whole programs in child processes ----------------------------------------------------------

// A letter that exists but never opens costs the scan three opens with a 1 ms sleep after
// each; nothing else before the ready state sleeps.
constexpr int kLettersThatNeverOpen = 18;

std::string StartToReadyMachine() {
  std::string text = "C=disk D=disk E=drive F=drive:rev=1.03";
  for (char letter = 'G'; letter <= 'Z'; ++letter)
    text += std::string(" ") + letter + "=disk:noopen";
  return text;
}

// The drive letters of the start-to-ready child, noting when the scan opened its first
// and its last letter, so that the time to ready can be split at the scan.
class TimedLetters final : public test_support::ForwardingDriveLetters {
 public:
  using ForwardingDriveLetters::ForwardingDriveLetters;
  platform::DeviceHandle Open(const char* name) override {
    const int64_t now = Clock::now().time_since_epoch().count();
    int64_t expected = 0;
    first_open.compare_exchange_strong(expected, now);
    last_open = now;
    return ForwardingDriveLetters::Open(name);
  }
  std::atomic<int64_t> first_open{0};
  std::atomic<int64_t> last_open{0};
};

// Child: runs the program until the given state, then writes one line to stdout and ends
// the process at once.
// The peak resident set of this process in KiB. getrusage's figure would not do: it is
// carried over from the parent through the exec.
long PeakResidentKib() {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, status)) {
    if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
  }
  std::fclose(status);
  return kib;
}

int ChildMain(const std::string& mode, const std::string& program_path) {
  if (mode == "idle") {
    std::printf("%ld\n", PeakResidentKib());
    return 0;
  }
  auto* host = new test_support::ScriptedDialogHost;
  auto* system = new test_support::FakeSystemServices;
  platform::InstallSystemServices(system);
  platform::InstallDialogHost(host);
  std::unique_ptr<emulator::EmulatedMachine> machine =
      emulator::EmulatedMachine::FromText(mode == "ready" ? StartToReadyMachine() : "E=drive");
  static TimedLetters* timed = new TimedLetters(machine.get());
  platform::InstallDriveLetterDevices(timed);
  if (mode == "ready") {
    static const int64_t main_entered = Clock::now().time_since_epoch().count();
    test_support::SetProgramCommandLine(program_path, "");
    host->When(
        [](test_support::ScriptedDialogHost& h) {
          return h.Control(common::IDC_FLASH).visible && h.Control(common::IDC_FLASH).enabled &&
                 h.Control(common::IDC_DRIVE_LIST).enabled;
        },
        [](test_support::ScriptedDialogHost&) {
          const int64_t now = Clock::now().time_since_epoch().count();
          // Nanoseconds from entering main to the scan's first open, from there to its
          // last open, and from there to the ready state.
          std::printf("ready %lld %lld %lld\n",
                      static_cast<long long>(timed->first_open - main_entered),
                      static_cast<long long>(timed->last_open - timed->first_open),
                      static_cast<long long>(now - timed->last_open));
          std::fflush(stdout);
          _exit(0);
        });
    app::RunProgram();
    return 1;  // never ready
  }
  // "rss": a whole unattended flash.
  test_support::SetProgramCommandLine(program_path, "/au");
  app::RunProgram();
  const bool flashed = firmware::FlashStage.load() == 6;
  std::printf("%ld %d\n", PeakResidentKib(), flashed ? 1 : 0);
  std::fflush(stdout);
  _exit(0);
}

// Starts this binary as a child in `mode`; returns its first line of output and the time
// from the start to that line.
std::string RunChild(const std::string& mode, const std::string& program_path, double* seconds) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return "";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string mode_arg = "--child=" + mode;
  char* argv[] = {const_cast<char*>(self.c_str()), const_cast<char*>(mode_arg.c_str()),
                  const_cast<char*>(program_path.c_str()), nullptr};
  const auto start = Clock::now();
  pid_t pid;
  if (posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ) != 0) return "";
  close(pipe_fds[1]);
  std::string line;
  char c;
  while (read(pipe_fds[0], &c, 1) == 1 && c != '\n') line += c;
  if (seconds) *seconds = Seconds(Clock::now() - start);
  close(pipe_fds[0]);
  int status;
  waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  return line;
}

std::string ProgramFile() {
  static const std::string path =
      test_support::WriteProgramFile(test_support::MakeFirmwareImage('1', '0', '5'), "??");
  return path;
}

void BM_StartToReady(benchmark::State& state) {
  std::vector<double> floor, system, idle, before, scans, after;
  for (auto _ : state) {
    // What starting this process costs by itself (it carries the benchmark and test
    // libraries, which the program does not), measured for the explanation only.
    double idle_seconds = 0;
    RunChild("idle", ProgramFile(), &idle_seconds);
    idle.push_back(idle_seconds);
    // The floor: the sleeps the scan's open retries require, slept here.
    const auto t0 = Clock::now();
    for (int i = 0; i < kLettersThatNeverOpen * 3; ++i) platform::SleepMs(1);
    floor.push_back(Seconds(Clock::now() - t0));
    double seconds = 0;
    const std::string line = RunChild("ready", ProgramFile(), &seconds);
    long long before_scan = 0, scan = 0, after_scan = 0;
    if (std::sscanf(line.c_str(), "ready %lld %lld %lld", &before_scan, &scan, &after_scan) != 3) {
      state.SkipWithError("not ready");
    }
    system.push_back(seconds);
    before.push_back(static_cast<double>(before_scan) * 1e-9);
    scans.push_back(static_cast<double>(scan) * 1e-9);
    after.push_back(static_cast<double>(after_scan) * 1e-9);
  }
  state.counters["floor_median_ms"] = Median(floor) * 1e3;
  state.counters["ready_median_ms"] = Median(system) * 1e3;
  state.counters["added_median_ms"] = (Median(system) - Median(floor)) * 1e3;
  state.counters["ratio"] = Median(system) / Median(floor);
  state.counters["process_start_median_ms"] = Median(idle) * 1e3;
  state.counters["main_to_scan_median_ms"] = Median(before) * 1e3;
  state.counters["scan_median_ms"] = Median(scans) * 1e3;
  state.counters["scan_to_ready_median_ms"] = Median(after) * 1e3;
}
BENCHMARK(BM_StartToReady)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PeakResidentSet(benchmark::State& state) {
  long idle_kib = 0, run_kib = 0;
  for (auto _ : state) {
    idle_kib = std::atol(RunChild("idle", ProgramFile(), nullptr).c_str());
    const std::string line = RunChild("rss", ProgramFile(), nullptr);
    run_kib = std::atol(line.c_str());
    if (line.size() < 2 || line.back() != '1') state.SkipWithError("the run did not flash");
  }
  const double image_mib = common::kImageLength / 1048576.0;
  state.counters["image_mib"] = image_mib;
  state.counters["idle_process_mib"] = static_cast<double>(idle_kib) / 1024.0;
  state.counters["peak_rss_mib"] = static_cast<double>(run_kib) / 1024.0;
  state.counters["run_above_idle_mib"] = static_cast<double>(run_kib - idle_kib) / 1024.0;
  state.counters["peak_minus_image_mib"] = static_cast<double>(run_kib) / 1024.0 - image_mib;
}
BENCHMARK(BM_PeakResidentSet)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strncmp(argv[1], "--child=", 8) == 0) {
    return ChildMain(argv[1] + 8, argc >= 3 ? argv[2] : "");
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove(ProgramFile(), ignored);
  return 0;
}
