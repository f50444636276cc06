// Helpers for a block's mark labels, exported for the host.
//
// SplitMarkLabelList sorts an array of converted mark labels by corner: each
// member of the result holds a copy (Clone) of the last label of that
// position (0 top left, 1 top right, 2 bottom left, 3 bottom right), or is
// empty. Labels without "position" count as position 0; other positions are
// passed over. An empty handle gives four empty members.
//
// GetMarkLabelPictureUrl returns a byte-exact copy of a label's
// "mark_image_url", or a null BSTR for an empty handle or a label without
// it; it throws ATL::CAtlException(E_OUTOFMEMORY) when the copy cannot be
// allocated.
//
// Thread-safety: both only read the nodes they are given and take no lock.
#ifndef TZ_CONVERT_MARK_LABEL_HELPERS_H_
#define TZ_CONVERT_MARK_LABEL_HELPERS_H_

#include "Convert/Export.h"
#include "platform/atl/ccombstr.h"
#include "platform/data/data_ptr.h"

namespace UtilTZ {
namespace Model {

struct MarkLabelData {
  UtilTZ::Data::TZDataPtr topLeft;
  UtilTZ::Data::TZDataPtr topRight;
  UtilTZ::Data::TZDataPtr bottomLeft;
  UtilTZ::Data::TZDataPtr bottomRight;
};

TZDATAMODEL_API MarkLabelData SplitMarkLabelList(UtilTZ::Data::TZDataPtr list);
TZDATAMODEL_API ATL::CComBSTR GetMarkLabelPictureUrl(UtilTZ::Data::TZDataPtr label);

}  // namespace Model
}  // namespace UtilTZ

#endif  // TZ_CONVERT_MARK_LABEL_HELPERS_H_
