/*
 * Builds the request tree from the options and, after the run, turns a HostRun into printable
 * output. BuildRequestParameters comes before the asks; SummaryLines and BuildReport come after
 * them and read the same HostRun, one as text lines and the other as a data tree for JSON. Both
 * dereference run.callback, so it must be set and still alive. The small array builders each turn
 * one list of records into nodes, while KeysOf and DescribeModules condense nodes into text.
 */
#include "HostReport.h"

#include "DataTreeHelpers.h"

namespace tzhost {

using UtilTZ::Data::TZArrayDataGenerator;
using UtilTZ::Data::TZDataPtr;
using UtilTZ::Data::TZObjectDataGenerator;

namespace {

// Builds an object with one text entry per pair, set in list order; an empty list gives an object
// without entries.
TZDataPtr StringMapObject(const KeyValueList& entries) {
  TZDataPtr object = TZObjectDataGenerator::New();
  for (const auto& [key, value] : entries) SetText(object, key.c_str(), value);
  return object;
}

// The keys of an object node, in entry order, joined by ", ".
std::string KeysOf(const TZDataPtr& node) {
  // A missing node and an object without entries read differently in the summary, as "(none)" and
  // "(empty)".
  if (!node) return "(none)";
  if (CountOf(node) == 0) return "(empty)";
  UtilTZ::Data::TZDataKeyVectorProxy keys;
  node->GetKeys(&keys.Visitor());
  std::string joined;
  for (UINT i = 0; i < keys.Length(); ++i) {
    UtilTZ::Data::TZStringAdapterProxy key;
    keys.GetKey(i, &key);
    if (!joined.empty()) joined += ", ";
    joined += UtilTZ::Base::Utf16ToUtf8(key.ToCString(), key.Size());
  }
  return joined;
}

TZDataPtr AsksArray(const std::vector<AskResult>& asks) {
  TZDataPtr array = TZArrayDataGenerator::New();
  for (const AskResult& ask : asks) {
    TZDataPtr entry = TZObjectDataGenerator::New();
    entry->SetInt32("result", ask.result);
    // The id belongs to an ask that was sent at once. A queued ask (result 2) has none to show
    // here; its id turns up under "pending_requests_started" when it starts.
    if (ask.result == 0) entry->SetInt32("request_id", ask.requestId);
    array->AppendChild(entry.Visitor());
  }
  return array;
}

TZDataPtr ResponsesArray(const std::vector<DeliveredResponse>& responses) {
  TZDataPtr array = TZArrayDataGenerator::New();
  for (const DeliveredResponse& response : responses) {
    TZDataPtr entry = TZObjectDataGenerator::New();
    entry->SetInt32("request_id", response.requestId);
    entry->SetInt32("result_code", response.resultCode);
    if (response.hasModelName) {
      SetText(entry, "model_name", response.modelName);
    } else {
      SetChild(entry, "model_name", TZDataPtr());  // null: the response had no name
    }
    entry->SetBool("need_offline", response.needOffLine);
    // Attaches the node from the response itself, so the report shows its contents in full where
    // the summary lists just its keys.
    SetChild(entry, "page_result", response.pageResult);
    array->AppendChild(entry.Visitor());
  }
  return array;
}

TZDataPtr StartedArray(const std::vector<int>& ids) {
  TZDataPtr array = TZArrayDataGenerator::New();
  for (int id : ids) {
    TZDataPtr entry = TZObjectDataGenerator::New();
    // Arrays hold nodes and strings only; wrap each id.
    entry->SetInt32("request_id", id);
    array->AppendChild(entry.Visitor());
  }
  return array;
}

std::string PageStoreLine(const std::string& prefix, const std::string& pageId,
                          const TZDataPtr& page) {
  // A null page means the store has no object for the id, which is reported differently from a
  // page that holds 0 modules.
  if (!page) return prefix + "page store \"" + pageId + "\": no such page";
  // Picks the wording: 0 gives "holds 0 modules" with no colon, 1 gives "holds 1 module: a", and 2
  // gives "holds 2 modules: a, b (offline)".
  const unsigned count = CountOf(GetChild(page, "modules"));
  return prefix + "page store \"" + pageId + "\" holds " + std::to_string(count) +
         (count == 1 ? " module" : " modules") + (count == 0 ? "" : ": ") + DescribeModules(page);
}

}  // namespace

TZDataPtr BuildRequestParameters(const HostOptions& options) {
  TZDataPtr parameters = TZObjectDataGenerator::New();
  // The page id goes first, followed by the --param entries in command-line order.
  // ParseHostOptions has already refused "page_id" among those.
  KeyValueList pageParams = {{"page_id", options.pageId}};
  pageParams.insert(pageParams.end(), options.pageParams.begin(), options.pageParams.end());
  SetChild(parameters, "page_params", StringMapObject(pageParams));
  // An empty list leaves the key out of the tree altogether instead of sending an empty object;
  // "request_context" below is treated the same way.
  if (!options.pageContext.empty()) {
    SetChild(parameters, "page_context", StringMapObject(options.pageContext));
  }
  // Tests the flag and not the value, so that an explicit 0 is sent while an option that was not
  // given adds no key. The style version follows the same rule, which lets an empty text be sent.
  if (options.hasCacheSet) parameters->SetInt32("has_cache", options.hasCache);
  if (options.styleVersionSet) SetText(parameters, "style_version", options.styleVersion);
  if (!options.requestContext.empty()) {
    SetChild(parameters, "request_context", StringMapObject(options.requestContext));
  }
  return parameters;
}

std::string DescribeModules(const TZDataPtr& page) {
  const TZDataPtr modules = GetChild(page, "modules");
  std::string text;
  for (unsigned i = 0, n = CountOf(modules); i < n; ++i) {
    const TZDataPtr module = GetChildAt(modules, i);
    // Reset for each module, so one module's flag cannot carry over to the next. A null entry
    // skips the lookup and is listed as "(null)" without the suffix.
    bool offline = false;
    if (module) module->GetBool("IsModuleNeedOffLine", &offline);
    if (!text.empty()) text += ", ";
    text += module ? GetText(module, "id", "(no id)") : "(null)";
    if (offline) text += " (offline)";
  }
  return text;
}

std::vector<std::string> SummaryLines(const HostRun& run, const std::vector<std::string>& events) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < run.asks.size(); ++i) {
    const AskResult& ask = run.asks[i];
    // Asks are numbered from 1. Result 0 reads like "ask 1: Request returned 0, sent as request
    // 5", result 2 ends in ", queued", and another result shows the number alone.
    lines.push_back("ask " + std::to_string(i + 1) + ": Request returned " +
                    std::to_string(ask.result) +
                    (ask.result == 0 ? ", sent as request " + std::to_string(ask.requestId)
                                     : std::string(ask.result == 2 ? ", queued" : "")));
  }
  // The events go between the asks and the results, so the lines follow the course of the run.
  lines.insert(lines.end(), events.begin(), events.end());
  for (const DeliveredResponse& response : run.callback->Responses()) {
    lines.push_back("request " + std::to_string(response.requestId) +
                    ": page result object holds " + KeysOf(response.pageResult));
  }
  lines.push_back("cached page context: " + KeysOf(run.cachedPageContext) +
                  "; requested total page count " + std::to_string(run.requestedTotalPageCount));
  lines.push_back(PageStoreLine("", run.pageId, run.pageStore));
  // The flag decides, not the pointer: after a removal a null snapshot is a real outcome and
  // prints as "no such page".
  if (run.removedOffline) {
    lines.push_back(
        PageStoreLine("after RemoveOfflineModule: ", run.pageId, run.pageStoreAfterRemove));
  }
  return lines;
}

TZDataPtr BuildReport(const HostRun& run) {
  TZDataPtr report = TZObjectDataGenerator::New();
  SetText(report, "page_id", run.pageId);
  SetChild(report, "request_parameters", run.parameters);
  report->SetBool("need_offline", run.needOffLine);
  report->SetBool("request_flag", run.requestFlag);
  SetChild(report, "asks", AsksArray(run.asks));
  SetChild(report, "pending_requests_started", StartedArray(run.callback->StartedRequestIds()));
  SetChild(report, "responses", ResponsesArray(run.callback->Responses()));
  // Set even when the node is null, as is "page_store" below, so both keys are present in the
  // report. The snapshot after removal is added just when that step ran.
  SetChild(report, "cached_page_context", run.cachedPageContext);
  report->SetInt32("requested_total_page_count", run.requestedTotalPageCount);
  SetChild(report, "page_store", run.pageStore);
  if (run.removedOffline) {
    SetChild(report, "page_store_after_remove_offline", run.pageStoreAfterRemove);
  }
  return report;
}

}  // namespace tzhost
