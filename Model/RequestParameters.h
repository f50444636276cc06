// The page model's reading of a parameter tree (see PageServiceGetPageModel.h
// for its keys).
//
//   - BuildPageRequest: the PageRequest for a tree. "page_params",
//     "page_context" and "request_context" are copied with FillStringMap
//     (each under its node's lock), "has_cache" is 0 and "style_version" empty
//     when missing; extra_data is never set. The message lives on an arena
//     of its own, freed with the last shared pointer. Throws std::bad_alloc
//     when memory runs out; nothing is left then.
//   - CopyRequestParameters: a new tree that holds what BuildPageRequest reads
//     from `data` now, so that BuildPageRequest of the copy gives the same
//     message whatever later happens to `data`. It shares no node with
//     `data`. Throws std::bad_alloc when a node of the copy cannot be made.
//
// Thread-safety: no state of its own; the source nodes are read under their
// locks, so another thread may write them meanwhile.
#ifndef TZ_MODEL_REQUEST_PARAMETERS_H_
#define TZ_MODEL_REQUEST_PARAMETERS_H_

#include <memory>

#include "platform/data/data_ptr.h"
#include "service/page_rpc.pb.h"

namespace UtilTZ {
namespace Model {

std::shared_ptr<::com::velmora::tavlio::protocol::pb::PageRequest> BuildPageRequest(
    const UtilTZ::Data::TZDataPtr& data);

UtilTZ::Data::TZDataPtr CopyRequestParameters(const UtilTZ::Data::TZDataPtr& data);

}  // namespace Model
}  // namespace UtilTZ

#endif  // TZ_MODEL_REQUEST_PARAMETERS_H_
