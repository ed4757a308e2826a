// What the program adds to a command's trip through a real kernel: run in the kernel guest
// against the drive the kernel bound as /dev/srN (odflash_kernel_bench --node=/dev/srN).
// - INQUIRY and a 32 KiB write: SendDriveCommand's path (the simulator, its worker, the
//   SG_IO back end), against the same command sent with SG_IO on the same node on the
//   caller's thread;
// - the whole flash without the sequence's 1000 ms pause, against its 117 commands sent with
//   SG_IO one after another.
// See bench/README.md for the figures.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_measures.h"
#include "common/firmware_image.h"
#include "drive/commands.h"
#include "drive/discovery.h"
#include "drive/identity.h"
#include "firmware/container.h"
#include "firmware/flash_sequence.h"
#include "tests/support/program_fixture.h"
#include "transport/transport_selection.h"

namespace {

using bench::Clock;
using bench::Seconds;

std::string g_node;

// The node opened for the floor, and the program's transport over every node, with the
// one target drive selected and the image loaded. Built once per process.
struct KernelBench {
  int fd = -1;
  bool ready = false;
  std::string why;

  static KernelBench& Get() {
    static KernelBench* bench = [] {
      auto* b = new KernelBench;
      b->fd = open(g_node.c_str(), O_RDWR | O_NONBLOCK);
      if (b->fd < 0) {
        b->why = "cannot open " + g_node;
        return b;
      }
      drive::InitRevisionPattern();
      const std::string program =
          test_support::WriteProgramFile(test_support::MakeFirmwareImage('1', '0', '5'), "??");
      common::Image.ImageBuffer = new uint8_t[common::kImageLength];
      const bool loaded = firmware::ReadFirmwareContainer(program.c_str());
      std::filesystem::remove(program);
      firmware::FlashSource = common::Image.ImageBuffer;
      if (!loaded || transport::InitTransport() != 1) {
        b->why = "no image or no transport";
        return b;
      }
      drive::ScanDrives();
      if (drive::DriveCount != 1 || drive::SelectListEntry(0) != 1) {
        b->why = "not exactly one target drive";
        return b;
      }
      b->ready = true;
      return b;
    }();
    return *bench;
  }
};

// One command with SG_IO on the caller's thread; true when it came back GOOD.
bool BareSgIo(int fd, const uint8_t* cdb, uint8_t cdb_length, bench::DataDirection direction,
              uint8_t* data, uint32_t length) {
  uint8_t sense[32];
  sg_io_hdr_t header{};
  header.interface_id = 'S';
  header.cmdp = const_cast<uint8_t*>(cdb);
  header.cmd_len = cdb_length;
  header.dxfer_direction = direction == bench::DataDirection::In    ? SG_DXFER_FROM_DEV
                           : direction == bench::DataDirection::Out ? SG_DXFER_TO_DEV
                                                                    : SG_DXFER_NONE;
  header.dxferp = data;
  header.dxfer_len = length;
  header.sbp = sense;
  header.mx_sb_len = sizeof sense;
  header.timeout = 30000;
  return ioctl(fd, SG_IO, &header) == 0 && header.status == 0 && header.host_status == 0 &&
         header.driver_status == 0;
}

// A reset at the end of a flash leaves a unit attention; the next measurement starts after it.
void ClearUnitAttention(int fd) {
  const uint8_t test_unit_ready[6] = {0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 5; ++i) {
    if (BareSgIo(fd, test_unit_ready, 6, bench::DataDirection::None, nullptr, 0)) return;
  }
}

bool Usable(benchmark::State& state, KernelBench& b) {
  if (!b.ready) state.SkipWithError(b.why.c_str());
  return b.ready;
}

void BM_KernelInquiry(benchmark::State& state) {
  KernelBench& b = KernelBench::Get();
  if (!Usable(state, b)) return;
  const uint8_t cdb[6] = {0x12, 0, 0, 0, 48, 0};
  uint8_t reply[48];
  std::vector<double> floor, system;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    if (!BareSgIo(b.fd, cdb, 6, bench::DataDirection::In, reply, sizeof reply)) {
      state.SkipWithError("bare INQUIRY");
    }
    const auto t1 = Clock::now();
    if (drive::InquireDrive(drive::CurrentAdapter, drive::CurrentTarget) != 1) {
      state.SkipWithError("InquireDrive");
    }
    const auto t2 = Clock::now();
    floor.push_back(Seconds(t1 - t0));
    system.push_back(Seconds(t2 - t1));
  }
  bench::ReportPair(state, floor, system);
}
BENCHMARK(BM_KernelInquiry)->Iterations(1000)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_KernelWrite32K(benchmark::State& state) {
  KernelBench& b = KernelBench::Get();
  if (!Usable(state, b)) return;
  ClearUnitAttention(b.fd);
  if (drive::SetDownloadMode(1) != 1) {
    state.SkipWithError("enter");
    return;
  }
  const uint8_t cdb[12] = {0xCB, 1, 0, 0x03, 0, 0, 0, 0, 8, 0, 0, 0};
  uint8_t* data = common::Image.ImageBuffer;
  std::vector<double> floor, system;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    if (!BareSgIo(b.fd, cdb, 12, bench::DataDirection::Out, data, 0x8000)) {
      state.SkipWithError("bare write");
    }
    const auto t1 = Clock::now();
    if (drive::WriteFirmwareChunk(0x30000, 8, data) != 1) state.SkipWithError("write");
    const auto t2 = Clock::now();
    floor.push_back(Seconds(t1 - t0));
    system.push_back(Seconds(t2 - t1));
  }
  drive::SetDownloadMode(0);
  bench::ReportPair(state, floor, system);
}
BENCHMARK(BM_KernelWrite32K)->Iterations(300)->UseRealTime()->Unit(benchmark::kMicrosecond);

bool BareFlash(int fd) {
  uint8_t reply[48];
  for (const bench::FlashCommand& command :
       bench::FlashCommands(common::Image.ImageBuffer, common::Image.ImageChecksum[0],
                            common::Image.ImageChecksum[1])) {
    uint8_t* data =
        command.direction == bench::DataDirection::In ? reply : const_cast<uint8_t*>(command.data);
    if (!BareSgIo(fd, command.cdb, command.cdb_length, command.direction, data, command.length)) {
      return false;
    }
  }
  return true;
}

void BM_KernelWholeFlash(benchmark::State& state) {
  KernelBench& b = KernelBench::Get();
  if (!Usable(state, b)) return;
  std::vector<double> floor, system;
  for (auto _ : state) {
    ClearUnitAttention(b.fd);
    const auto t0 = Clock::now();
    if (!BareFlash(b.fd)) state.SkipWithError("bare flash");
    const auto t1 = Clock::now();
    ClearUnitAttention(b.fd);
    const auto t2 = Clock::now();
    if (!bench::FlashWithoutPause()) state.SkipWithError("flash");
    const auto t3 = Clock::now();
    floor.push_back(Seconds(t1 - t0));
    system.push_back(Seconds(t3 - t2));
  }
  state.counters["floor_median_ms"] = bench::Median(floor) * 1e3;
  state.counters["flash_median_ms"] = bench::Median(system) * 1e3;
  state.counters["added_median_ms"] = (bench::Median(system) - bench::Median(floor)) * 1e3;
  state.counters["ratio"] = bench::Median(system) / bench::Median(floor);
}
BENCHMARK(BM_KernelWholeFlash)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--node=", 7) == 0) g_node = argv[i] + 7;
  }
  if (g_node.empty()) {
    std::fprintf(stderr, "usage: odflash_kernel_bench --node=/dev/srN [benchmark options]\n");
    return 2;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
