/*
 * Gathers what a scan or a run left in shared state (the scanned devices, the drive list, the
 * image record, the run summary) into a ReportInput, and turns that into JSON or a readable list.
 * CollectListReport runs the survey itself, while CollectRunReport looks back on a run that has
 * taken place; both build their devices through CollectDevices. ReportJson and DriveListText take
 * their data from the ReportInput alone, so a caller can complete it between collecting and
 * forming. The JSON is put together by hand, which makes the quoting helpers and the placing of
 * commas part of its correctness.
 */
#include "programs/launcher/run_report.h"

#include <cstdio>
#include <cstring>

#include "app/run_mode.h"
#include "common/firmware_image.h"
#include "drive/command_record.h"
#include "drive/discovery.h"
#include "firmware/container.h"
#include "platform/dialog_host.h"
#include "platform/flash_safety.h"
#include "platform/kernel.h"
#include "transport/aspi_sim.h"

namespace launcher {
namespace {

std::string Trimmed(const char* text) {
  std::string out = text ? text : "";
  while (!out.empty() && (out.back() == ' ' || out.back() == '\0')) out.pop_back();
  return out;
}

// Bytes outside printable ASCII are written as \u00XX, so that whatever a drive answers
// stays valid JSON.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (const unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string Bool(bool value) { return value ? "true" : "false"; }

// Makes "not known" a JSON null. Quoted is for places where an empty string is itself the value,
// such as a drive's vendor text.
std::string OrNull(const std::string& text) { return text.empty() ? "null" : Quoted(text); }

// `indent` is the indentation of the line the list begins on: the elements go two blanks deeper
// and the closing bracket returns to it.
std::string Strings(const std::vector<std::string>& lines, const std::string& indent) {
  if (lines.empty()) return "[]";
  std::string out = "[";
  for (size_t i = 0; i < lines.size(); ++i) {
    out += (i ? ",\n" : "\n") + indent + "  " + Quoted(lines[i]);
  }
  return out + "\n" + indent + "]";
}

const char* StepName(firmware::FlashStep step) {
  // No default label, so that a compiler that checks enum switches can point out a step added
  // without a name. The final return serves values outside the enumerators.
  switch (step) {
    case firmware::FlashStep::None: return "none";
    case firmware::FlashStep::Enter: return "enter";
    case firmware::FlashStep::IdentityAfterEnter: return "identity";
    case firmware::FlashStep::Write: return "write";
    case firmware::FlashStep::Checksum: return "checksum";
    case firmware::FlashStep::ErasePass: return "erase";
    case firmware::FlashStep::ProgramPass: return "program";
    case firmware::FlashStep::Leave: return "leave";
  }
  return "";
}

const char* EndName(drive::CommandEnd end) {
  switch (end) {
    case drive::CommandEnd::Completed: return "completed";
    case drive::CommandEnd::Failed: return "failed";
    case drive::CommandEnd::TimedOut: return "timed-out";
    case drive::CommandEnd::NotSent: return "not-sent";
  }
  return "";
}

// The letter 0 stands for none and gives "", which OrNull then turns into null.
std::string Letter(char letter) { return letter ? std::string(1, letter) : ""; }

// The fixed indentation fits one place, the "command" value inside the failure object. Each line
// carries its own comma, so "answer", which has none, must stay the last field.
std::string CommandJson(const drive::CommandRecord& c) {
  char sense[16];
  // Key 5, code 0x24 and qualifier 0 give "5/24/00" here, while the separate fields below print
  // the same values in decimal: 5, 36 and 0. The text is used only when has_sense is set.
  std::snprintf(sense, sizeof sense, "%X/%02X/%02X", c.sense_key, c.asc, c.ascq);
  std::string out = "{\n";
  out += "      \"name\": " + Quoted(drive::CommandName(c.cdb, c.cdb_length)) + ",\n";
  out += "      \"cdb\": " + Quoted(drive::CdbText(c)) + ",\n";
  out += "      \"data_length\": " + std::to_string(c.data_length) + ",\n";
  out += "      \"end\": " + Quoted(EndName(c.end)) + ",\n";
  out += "      \"delivery\": " + Quoted(drive::DeliveryName(drive::DeliveryOf(c))) + ",\n";
  out += "      \"timeout_ms\": " + std::to_string(c.timeout_ms) + ",\n";
  out += "      \"elapsed_ms\": " + std::to_string(c.elapsed_ms) + ",\n";
  out += "      \"srb_status\": " + std::to_string(c.srb_status) + ",\n";
  out += "      \"host_adapter_status\": " + std::to_string(c.ha_status) + ",\n";
  // A status the drive never gave is not reported as the drive's.
  out += "      \"target_status\": " +
         (drive::HasTargetStatus(c) ? std::to_string(c.target_status) : "null") + ",\n";
  if (c.has_sense) {
    out += "      \"sense\": {\"key\": " + std::to_string(c.sense_key) +
           ", \"asc\": " + std::to_string(c.asc) + ", \"ascq\": " + std::to_string(c.ascq) +
           ", \"text\": " + Quoted(sense) + "},\n";
  } else {
    out += "      \"sense\": null,\n";
  }
  out += "      \"answer\": " + Quoted(drive::AnswerText(c)) + "\n    }";
  return out;
}

std::string FailureJson(const firmware::FlashFailure& f) {
  char address[16];
  // Pads to six hex digits: 0x1F000 becomes "0x01F000". Only the write step prints it; for the
  // others the address is null.
  std::snprintf(address, sizeof address, "0x%06X", static_cast<unsigned>(f.position.address));
  std::string out = "{\n";
  out += "    \"stage\": " + std::to_string(f.stage) + ",\n";
  out += "    \"step\": " + Quoted(StepName(f.position.step)) + ",\n";
  out += "    \"step_text\": " + Quoted(firmware::FlashStepText(f.position)) + ",\n";
  out += "    \"index\": " + std::to_string(f.position.index) + ",\n";
  out += "    \"count\": " + std::to_string(f.position.count) + ",\n";
  out += "    \"address\": " +
         (f.position.step == firmware::FlashStep::Write ? Quoted(address) : "null") + ",\n";
  // The command record is used only when a command failed, and the leave record below only when a
  // leave was attempted; otherwise the report says null.
  out += "    \"command\": " + (f.command_failed ? CommandJson(f.command) : "null") + ",\n";
  out += "    \"revision_in_download_mode\": " + OrNull(f.revision) + ",\n";
  out += "    \"leave_sent\": " + Bool(f.leave_sent) + ",\n";
  out += "    \"leave_completed\": " + Bool(f.leave_completed) + ",\n";
  out += "    \"leave_delivery\": " +
         (f.leave_attempted ? Quoted(drive::DeliveryName(drive::DeliveryOf(f.leave_command)))
                            : "null") +
         ",\n";
  out += "    \"drive_state\": " + Quoted(firmware::DriveStateName(f.drive_state)) + ",\n";
  out += "    \"lines\": " + Strings(firmware::FlashFailureLines(f), "    ") + "\n  }";
  return out;
}

}  // namespace

// Keeps the scan's order. `node_of_letter` may be null and is not asked about a device without a
// letter; either way device_node stays empty. A target drive is recognised by finding its adapter
// and target in drive::DriveList, so that list must still belong to the same scan.
std::vector<ReportDevice> CollectDevices(std::string (*node_of_letter)(char letter)) {
  std::vector<ReportDevice> devices;
  for (const app::ScannedDevice& scanned : app::ScannedDevices()) {
    ReportDevice d{};
    d.letter = transport::SimAdapterLetter(scanned.adapter);
    d.device_node = node_of_letter && d.letter ? node_of_letter(d.letter) : "";
    d.adapter = scanned.adapter;
    d.target = scanned.target;
    d.device_type = scanned.device_type;
    d.vendor = Trimmed(scanned.vendor);
    d.product = Trimmed(scanned.product);
    d.revision = Trimmed(scanned.revision);
    // A placeholder for devices outside drive::DriveList; ReportJson and DriveListText test
    // target_drive before they show a verdict.
    d.verdict = app::DriveVerdict::Unsuitable;
    for (int i = 0; i < drive::DriveCount; ++i) {
      const drive::DriveEntry& entry = drive::DriveList[i];
      if (entry.adapter == scanned.adapter && entry.target == scanned.target) {
        // Judged by the revision the scan found; the list's own entry is re-read after a
        // flash.
        d.target_drive = true;
        d.verdict = app::JudgeDrive(scanned.revision);
      }
    }
    devices.push_back(d);
  }
  return devices;
}

// Hands the survey's result out through `result`, which must not be null. It does not fill
// exit_status, devices_in_use or no_scan_reason; a caller that wants them in the output sets them.
ReportInput CollectListReport(const std::string& program_version,
                              std::string (*node_of_letter)(char letter),
                              app::SurveyResult* result) {
  platform::InstallDialogHost(nullptr);
  *result = app::SurveyDrives();
  ReportInput input;
  input.program_version = program_version;
  input.mode = "list";
  if (*result != app::SurveyResult::RightsRefused && *result != app::SurveyResult::ImageInvalid) {
    input.image_version = common::Image.UpdateVersion;
    input.image_checksum_matches = firmware::CarriedImageMatchesChecksum() ? 1 : 0;
  }
  input.devices = CollectDevices(node_of_letter);
  switch (*result) {
    case app::SurveyResult::Scanned:
      input.outcome = drive::DriveCount > 0 ? "target-drive-found" : "no-target-drive";
      break;
    case app::SurveyResult::RightsRefused:
      input.outcome = app::OutcomeName(app::RunOutcome::RightsRefused);
      break;
    case app::SurveyResult::ImageInvalid:
      input.outcome = app::OutcomeName(app::RunOutcome::ImageInvalid);
      break;
    case app::SurveyResult::TransportFailed:
      input.outcome = app::OutcomeName(app::RunOutcome::TransportFailed);
      break;
  }
  return input;
}

// Reads the state the last run left behind, so it belongs after that run and before another scan
// replaces the lists.
ReportInput CollectRunReport(const std::string& program_version, bool no_restart,
                             std::string (*node_of_letter)(char letter)) {
  const app::RunSummary& run = app::LastRun();
  ReportInput r;
  r.program_version = program_version;
  // Before the image has loaded there is no version to tell.
  if (run.outcome != app::RunOutcome::RightsRefused &&
      run.outcome != app::RunOutcome::ImageInvalid && run.outcome != app::RunOutcome::Running) {
    r.image_version = Trimmed(common::Image.UpdateVersion);
    r.image_checksum_matches = firmware::CarriedImageMatchesChecksum() ? 1 : 0;
  }
  r.mode =
      app::UnattendedCommandLine(platform::ProcessCommandLine()) ? "unattended" : "interactive";
  r.devices = CollectDevices(node_of_letter);
  r.outcome = app::OutcomeName(run.outcome);
  r.exit_status = app::ExitStatusFor(run.outcome);
  r.flash_started = run.flashed_index >= 0;
  if (r.flash_started && run.flashed_index < drive::DriveCount) {
    const drive::DriveEntry& entry = drive::DriveList[run.flashed_index];
    // flashed_index counts in drive::DriveList, while the report lists every scanned device, so
    // the drive is looked up by adapter and target. With some other device at target 0 and the
    // only target drive at target 1, list index 0 becomes device index 1. r.devices must be filled
    // before this.
    for (size_t i = 0; i < r.devices.size(); ++i) {
      if (r.devices[i].adapter == entry.adapter && r.devices[i].target == entry.target) {
        r.flashed_device = static_cast<int>(i);
      }
    }
  }
  r.revision_before = Trimmed(run.revision_before);
  r.revision_after = Trimmed(run.revision_after);
  r.restart_requested = run.restart_requested;
  r.no_restart = no_restart;
  r.hints = run.hints;
  r.devices_in_use = platform::Safety().DevicesInUse();
  // The outcome is tested first, so that a failure record is fetched only for a run that ended in
  // a failed flash.
  r.have_failure =
      run.outcome == app::RunOutcome::FlashFailed && firmware::LastFlashFailure(&r.failure);
  return r;
}

// Every top-level key is written in each report, with null or an empty list where there is nothing
// to tell, so a reader need not test for missing ones. Text that is not fixed here must go through
// Quoted or OrNull, or a quote inside it would break the JSON.
std::string ReportJson(const ReportInput& r) {
  std::string out = "{\n";
  out += "  \"report_format\": 1,\n";
  out += "  \"program\": \"odflash\",\n";
  out += "  \"program_version\": " + Quoted(r.program_version) + ",\n";
  // Three states: a negative value means no result and gives null, 1 is a match and 0 a mismatch.
  out += "  \"image\": {\"version\": " + OrNull(r.image_version) + ", \"checksum_matches\": " +
         (r.image_checksum_matches < 0 ? "null" : Bool(r.image_checksum_matches == 1)) + "},\n";
  out += "  \"mode\": " + Quoted(r.mode) + ",\n";
  out += "  \"drives\": [";
  for (size_t i = 0; i < r.devices.size(); ++i) {
    const ReportDevice& d = r.devices[i];
    out += i ? ",\n" : "\n";
    out += "    {\"letter\": " + OrNull(Letter(d.letter)) +
           ", \"device\": " + OrNull(d.device_node) +
           ", \"adapter\": " + std::to_string(d.adapter) +
           ", \"target\": " + std::to_string(d.target) + ",\n";
    out += "     \"type\": " + std::to_string(d.device_type) + ", \"vendor\": " + Quoted(d.vendor) +
           ", \"product\": " + Quoted(d.product) + ", \"revision\": " + Quoted(d.revision) + ",\n";
    out += "     \"target_drive\": " + Bool(d.target_drive) +
           ", \"eligible\": " + Bool(d.target_drive && app::VerdictEligible(d.verdict)) +
           ", \"verdict\": " +
           (d.target_drive ? Quoted(app::VerdictName(d.verdict)) : "\"not-a-target-drive\"") + "}";
  }
  out += r.devices.empty() ? "],\n" : "\n  ],\n";
  if (r.flash_started) {
    // A flash can have started without its drive being found among the devices; the action is then
    // still written, with letter and device null.
    const ReportDevice* d =
        r.flashed_device >= 0 ? &r.devices[static_cast<size_t>(r.flashed_device)] : nullptr;
    out += "  \"action\": {\"what\": \"flash\", \"letter\": " +
           (d ? OrNull(Letter(d->letter)) : "null") +
           ", \"device\": " + (d ? OrNull(d->device_node) : "null") +
           ", \"revision_before\": " + OrNull(r.revision_before) + "},\n";
  } else {
    out += "  \"action\": null,\n";
  }
  out += "  \"outcome\": " + Quoted(r.outcome) + ",\n";
  out += "  \"exit_status\": " + std::to_string(r.exit_status) + ",\n";
  out += "  \"revision_after\": " + OrNull(r.revision_after) + ",\n";
  out += "  \"restart_requested\": " + Bool(r.restart_requested) + ",\n";
  out += "  \"no_restart\": " + Bool(r.no_restart) + ",\n";
  out += "  \"hints\": " + Strings(r.hints, "  ") + ",\n";
  out += "  \"devices_in_use\": " + Strings(r.devices_in_use, "  ") + ",\n";
  out += "  \"failure\": " + (r.have_failure ? FailureJson(r.failure) : "null") + "\n";
  out += "}\n";
  return out;
}

std::string DriveListText(const ReportInput& r) {
  std::string out;
  out += "odflash " + r.program_version + ", carried firmware " +
         (r.image_version.empty() ? std::string("none") : r.image_version);
  if (r.image_checksum_matches >= 0) {
    out += r.image_checksum_matches ? " (its checksum matches)" : " (its checksum does NOT match)";
  }
  out += "\n";
  int targets = 0;
  for (const ReportDevice& d : r.devices) {
    char line[160];
    // The widths are minimums: longer fields push the columns out, and snprintf cuts the line at
    // 159 characters. The verdict is appended outside the buffer, so a long name cannot cut it
    // off. The temporary from Letter lives until the call returns.
    std::snprintf(line, sizeof line, "%s:  %-10s  %-8s  %-16s  %-4s  ",
                  d.letter ? Letter(d.letter).c_str() : "?",
                  d.device_node.empty() ? "-" : d.device_node.c_str(), d.vendor.c_str(),
                  d.product.c_str(), d.revision.c_str());
    out += line;
    if (!d.target_drive) {
      out += "not a target drive\n";
      continue;
    }
    // Counts a drive the image does not fit as well: the total says how many target drives were
    // found, not how many can be flashed.
    ++targets;
    switch (d.verdict) {
      case app::DriveVerdict::Update:
        out += "target drive: would be updated to " + r.image_version;
        break;
      case app::DriveVerdict::SameVersion:
        out += "target drive: already runs " + r.image_version;
        break;
      case app::DriveVerdict::OlderImage:
        out += "target drive: the image (" + r.image_version + ") is older; a flash asks first";
        break;
      case app::DriveVerdict::Unsuitable: out += "target drive: the image does not fit it"; break;
    }
    out += "\n";
  }
  for (const std::string& device : r.devices_in_use) {
    out += device + " is in use by another program and was left out.\n";
  }
  // Returns before the lines below, which would present a scan that never ran as one that found
  // nothing.
  if (!r.no_scan_reason.empty()) return out + "No scan ran: " + r.no_scan_reason + ".\n";
  if (r.devices.empty()) out += "No device answered the scan.\n";
  out += std::to_string(targets) +
         (targets == 1 ? " target drive found.\n" : " target drives found.\n");
  return out;
}

// Does not look at the run's outcome, unlike CollectRunReport; the list is empty when no failure
// is recorded.
std::vector<std::string> FailureLines() {
  firmware::FlashFailure failure;
  if (!firmware::LastFlashFailure(&failure)) return {};
  return firmware::FlashFailureLines(failure);
}

}  // namespace launcher
