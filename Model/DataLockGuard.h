// DataLockGuard: holds a data node's Lock for a scope.
//
// Made from a handle, it keeps its own copy of the handle and calls the
// node's Lock when the handle holds a node; destroyed, it calls Unlock, on
// every way out of the scope (an exception's included). An empty handle
// locks nothing.
//
// Thread-safety: a guard belongs to the thread that made it (the node's lock
// is released by its owner).
#ifndef TZ_MODEL_DATA_LOCK_GUARD_H_
#define TZ_MODEL_DATA_LOCK_GUARD_H_

#include "platform/data/data_ptr.h"

namespace UtilTZ {
namespace Model {

class DataLockGuard {
 public:
  explicit DataLockGuard(const UtilTZ::Data::TZDataPtr& node) : m_locked(false), m_node(node) {
    if (m_node) m_node->Lock();
    m_locked = true;
  }

  ~DataLockGuard() {
    if (m_node && m_locked) m_node->Unlock();
    m_locked = false;
    m_node.Reset();
  }

  DataLockGuard(const DataLockGuard&) = delete;
  DataLockGuard& operator=(const DataLockGuard&) = delete;

 private:
  bool m_locked;
  UtilTZ::Data::TZDataPtr m_node;
};

}  // namespace Model
}  // namespace UtilTZ

#endif  // TZ_MODEL_DATA_LOCK_GUARD_H_
