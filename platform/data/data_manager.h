// The data manager module and its shared root object.
//
// GetTZDataManagerModule() returns the process-wide module; its GetRootData
// hands out a new reference to the shared root object (the same node on
// every call), which the page store lives under.
//
// Thread-safety: both calls may be made from any thread; the root is a node
// like any other (see data_node.h).
#ifndef TZ_PLATFORM_DATA_DATA_MANAGER_H_
#define TZ_PLATFORM_DATA_DATA_MANAGER_H_

#include "platform/data/data_ptr.h"

namespace UtilTZ {
namespace Data {

class ITZDataMgr {
 public:
  // Writes the root through `root` (releasing what it held). Leaves it
  // untouched and returns E_FAIL when the root is missing.
  virtual HRESULT GetRootData(ITZDataVisitor** root) = 0;

 protected:
  ~ITZDataMgr() = default;
};

ITZDataMgr* GetTZDataManagerModule();

}  // namespace Data
}  // namespace UtilTZ

#endif  // TZ_PLATFORM_DATA_DATA_MANAGER_H_
