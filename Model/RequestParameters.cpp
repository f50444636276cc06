#include "Model/RequestParameters.h"

#include <memory>
#include <new>

#include <google/protobuf/arena.h>

#include "Convert/PayloadConverters.h"
#include "Convert/StringAdapterHelper.h"
#include "Model/AdapterText.h"
#include "platform/atl/ccomptr.h"
#include "platform/data/data_manager.h"
#include "platform/data/string_adapter.h"

namespace UtilTZ {
namespace Model {

namespace pb = ::com::velmora::tavlio::protocol::pb;

using UtilTZ::Data::TZDataPtr;
using UtilTZ::Data::TZStringAdapterProxy;

namespace {

constexpr char kPageParams[] = "page_params";
constexpr char kPageContext[] = "page_context";
constexpr char kRequestContext[] = "request_context";
constexpr char kHasCache[] = "has_cache";
constexpr char kStyleVersion[] = "style_version";

// Fetches the child node under key and pours its entries into target, a map inside the message
// being built.
void FillStringMapFromChild(google::protobuf::Map<std::string, std::string>* target,
                            const TZDataPtr& data, const char* key) {
  TZDataPtr child;
  data->GetChild(key, &child.Visitor());
  FillStringMap(target, child);
}

void SetMadeChild(const TZDataPtr& parent, const char* key, const TZDataPtr& child) {
  // Checked before SetChild, so a node that could not be made ends the copy with an exception
  // instead of yielding a tree that lacks one map.
  if (!child) throw std::bad_alloc();
  parent->SetChild(key, child.Visitor());
}

// protobuf's maps are not safe against an allocation that fails while they
// grow: a map left by such a failure crashes when it is destroyed. A message
// on an arena is never destroyed (the arena frees its blocks whole), so each
// request lives on an arena of its own, which the last shared pointer frees.
std::shared_ptr<pb::PageRequest> NewPageRequest() {
  auto arena = std::make_unique<google::protobuf::Arena>();
  pb::PageRequest* const request =
      google::protobuf::Arena::CreateMessage<pb::PageRequest>(arena.get());
  google::protobuf::Arena* const owner = arena.release();
  // Should the control block fail to allocate, shared_ptr calls the deleter.
  return std::shared_ptr<pb::PageRequest>(request, [owner](pb::PageRequest*) { delete owner; });
}

}  // namespace

std::shared_ptr<pb::PageRequest> BuildPageRequest(const TZDataPtr& data) {
  const std::shared_ptr<pb::PageRequest> request = NewPageRequest();
  FillStringMapFromChild(request->mutable_page_params(), data, kPageParams);
  FillStringMapFromChild(request->mutable_page_context(), data, kPageContext);
  int hasCache = 0;
  data->GetInt32(kHasCache, &hasCache);
  request->set_has_cache(hasCache);
  TZStringAdapterProxy styleVersion;
  data->GetString(kStyleVersion, &styleVersion);
  request->set_style_version(AdapterToUtf8(styleVersion));
  FillStringMapFromChild(request->mutable_request_context(), data, kRequestContext);
  return request;
}

TZDataPtr CopyRequestParameters(const TZDataPtr& data) {
  // The copy is made from the message the tree gives now: it then holds
  // exactly what a send reads (texts already cut at a NUL and in UTF-8).
  const std::shared_ptr<pb::PageRequest> request = BuildPageRequest(data);
  TZDataPtr copy = UtilTZ::Data::TZObjectDataGenerator::New();
  if (!copy) throw std::bad_alloc();
  SetMadeChild(copy, kPageParams, ConvertStringMap(request->page_params()));
  SetMadeChild(copy, kPageContext, ConvertStringMap(request->page_context()));
  copy->SetInt32(kHasCache, request->has_cache());
  {
    // The inner block ends this reference as soon as the string has been handed to SetString, also
    // when an exception leaves the block.
    ATL::CComPtr<UtilTZ::Data::IStringAdapter> styleVersion =
        MakeStringAdapter(request->style_version());
    if (!styleVersion) throw std::bad_alloc();
    copy->SetString(kStyleVersion, styleVersion.p);
  }
  SetMadeChild(copy, kRequestContext, ConvertStringMap(request->request_context()));
  return copy;
}

}  // namespace Model
}  // namespace UtilTZ
