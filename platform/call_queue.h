// Calls carried out on one thread for callers on others, as a window message sent across
// threads is: the caller waits until its call has run. The owner (a dialog host's dialog
// thread) opens the queue while a dialog runs and closes it when the dialog has ended;
// closing drops every call still waiting and refuses new ones, so that no worker waits
// for a dialog that will never look at its queue again. Built on the kernel services only,
// as a library of its own (odflash_call_queue) for the hosts that run the dialog on a thread
// of their own (Qt, terminal, the tests' scripted one); the Windows program has none of it.
#pragma once

#include <deque>
#include <functional>
#include <memory>

#include "platform/kernel.h"

namespace platform {

class CallQueue {
 public:
  // `wake` is called (on the caller's thread, outside any lock) after a call has been
  // queued; it must make the owner call RunPending soon.
  explicit CallQueue(std::function<void()> wake);
  // Drops what still waits.
  ~CallQueue();
  CallQueue(const CallQueue&) = delete;
  CallQueue& operator=(const CallQueue&) = delete;

  // Owner: calls are accepted from now on.
  void Open();
  // Owner: drops the waiting calls (their callers return false at once) and refuses new
  // ones until the next Open. A call that runs already is not interrupted.
  void Close();

  // Any thread but the owner's: queues `work` and waits until the owner has run it
  // (true) or dropped it (false). Returns false at once while the queue is closed. No
  // limit of its own: the owner may be showing a box the user leaves open; the wait ends
  // at the latest when the owner closes the queue.
  bool Call(const std::function<void()>& work);

  // Owner: runs the waiting calls in the order they came; a call may itself run a nested
  // loop that calls this again. Returns how many ran.
  int RunPending();

 private:
  struct Pending;

  std::function<void()> wake_;
  CriticalSection section_;
  bool open_ = false;
  std::deque<std::shared_ptr<Pending>> waiting_;
};

}  // namespace platform
