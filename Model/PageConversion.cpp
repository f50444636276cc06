// The page-level conversion of a parsed PageResponse (see PageConversion.h).
// The order of the calls below is the order in which the entries reach the
// page result object and in which its nodes are made.
#include "Model/PageConversion.h"

#include <cstddef>

#include "Convert/ConvertCommon.h"
#include "Convert/PageConverters.h"
#include "Convert/PayloadConverters.h"
#include "Convert/StringAdapterHelper.h"
#include "platform/atl/ccomptr.h"
#include "platform/data/data_manager.h"
#include "platform/data/string_adapter.h"

namespace UtilTZ {
namespace Model {

using UtilTZ::Data::TZDataPtr;
using UtilTZ::Data::TZObjectDataGenerator;

namespace {

using internal::SetChildIfMade;

// "has_next_page" and "page_context"; the page context is attached as the
// conversion returned it.
void WriteLeadingFields(const pb::PageResponse& message, ConvertedPage* page) {
  page->result->SetBool("has_next_page", message.has_next_page());
  page->pageContext = ConvertStringMap(message.page_context());
  page->result->SetChild("page_context", page->pageContext.Visitor());
}

void ConvertModules(const pb::PageResponse& message, std::vector<TZDataPtr>* modules) {
  modules->reserve(static_cast<std::size_t>(message.modules_size()));
  for (const pb::Module& module : message.modules()) modules->push_back(ConvertModule(module));
}

void WriteRemainingFields(const pb::PageResponse& message, const TZDataPtr& result) {
  TZDataPtr styleCheck = TZObjectDataGenerator::New();
  if (styleCheck) {
    styleCheck->SetBool("has_new_style", message.style_collection_check_result().has_new_style());
    result->SetChild("style_collection_check_result", styleCheck.Visitor());
  }
  {
    ATL::CComPtr<UtilTZ::Data::IStringAdapter> reportPageId =
        MakeStringAdapter(message.report_page_id());
    result->SetString("report_page_id", reportPageId.p);
  }
  SetChildIfMade(result, "report_dict", ConvertStringMap(message.report_dict()));
  SetChildIfMade(result, "extra_any_data", ConvertExtraData(message.extra_data()));
  SetChildIfMade(result, "request_context", ConvertStringMap(message.request_context()));
  result->SetBool("has_pre_page", message.has_pre_page());
  SetChildIfMade(result, "pre_page_context", ConvertStringMap(message.pre_page_context()));
}

}  // namespace

ConvertedPage ConvertPageResponse(const pb::PageResponse& message) {
  ConvertedPage page;
  page.result = TZObjectDataGenerator::New();
  if (!page.result) return page;

  WriteLeadingFields(message, &page);
  // The cache keeps a node of its own: what the host does to the result
  // object's "page_context" must not reach it.
  if (page.pageContext) page.pageContext->Clone(&page.cacheCopy.Visitor());
  ConvertModules(message, &page.modules);
  WriteRemainingFields(message, page.result);
  return page;
}

void WriteRealHasNextPage(const pb::PageResponse& message, const ConvertedPage& page) {
  if (!page.result) return;
  unsigned contextEntries = 0;
  if (page.pageContext) page.pageContext->GetCount(&contextEntries);
  page.result->SetBool("real_has_next_page",
                       message.has_next_page() && message.modules_size() > 0 && contextEntries > 0);
}

}  // namespace Model
}  // namespace UtilTZ
