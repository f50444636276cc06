#include "platform/channel/main_thread.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace UtilTZ {
namespace Async {

namespace {

struct Dispatcher {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<std::function<void()>> queue;
  std::thread::id main;
  bool attached = false;
};

Dispatcher& Instance() {
  // Never destroyed: functions may be dispatched from other threads while the
  // process exits.
  static Dispatcher* dispatcher = new Dispatcher;
  return *dispatcher;
}

// Takes the oldest queued function, if any.
bool PopFront(std::function<void()>* task) {
  Dispatcher& d = Instance();
  std::lock_guard<std::mutex> hold(d.mutex);
  if (d.queue.empty()) return false;
  *task = std::move(d.queue.front());
  d.queue.pop_front();
  return true;
}

void RunAndDestroy(std::function<void()> task) {
  task();
  // `task` is destroyed here, after it ran and outside the dispatcher's lock,
  // so whatever it releases may dispatch again.
}

}  // namespace

bool MainThread::Dispatch(const std::function<void()>& task) {
  if (!task) return false;
  Dispatcher& d = Instance();
  std::function<void()> copy(task);
  {
    std::lock_guard<std::mutex> hold(d.mutex);
    if (!d.attached) return false;  // `copy` dies below, outside the lock
    d.queue.push_back(std::move(copy));
  }
  d.arrived.notify_all();
  return true;
}

void MainThread::Attach() {
  Dispatcher& d = Instance();
  std::lock_guard<std::mutex> hold(d.mutex);
  d.main = std::this_thread::get_id();
  d.attached = true;
}

void MainThread::Detach() {
  Dispatcher& d = Instance();
  std::deque<std::function<void()>> unrun;
  {
    std::lock_guard<std::mutex> hold(d.mutex);
    d.attached = false;
    d.main = std::thread::id();
    unrun.swap(d.queue);
  }
  // Destroyed unrun, one by one, outside the lock.
  while (!unrun.empty()) unrun.pop_front();
}

bool MainThread::IsAttached() {
  Dispatcher& d = Instance();
  std::lock_guard<std::mutex> hold(d.mutex);
  return d.attached;
}

bool MainThread::IsMainThread() {
  Dispatcher& d = Instance();
  std::lock_guard<std::mutex> hold(d.mutex);
  return d.attached && d.main == std::this_thread::get_id();
}

std::size_t MainThread::RunPending() {
  if (!IsMainThread()) return 0;
  std::size_t budget = PendingCount();
  std::size_t ran = 0;
  std::function<void()> task;
  while (ran < budget && PopFront(&task)) {
    RunAndDestroy(std::move(task));
    task = nullptr;
    ++ran;
  }
  return ran;
}

bool MainThread::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  if (!IsMainThread()) return done();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  Dispatcher& d = Instance();
  for (;;) {
    RunPending();
    if (done()) return true;
    std::unique_lock<std::mutex> hold(d.mutex);
    if (!d.arrived.wait_until(hold, deadline, [&] { return !d.queue.empty(); })) {
      hold.unlock();
      return done();
    }
  }
}

std::size_t MainThread::PendingCount() {
  Dispatcher& d = Instance();
  std::lock_guard<std::mutex> hold(d.mutex);
  return d.queue.size();
}

}  // namespace Async
}  // namespace UtilTZ
