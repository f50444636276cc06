// Test control of the BSTR allocator: failing allocations on purpose, so that
// out-of-memory paths can be tested. Not installed: hosts see only
// platform/atl/bstr.h.
//
// Thread-safety: callable from any thread; meant to be set between cases.
#ifndef TZ_PLATFORM_ATL_TESTING_BSTR_CONTROLS_H_
#define TZ_PLATFORM_ATL_TESTING_BSTR_CONTROLS_H_

namespace tzplatform {
namespace testing {

// Makes the next `count` BSTR allocations of this process fail (return null).
// 0 switches failures off.
void FailNextBstrAllocations(unsigned count);

}  // namespace testing
}  // namespace tzplatform

#endif  // TZ_PLATFORM_ATL_TESTING_BSTR_CONTROLS_H_
