#include "Model/AdapterText.h"

#include <new>

#include "Model/DataLockGuard.h"
#include "platform/channel/text_conversion.h"

namespace UtilTZ {
namespace Model {

using UtilTZ::Data::TZDataKeyVectorProxy;
using UtilTZ::Data::TZDataPtr;
using UtilTZ::Data::TZStringAdapterProxy;

std::wstring AdapterToWString(const TZStringAdapterProxy& proxy) {
  const BSTR text = proxy.Data();
  // Constructing a std::wstring from a null pointer is undefined, hence the test.
  return text != nullptr ? std::wstring(text) : std::wstring();
}

std::string AdapterToUtf8(const TZStringAdapterProxy& proxy) {
  return Base::Utf16ToUtf8(AdapterToWString(proxy).c_str());
}

void FillStringMap(google::protobuf::Map<std::string, std::string>* target, TZDataPtr source) {
  if (!source || target == nullptr) return;
  DataLockGuard lock(source);
  TZDataKeyVectorProxy keys;
  // Without memory for the key list the map would go out empty.
  if (source->GetKeys(&keys.Visitor()) == E_OUTOFMEMORY) throw std::bad_alloc();
  for (UINT i = 0; i < keys.Length(); ++i) {
    TZStringAdapterProxy key;
    keys.GetKey(i, &key);
    TZStringAdapterProxy value;
    source->GetString(key.ToCString(), &value);
    const std::string keyText = AdapterToUtf8(key);
    // The first value of a key wins.
    if (target->count(keyText) == 0) (*target)[keyText] = AdapterToUtf8(value);
  }
}

}  // namespace Model
}  // namespace UtilTZ
