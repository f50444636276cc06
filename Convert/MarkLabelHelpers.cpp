#include "Convert/MarkLabelHelpers.h"

#include "platform/data/string_adapter.h"

namespace UtilTZ {
namespace Model {

using UtilTZ::Data::ITZData;
using UtilTZ::Data::TZDataPtr;

namespace {

// The member that holds the labels of `position`, or null for a position
// that is no corner.
TZDataPtr* CornerOf(MarkLabelData& corners, int position) {
  switch (position) {
    case 0:
      return &corners.topLeft;
    case 1:
      return &corners.topRight;
    case 2:
      return &corners.bottomLeft;
    case 3:
      return &corners.bottomRight;
    default:
      return nullptr;
  }
}

}  // namespace

MarkLabelData SplitMarkLabelList(TZDataPtr list) {
  MarkLabelData corners;
  if (!list) return corners;
  unsigned count = 0;
  list->GetCount(&count);
  for (unsigned i = 0; i < count; ++i) {
    TZDataPtr label;
    list->GetChildAt(i, &label.Visitor());
    if (!label) continue;
    int position = 0;  // a label without a position counts as top left
    label->GetInt32(L"position", &position);
    TZDataPtr* corner = CornerOf(corners, position);
    if (corner == nullptr) continue;
    // A later label of the same position replaces the earlier copy.
    label->Clone(&corner->Visitor());
  }
  return corners;
}

ATL::CComBSTR GetMarkLabelPictureUrl(TZDataPtr label) {
  ATL::CComBSTR url;
  if (!label) return url;
  UtilTZ::Data::TZStringAdapterProxy text;
  label->GetString(L"mark_image_url", &text);
  // A byte-exact copy, embedded NULs included; throws
  // CAtlException(E_OUTOFMEMORY) when it cannot be allocated and leaves the
  // copy null for a label without the entry.
  url.AssignBSTR(text.Data());
  return url;
}

}  // namespace Model
}  // namespace UtilTZ
