/*
 * Lists the optical drives' device nodes in a directory and tries opening each to find those this
 * process cannot use.
 */
#include "platform/posix/optical_nodes_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/sg_io_posix.h"

namespace platform {

std::vector<std::string> OpticalDeviceNodes(const std::string& dev_dir) {
  std::vector<std::string> entries;
  // A directory that cannot be opened leaves the list empty, which looks the same as having no
  // drives.
  if (DIR* dir = opendir(dev_dir.c_str())) {
    while (const dirent* entry = readdir(dir)) entries.emplace_back(entry->d_name);
    closedir(dir);
  }
  std::vector<std::string> nodes;
  for (const std::string& name : OpticalDriveNames(entries)) nodes.push_back(dev_dir + "/" + name);
  return nodes;
}

std::vector<NodeProblem> UnopenableOpticalNodes(const std::string& dev_dir) {
  std::vector<NodeProblem> problems;
  for (const std::string& node : OpticalDeviceNodes(dev_dir)) {
    // The same open as the back end's: a drive without a medium opens only without blocking.
    const int fd = open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      close(fd);
      continue;
    }
    // A node that vanished since the listing is reported too, with the system's text for a missing
    // file.
    problems.push_back({node, std::strerror(errno)});
  }
  return problems;
}

}  // namespace platform
