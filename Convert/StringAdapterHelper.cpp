#include "Convert/StringAdapterHelper.h"

namespace UtilTZ {
namespace Model {

ATL::CComPtr<UtilTZ::Data::IStringAdapter> MakeStringAdapter(const std::string& text) {
  // Handed over NUL-terminated: the value ends at the text's first NUL byte.
  return UtilTZ::Data::TZStringAdapterProxy::New(text.c_str());
}

}  // namespace Model
}  // namespace UtilTZ
