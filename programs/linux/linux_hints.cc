/*
 * Explains a refusal in Linux terms by looking at the device nodes and at the drives held
 * elsewhere at the moment of asking. The causes are tried from the most specific to the vaguest,
 * so the general sentence about unanswered queries appears only when nothing better was found. The
 * emulated machine has a simpler pair of answers, and drive letters map to nodes by position.
 */
#include "programs/linux/linux_hints.h"

#include "platform/flash_safety.h"
#include "platform/posix/optical_nodes_posix.h"

namespace launcher {
namespace {

constexpr const char* kMeaning = "On Linux this means: ";

std::string NodeList(const std::vector<std::string>& nodes) {
  // With no nodes the pattern stands in, so the sentence about rights still names something; two
  // nodes give "/dev/sr0, /dev/sr1".
  if (nodes.empty()) return "/dev/sr*";
  std::string text;
  for (size_t i = 0; i < nodes.size(); ++i) text += (i ? ", " : "") + nodes[i];
  return text;
}

}  // namespace

std::vector<std::string> LinuxRefusalHints(app::RefusalCause cause) {
  const std::vector<std::string> nodes = platform::OpticalDeviceNodes();
  if (cause == app::RefusalCause::RightsRefused) {
    return {std::string(kMeaning) +
            "sending the drive's vendor commands needs root, or CAP_SYS_RAWIO together with "
            "read-write access to the drive's device node (" +
            NodeList(nodes) + "; usually through the cdrom group)."};
  }
  // From here on the cause is anything but the rights, and several lines may gather, one for each
  // drive or node with a known problem.
  std::vector<std::string> lines;
  // A drive that another program holds answers nothing to us, whatever the rights.
  for (const std::string& device : platform::Safety().DevicesInUse()) {
    lines.push_back(std::string(kMeaning) + "the drive " + device +
                    " is in use by another program (one that holds its lock, such as another "
                    "copy of this updater); run the update again once that program has ended.");
  }
  // Needs both lists empty: a drive reported as in use shows that one exists, even if no node was
  // listed.
  if (nodes.empty() && lines.empty()) {
    return {std::string(kMeaning) + "no optical drive (/dev/sr*) exists on this machine."};
  }
  for (const platform::NodeProblem& problem : platform::UnopenableOpticalNodes()) {
    lines.push_back(std::string(kMeaning) + "the device node " + problem.node +
                    " could not be opened: " + problem.reason + ".");
  }
  // The nodes cannot be empty here, since no nodes and no lines returned above; the message
  // therefore names real nodes.
  if (lines.empty()) {
    lines.push_back(std::string(kMeaning) + "no optical drive (" + NodeList(nodes) +
                    ") answered the SCSI queries.");
  }
  return lines;
}

std::vector<std::string> EmulatedRefusalHints(app::RefusalCause cause) {
  if (cause == app::RefusalCause::RightsRefused) {
    return {
        "On the emulated machine this means: its rights test refuses "
        "(--emulate-rights=refuse)."};
  }
  std::vector<std::string> lines;
  // Asks the same safety service as the real machine, but names the drives as the emulation knows
  // them.
  for (const std::string& drive : platform::Safety().DevicesInUse()) {
    lines.push_back("On the emulated machine this means: its drive " + drive +
                    " is in use by another program on the same machine; run the update again "
                    "once that program has ended.");
  }
  if (lines.empty()) {
    lines.push_back(
        "On the emulated machine this means: none of its drive letters answers the SCSI "
        "queries.");
  }
  return lines;
}

std::string DeviceNodeOfLetter(char letter) {
  const std::vector<std::string> nodes = platform::OpticalDeviceNodes();
  // Position in the node list, counted from C: 'D' gives 1, the second node. 'A' gives -2 and '\0'
  // a negative number too, so both yield "", as does a letter past the last node.
  const int index = letter - 'C';
  return index >= 0 && index < static_cast<int>(nodes.size()) ? nodes[index] : "";
}

std::string EmulatedNodeOfLetter(char) { return "emulated"; }

}  // namespace launcher
