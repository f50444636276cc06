// RemoveOfflineModules: takes the offline modules (those whose
// "IsModuleNeedOffLine" is true) out of a page's module array in one pass;
// every other element stays, in its order, the same node or value.
//
// One walk reads each element and, from the first offline module on,
// writes each element that stays over the next place from there
// (SetChildAt); the tail left over is then removed from the back, where a
// RemoveAt moves nothing: time linear in the array. (Removing each offline
// module in its place moves the rest of the array each time, which is
// quadratic when the offline modules come first, as the model stores them
// after an offline response and then an online one.)
//
// An element that GetChildAt does not hand out (a value that is not a node)
// cannot be written elsewhere unchanged. When the walk meets one after the
// first offline module, it puts back what it wrote and each offline module
// is removed in its place instead, from the highest index down. The model
// stores nodes only: such an element is put there by someone else.
//
// All or nothing: the one allocation of its own (the list of the elements)
// comes before the first change. When a step on the way throws or a change
// fails, the changes made are undone before the exception, if any, goes on.
// An undo that fails in turn stops where it is; some elements may then
// stand in two places and some offline modules be gone, but no element that
// stays is missing at any moment.
//
// Thread-safety: the caller holds the array's Lock throughout.
#ifndef TZ_MODEL_OFFLINE_MODULE_REMOVAL_H_
#define TZ_MODEL_OFFLINE_MODULE_REMOVAL_H_

#include "platform/data/data_ptr.h"

namespace UtilTZ {
namespace Model {

// The entry of a stored module that holds the needOffLine flag of the
// request that brought it.
inline constexpr char kOfflineModuleKey[] = "IsModuleNeedOffLine";

// Whether `module` (a node) carries kOfflineModuleKey true.
bool IsOfflineModule(const UtilTZ::Data::TZDataPtr& module);

// `modules` is an array node, locked by the caller.
void RemoveOfflineModules(const UtilTZ::Data::TZDataPtr& modules);

}  // namespace Model
}  // namespace UtilTZ

#endif  // TZ_MODEL_OFFLINE_MODULE_REMOVAL_H_
