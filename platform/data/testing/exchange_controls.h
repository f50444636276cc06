// Test controls of the request manager stand-in: exchanges run one at a time
// on request, and the queue of waiting exchanges. Not installed: hosts see
// only platform/data/request_manager.h.
//
// Thread-safety: callable from any thread except where noted; meant to be
// set between cases.
#ifndef TZ_PLATFORM_DATA_TESTING_EXCHANGE_CONTROLS_H_
#define TZ_PLATFORM_DATA_TESTING_EXCHANGE_CONTROLS_H_

#include <cstddef>
#include <functional>

namespace tzplatform {
namespace testing {

// In manual mode the request manager's thread runs an exchange only when
// RunNextExchange asks for it; in automatic mode (the default) it runs them
// as they come.
void SetManualExchanges(bool manual);
// Runs the oldest waiting exchange on the request manager's thread and
// returns after it ended (its OnFinish returned, or Remove dropped it);
// false when none is waiting (or when called on the request manager's own
// thread).
bool RunNextExchange();
// Exchanges accepted and not yet started.
std::size_t WaitingExchangeCount();
// Waits until no exchange is waiting or running (automatic mode).
void WaitForIdleExchanges();
// Runs `hook` inside every later TZRequestManagerProxy::Request, on the
// calling thread, once the task was accepted and its id written; an empty
// function removes it. For tests of what a host may do while a task is
// being handed over.
void SetHandOverHook(std::function<void()> hook);

}  // namespace testing
}  // namespace tzplatform

#endif  // TZ_PLATFORM_DATA_TESTING_EXCHANGE_CONTROLS_H_
