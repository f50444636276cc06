// JSON text of a data tree, for hosts, logs and test failure messages.
//
// UTF-8; strings escaped as JSON requires ('"', '\\', control characters as
// \uXXXX, invalid text as U+FFFD); object entries in their order; null
// entries and empty handles as null; floats in their shortest form that reads
// back as the same float (non-finite values as null). `indent` < 0 gives one
// line; otherwise nested values are indented by that many spaces. A tree of
// any depth is written in constant stack; a node met again inside itself (a
// cycle, see data_node.h) is written as null there. Throws std::bad_alloc
// when memory runs out (no lock stays held then).
//
// Thread-safety: takes each node's lock while reading it, parent before
// child, and holds it while the node's subtree is written.
#ifndef TZ_PLATFORM_DATA_JSON_H_
#define TZ_PLATFORM_DATA_JSON_H_

#include <string>

#include "platform/data/data_ptr.h"

namespace UtilTZ {
namespace Data {

std::string ToJson(const TZDataPtr& node, int indent = -1);

}  // namespace Data
}  // namespace UtilTZ

#endif  // TZ_PLATFORM_DATA_JSON_H_
