#include "platform/call_queue.h"

#include <atomic>

namespace platform {

struct CallQueue::Pending {
  enum State { Waiting, Running, Done, Dropped };
  explicit Pending(const std::function<void()>& w) : work(w), finished(NewAutoResetEvent()) {}
  ~Pending() {
    if (finished != nullptr) CloseEvent(finished);
  }
  const std::function<void()>& work;  // the caller's, alive for as long as it waits
  EventHandle finished;
  // Read by the caller after its wake-up without the queue's lock: the queue itself may
  // be gone by then.
  std::atomic<int> state{Waiting};
};

CallQueue::CallQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

CallQueue::~CallQueue() { Close(); }

void CallQueue::Open() {
  ScopedCriticalSection lock(section_);
  open_ = true;
}

void CallQueue::Close() {
  std::deque<std::shared_ptr<Pending>> dropped;
  {
    ScopedCriticalSection lock(section_);
    open_ = false;
    dropped.swap(waiting_);
    for (auto& call : dropped) call->state.store(Pending::Dropped);
  }
  for (auto& call : dropped) SignalEvent(call->finished);
}

bool CallQueue::Call(const std::function<void()>& work) {
  auto call = std::make_shared<Pending>(work);
  if (call->finished == nullptr) return false;
  {
    ScopedCriticalSection lock(section_);
    if (!open_) return false;
    waiting_.push_back(call);
  }
  if (wake_) wake_();
  while (true) {
    const int state = call->state.load();
    if (state == Pending::Done) return true;
    if (state == Pending::Dropped) return false;
    // The signal comes after the final state is stored; a failed wait only loops.
    if (WaitForEvent(call->finished, kInfinite) == WaitResult::Failed) SleepMs(1);
  }
}

int CallQueue::RunPending() {
  int ran = 0;
  while (true) {
    std::shared_ptr<Pending> call;
    {
      ScopedCriticalSection lock(section_);
      if (waiting_.empty()) return ran;
      call = waiting_.front();
      waiting_.pop_front();
      call->state.store(Pending::Running);
    }
    call->work();
    ++ran;
    call->state.store(Pending::Done);
    SignalEvent(call->finished);
  }
}

}  // namespace platform
