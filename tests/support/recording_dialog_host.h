// A dialog host that shows nothing and records every call, for the code that writes into a
// dialog without running one: RunModal creates no dialog (-1), a box is answered IDOK and
// the drive list has no selection. A test that answers or watches one call differently
// derives from it and overrides that call. Thread-safe. The whole runs use the scripted
// host instead, which also runs the modal loop.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/dialog_host.h"
#include "tests/support/routed_dialog_host.h"

namespace test_support {

class RecordingDialogHost : public RoutedDialogHost {
 public:
  std::vector<HostCall> Calls() const;
  // The calls of one operation, in order.
  std::vector<HostCall> CallsOf(const std::string& name) const;
  // The texts set on control `id`, in order.
  std::vector<std::string> Texts(int id) const;
  void Clear();

  int RunModal(const platform::DialogTemplate& templ, platform::DialogProcedure procedure) override;

 protected:
  // Records `call`; a list has no selection (-1) and a box is answered IDOK.
  int Take(const HostCall& call) override;

 private:
  mutable std::mutex mutex_;
  std::vector<HostCall> calls_;
};

}  // namespace test_support
