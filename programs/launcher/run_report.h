// What both programs tell a script and its user at the end: the report (one JSON object,
// `--report=FILE`, in one layout on Linux and Windows), the drive list of `--list`, and the
// lines that go to standard error after a failure. Everything here runs on the main thread
// once the run (or the scan) has ended, except where a comment says otherwise.
#pragma once

#include <string>
#include <vector>

#include "app/drive_survey.h"
#include "app/run_outcome.h"
#include "firmware/flash_failure.h"

namespace launcher {

// One device the scan found.
struct ReportDevice {
  char letter;              // 'C' to 'Z'; '\0' when the transport does not say
  std::string device_node;  // "/dev/sr0"; "emulated" under --emulate; "" when unknown (Windows)
  int adapter, target;
  int device_type;
  std::string vendor, product, revision;  // trailing blanks removed
  bool target_drive;
  app::DriveVerdict verdict;  // for a target drive
};

struct ReportInput {
  std::string program_version;
  std::string image_version;        // "" when no image was loaded
  int image_checksum_matches = -1;  // 1, 0, or -1 when not known
  std::string mode;                 // "interactive", "unattended" or "list"
  std::vector<ReportDevice> devices;
  std::string outcome;
  int exit_status = 0;
  bool flash_started = false;
  int flashed_device = -1;  // index into devices
  std::string revision_before, revision_after;
  bool restart_requested = false;
  bool no_restart = false;
  std::vector<std::string> hints;
  // The devices left out because another program holds them ("/dev/sr0"; "E:" under
  // --emulate).
  std::vector<std::string> devices_in_use;
  // --list: why no scan ran (the rights, the image), or "" when it ran.
  std::string no_scan_reason;
  bool have_failure = false;
  firmware::FlashFailure failure{};
};

// The devices of the scan, from the recorded INQUIRY answers and the drive list; the device
// node of each letter from `node_of_letter` (null: none).
std::vector<ReportDevice> CollectDevices(std::string (*node_of_letter)(char letter));

// The whole report after a run: outcome, drives, what was done, diagnostics; the mode as
// the run read it from the command line the system saw.
ReportInput CollectRunReport(const std::string& program_version, bool no_restart,
                             std::string (*node_of_letter)(char letter));

// --list: the preparation's scan with no dialog installed (so nothing is shown), and what
// both programs report of it: the program, the carried image where the scan read it, every
// device and the outcome. `result` receives the scan's result.
ReportInput CollectListReport(const std::string& program_version,
                              std::string (*node_of_letter)(char letter),
                              app::SurveyResult* result);

// One JSON object, in the documented, stable layout, with a line end.
std::string ReportJson(const ReportInput& input);

// The drive list as a person reads it.
std::string DriveListText(const ReportInput& input);

// The lines a person reads on standard error after a failed flash; empty when none failed.
std::vector<std::string> FailureLines();

}  // namespace launcher
