// MakeStringAdapter: the string values of the data trees made from protocol
// text.
//
// Returns a new IStringAdapter made from the UTF-8 text up to its first NUL
// byte, holding one reference. Thread-safety: pure function.
#ifndef TZ_CONVERT_STRING_ADAPTER_HELPER_H_
#define TZ_CONVERT_STRING_ADAPTER_HELPER_H_

#include <string>

#include "platform/atl/ccomptr.h"
#include "platform/data/string_adapter.h"

namespace UtilTZ {
namespace Model {

ATL::CComPtr<UtilTZ::Data::IStringAdapter> MakeStringAdapter(const std::string& text);

}  // namespace Model
}  // namespace UtilTZ

#endif  // TZ_CONVERT_STRING_ADAPTER_HELPER_H_
