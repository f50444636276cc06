// Text helpers of the page model: reading data tree strings back as text and
// copying a data tree object of strings into a protobuf string map.
//
//   - AdapterToWString: the proxy's text up to its first NUL (the BSTR's
//     length is not used, so an embedded NUL ends the text); empty when the
//     proxy holds no string.
//   - AdapterToUtf8: the same text as UTF-8.
//   - FillStringMap: inserts every entry of the source object into `target`,
//     keys and values as UTF-8 text; an entry that holds no string gives the
//     empty value; a key already in `target` keeps its value. An empty
//     source handle (or a null target) changes nothing. The source node is
//     locked for the whole walk. Throws std::bad_alloc when memory runs out,
//     the node's key list included.
//
// Thread-safety: no state; FillStringMap holds the source node's lock while
// it reads it.
#ifndef TZ_MODEL_ADAPTER_TEXT_H_
#define TZ_MODEL_ADAPTER_TEXT_H_

#include <string>

#include <google/protobuf/map.h>

#include "platform/data/data_ptr.h"
#include "platform/data/string_adapter.h"

namespace UtilTZ {
namespace Model {

std::wstring AdapterToWString(const UtilTZ::Data::TZStringAdapterProxy& proxy);
std::string AdapterToUtf8(const UtilTZ::Data::TZStringAdapterProxy& proxy);

void FillStringMap(google::protobuf::Map<std::string, std::string>* target,
                   UtilTZ::Data::TZDataPtr source);

}  // namespace Model
}  // namespace UtilTZ

#endif  // TZ_MODEL_ADAPTER_TEXT_H_
