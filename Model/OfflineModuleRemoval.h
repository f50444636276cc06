// RemoveOfflineModules: takes the offline modules (those whose
// "IsModuleNeedOffLine" is true) out of a page's module array in one pass;
// every other element stays, in its order.
//
// The elements after the first offline module that stay are written down
// over the places from there on (SetChildAt), then the tail left over is
// removed from the back, where a RemoveAt moves nothing: time linear in the
// array. (Removing each offline module in its place moves the rest of the
// array each time, which is quadratic when the offline modules come first,
// as the model stores them: an offline response, then an online one.)
//
// An element that GetChildAt does not hand out (a value that is not a node)
// cannot be written elsewhere unchanged. When one lies after the first
// offline module, each offline module is removed in its place instead, from
// the highest index down. The model stores nodes only: such an element is
// put there by someone else.
//
// All or nothing: what can run out of memory here (reading the elements,
// the list that holds them) comes before the first change. When a change of
// the array throws all the same, the changes made are undone before the
// exception goes on. At no moment is an element that stays missing from the
// array: an undo that fails in turn stops where it is, leaving copies of
// some elements and without some offline modules, but without a loss.
//
// Thread-safety: the caller holds the array's Lock throughout.
#ifndef TZ_MODEL_OFFLINE_MODULE_REMOVAL_H_
#define TZ_MODEL_OFFLINE_MODULE_REMOVAL_H_

#include "platform/data/data_ptr.h"

namespace UtilTZ {
namespace Model {

// `modules` is an array node, locked by the caller.
void RemoveOfflineModules(const UtilTZ::Data::TZDataPtr& modules);

}  // namespace Model
}  // namespace UtilTZ

#endif  // TZ_MODEL_OFFLINE_MODULE_REMOVAL_H_
