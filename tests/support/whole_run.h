// The whole-run fixture: the program's entry, its dialog logic and preparation with the
// real transport, discovery, commands, flash and progress, run on the test's thread against
// an emulated machine, the scripted dialog host and the recording system services. Each
// test case is a process of its own (the system keeps its state in module variables), and
// the program file a run writes is removed when the case ends.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "emulator/machine.h"
#include "platform/devices.h"
#include "tests/support/fake_system_services.h"
#include "tests/support/scripted_dialog_host.h"

namespace test_support {

// Everything a run touches. The worker threads may still be on their way out when the
// dialog has ended, so a world is never destroyed; it lives until the process ends.
struct World {
  ScriptedDialogHost host;
  FakeSystemServices system;
  emulator::MachineConfig machine_config;
  std::unique_ptr<emulator::EmulatedMachine> machine;
  // Installed instead of the machine when set: a wrapper in front of it.
  std::unique_ptr<platform::DriveLetterDevices> letters;
  std::vector<uint8_t> image;  // the carried image, version 1.05 unless the test sets one
  std::string program_path;    // written by Run unless the test names a file
  int exit_code = -1;
};

class WholeRunTest : public ::testing::Test {
 protected:
  // A fresh world, its system services and dialog host installed.
  void SetUp() override;
  // Removes the program file, read-only or not.
  void TearDown() override;

  static World& w();

  // Builds the machine from machine_config, unless the test built one.
  void BuildMachine();
  // Runs the program as the platform's entry would, with `arguments` after the program's
  // path ("/au", or empty), on this thread, which becomes the dialog's thread.
  void Run(const std::string& arguments);
  // The dialog ended by itself (or through a scripted action), not at the host's limit.
  void ExpectEndedByItself();
};

// A drive of the target model at `revision`, with or without a medium in its tray.
emulator::LetterConfig TargetDrive(const char* revision = "1.02", bool medium = false);
emulator::LetterConfig HardDisk();

// The ready state of an interactive run: the preparation has enabled its three controls.
bool Ready(ScriptedDialogHost& host);
// The finished state after a flash: Cancel hidden but enabled, which nothing else gives.
bool FlashEnded(ScriptedDialogHost& host);

int LogCount(const ScriptedDialogHost& host, const std::string& entry);
// A message table's text as the host records it ("" for none).
std::string Text(const char* text);

}  // namespace test_support
