// Converters of the page structure: modules, sections, block lists, blocks.
//
// ConvertModule is the entry point for each module of a page response. Same
// contract as the payload converters: a new node or the empty handle; no
// state, no lock, no logging; any thread.
#ifndef TZ_CONVERT_PAGE_CONVERTERS_H_
#define TZ_CONVERT_PAGE_CONVERTERS_H_

#include "page_list.pb.h"
#include "platform/data/data_ptr.h"

namespace UtilTZ {
namespace Model {

namespace pb = ::com::velmora::tavlio::protocol::pb;

UtilTZ::Data::TZDataPtr ConvertModule(const pb::Module& message);
UtilTZ::Data::TZDataPtr ConvertSection(const pb::Section& message);
UtilTZ::Data::TZDataPtr ConvertBlockList(const pb::BlockList& message);
UtilTZ::Data::TZDataPtr ConvertBlock(const pb::Block& message);

}  // namespace Model
}  // namespace UtilTZ

#endif  // TZ_CONVERT_PAGE_CONVERTERS_H_
