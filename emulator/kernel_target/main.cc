// odflash-target: serves one emulated ZD-8800 as a SCSI device through the kernel's target
// layer (a userspace backstore), until SIGTERM or SIGINT; then writes the drive's trace
// and verdict where the command line says.
//
//   odflash-target --backstore NAME --machine TEXT|FILE --trace FILE --verdict FILE
//                  [--image FILE] [--ready FILE]
//
// The machine text is the emulator's (README.md, "The emulated machine"); its first target
// drive is served. --image names the image the updater carries, so that the verdict can
// tell whether the flash holds it; --ready is written once the ring is being served.
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "emulator/kernel_target/command_ring.h"
#include "emulator/kernel_target/served_drive.h"
#include "emulator/kernel_target/trace_file.h"
#include "emulator/kernel_target/uio_device.h"
#include "emulator/machine.h"
#include "emulator/verdict_text.h"
#include "platform/file_writer.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
void OnStop(int) { g_stop = 1; }

struct Options {
  std::string backstore, machine, trace, verdict, image, ready;
};

bool ReadWhole(const std::string& path, std::string* out, size_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return out->size() <= limit;
}

int Usage(const std::string& why) {
  std::fprintf(stderr,
               "odflash-target: %s\nusage: odflash-target --backstore NAME --machine TEXT|FILE "
               "--trace FILE --verdict FILE [--image FILE] [--ready FILE]\n",
               why.c_str());
  return 2;
}

const char* ModeName(emulator::Mode mode) {
  return mode == emulator::Mode::Download ? "download" : "normal";
}

const char* ActiveName(emulator::ActiveFirmware active) {
  switch (active) {
    case emulator::ActiveFirmware::Original: return "original";
    case emulator::ActiveFirmware::Updated: return "updated";
    case emulator::ActiveFirmware::Recovery: return "recovery";
  }
  return "";
}

// The paths come from the command line of a program that runs as root: written the one safe
// way, never through a link or over anything but a regular file.
bool WriteWhole(const std::string& path, const std::string& text) {
  platform::FileWrite write;
  write.path = path;
  std::string error;
  if (platform::WriteFileSafely(write, {text}, &error) == platform::WriteResult::Written)
    return true;
  std::fprintf(stderr, "odflash-target: %s\n", error.c_str());
  return false;
}

std::string VerdictFile(const emulator::DriveConfig& config, emulator::EmulatedDrive& drive,
                        const std::string& image, uint64_t answered) {
  emulator::FlashHoldsImage holds = emulator::FlashHoldsImage::NotAsked;
  if (!image.empty()) {
    holds = drive.FlashHolds(reinterpret_cast<const uint8_t*>(image.data()), image.size())
                ? emulator::FlashHoldsImage::Yes
                : emulator::FlashHoldsImage::No;
  }
  const emulator::Verdict v = drive.GetVerdict();
  std::ostringstream out;
  out << emulator::VerdictSentence(config.revision, v, holds) << "\n"
      << "mode=" << ModeName(v.mode) << "\nactive=" << ActiveName(v.active)
      << "\nrevision=" << v.active_revision << "\nflash_corrupt=" << (v.flash_corrupt ? 1 : 0)
      << "\ncommits_started=" << v.commits_started << "\ncommands_answered=" << answered << "\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    std::string* target = arg == "--backstore" ? &o.backstore
                          : arg == "--machine" ? &o.machine
                          : arg == "--trace"   ? &o.trace
                          : arg == "--verdict" ? &o.verdict
                          : arg == "--image"   ? &o.image
                          : arg == "--ready"   ? &o.ready
                                               : nullptr;
    if (target == nullptr || i + 1 >= argc) return Usage("unknown or incomplete option " + arg);
    *target = argv[++i];
  }
  if (o.backstore.empty() || o.machine.empty() || o.trace.empty() || o.verdict.empty()) {
    return Usage("--backstore, --machine, --trace and --verdict are needed");
  }
  std::string text = o.machine;
  if (text.find('=') == std::string::npos &&
      !ReadWhole(o.machine, &text, emulator::kMaxMachineTextLength)) {
    return Usage("cannot read the machine file " + o.machine);
  }
  std::string error;
  emulator::MachineConfig config;
  if (!emulator::ParseMachineConfig(text, &config, &error)) {
    return Usage("the machine text does not parse: " + error);
  }
  char letter = 0;
  for (int i = 0; i < emulator::kLetterCount && letter == 0; ++i) {
    const emulator::LetterConfig& l = config.letters[i];
    if (l.exists && l.device.kind == emulator::DeviceKind::TargetDrive) {
      letter = static_cast<char>(emulator::kFirstLetter + i);
    }
  }
  if (letter == 0) return Usage("the machine holds no target drive");
  std::string image;
  if (!o.image.empty() && !ReadWhole(o.image, &image, emulator::kImageWindowLength)) {
    return Usage("cannot read the image " + o.image + " (at most 1835008 bytes)");
  }

  const emulator::DriveConfig& drive_config = config.Letter(letter).device;
  emulator::EmulatedDrive drive(drive_config);
  auto device = kernel_target::UioDevice::Open(o.backstore, &error);
  if (!device) {
    std::fprintf(stderr, "odflash-target: %s\n", error.c_str());
    return 1;
  }
  kernel_target::CommandRing ring(device->Area(), device->AreaSize());
  if (!ring.Valid()) {
    std::fprintf(stderr, "odflash-target: the ring of %s has a layout this server does not know\n",
                 device->Path().c_str());
    return 1;
  }
  std::signal(SIGTERM, OnStop);
  std::signal(SIGINT, OnStop);
  kernel_target::ServedDrive served(ring, drive, [&device] { device->Kick(); });
  if (!o.ready.empty()) WriteWhole(o.ready, device->Path() + "\n");
  bool ring_sound = true;
  while (!g_stop && ring_sound) {
    device->Wait(200);
    ring_sound = served.Serve();
  }
  if (!ring_sound)
    std::fprintf(stderr, "odflash-target: the ring holds an entry it cannot read; stopped\n");
  served.Stop();
  const bool trace_written = WriteWhole(o.trace, kernel_target::TraceText(drive.Trace()));
  const bool verdict_written =
      WriteWhole(o.verdict, VerdictFile(drive_config, drive, image, served.Answered()));
  const bool written = trace_written && verdict_written;
  return ring_sound && written ? 0 : 1;
}
