// The optical drives' device nodes as the Linux program names them to its user: which
// /dev/sr* stands for which drive letter, and which of them this process may not open.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The device nodes of the optical drives in `dev_dir`, in drive-letter order: element 0
// stands for C:, as the SG_IO back end hands them out ("/dev/sr0", "/dev/sr1", ...).
std::vector<std::string> OpticalDeviceNodes(const std::string& dev_dir = "/dev");

struct NodeProblem {
  std::string node;
  std::string reason;  // the system's error text
};
// The nodes among OpticalDeviceNodes that cannot be opened for reading and writing, as
// the back end opens them, with the system's reason. Opens and closes each once.
std::vector<NodeProblem> UnopenableOpticalNodes(const std::string& dev_dir = "/dev");

}  // namespace platform
