/*
 * Turns the protobuf messages of an advertising order and of its actions into object nodes. There
 * are two ways in: ConvertAdOrderItem descends through the report lists to single reports with
 * their URL arrays, and to string maps and preload settings, while ConvertAdAction picks a payload
 * by action_type and adds the page items. A child is converted completely before it is attached. A
 * failed sub-message loses its key, whereas a failed map or list entry keeps its place as a null.
 * Nothing is kept between calls.
 */
#include "Convert/AdOrderConverters.h"

#include <string>
#include <utility>

#include <google/protobuf/repeated_ptr_field.h>

#include "Convert/ConvertCommon.h"
#include "Convert/PayloadConverters.h"
#include "platform/data/string_adapter.h"

namespace UtilTZ {
namespace Model {

using UtilTZ::Data::ITZData;
using UtilTZ::Data::TZArrayDataGenerator;
using UtilTZ::Data::TZDataPtr;
using UtilTZ::Data::TZObjectDataGenerator;
using UtilTZ::Data::TZStringAdapterProxy;

namespace {

using internal::AttachPayloadIfHeld;
using internal::ConvertInt32Map;
using internal::ConvertRepeated;
using internal::SetChildIfMade;
using internal::SetChildOrNull;
using internal::SetText;

// Each element goes to its own index, in message order; the key is left out
// when the array node was not made.
template <std::size_t N>
void SetTextArray(const internal::NodeWriter& node, const wchar_t (&key)[N],
                  const google::protobuf::RepeatedPtrField<std::string>& items) {
  TZDataPtr array = TZArrayDataGenerator::New();
  // An empty list passes this test and becomes an empty array, so a missing key means that the
  // node was not made, not that there were no texts.
  if (!array) return;
  // A plain pointer for the loop, while array keeps hold of the node. It must not be used once
  // array has been moved from below.
  ITZData* const target = array;
  const int size = items.size();
  for (int i = 0; i < size; ++i) {
    // c_str() makes the text end at its first NUL, so a five-byte text with a NUL as its third
    // byte arrives as two characters. The proxy is a named local so that it outlives the
    // SetStringAt call that uses its adapter.
    const TZStringAdapterProxy value(items.Get(i).c_str());
    // The index runs 0, 1, 2 without a gap, so each write lands at the array's current end. The
    // cast loses nothing, since i is never negative.
    target->SetStringAt(static_cast<unsigned>(i), value.GetStringAdapter());
  }
  SetChildOrNull(node, key, std::move(array));
}

}  // namespace

// For an order whose report_dict has the key 1200, the first URL of the first report ends up at
// report_dict / 1200 / report_list / 0 / report_urls / 0.
TZDataPtr ConvertAdOrderItem(const pb::AdOrderItem& message) {
  TZDataPtr result = TZObjectDataGenerator::New();
  if (!result) return result;
  const internal::NodeWriter node(result);
  SetText(node, L"order_id", message.order_id());
  // The report lists go in as converted, each under the decimal text of its
  // key; only the container itself is left out when its node was not made.
  SetChildIfMade(node, L"report_dict",
                 ConvertInt32Map(message.report_dict(), &ConvertAdReportList));
  SetChildIfMade(node, L"ad_experiment", ConvertStringMap(message.ad_experiment()));
  SetChildIfMade(node, L"extra_report_param",
                 ConvertAdExtraReportItem(message.extra_report_param()));
  SetChildIfMade(node, L"vrk_report_dict", ConvertStringMap(message.vrk_report_dict()));
  SetChildIfMade(node, L"operation_report_map", ConvertStringMap(message.operation_report_map()));
  SetChildIfMade(node, L"preload_item", ConvertAdPreloadItem(message.preload_item()));
  SetText(node, L"ad_report_key", message.ad_report_key());
  SetText(node, L"ad_report_param", message.ad_report_param());
  return result;
}

// ConvertAdFeedInfo passes this function to ConvertInt32Map, so its parameter and result types
// must keep fitting that call. An empty handle returned here becomes a null under the action's key
// instead of a missing key.
TZDataPtr ConvertAdAction(const pb::AdAction& message) {
  TZDataPtr result = TZObjectDataGenerator::New();
  if (!result) return result;
  const internal::NodeWriter node(result);
  node->SetInt32(L"page_type", message.page_type());
  node->SetInt32(L"parse_type", message.parse_type());
  // Converted for every page_type and action_type, as is "split_page_item" below. An unset one
  // reads as protobuf's default instance, so the object is present with default values.
  SetChildIfMade(node, L"half_page_item", ConvertAdHalfPageItem(message.half_page_item()));
  node->SetInt32(L"action_type", message.action_type());
  // Only the type that action_type selects is tried; other action types
  // carry no payload here.
  if (message.action_type() == pb::AD_ACTION_TYPE_DOWNLOAD) {
    // With action_type 2 (download) and an AdWebAction in data, the type test fails and no "data"
    // is written, although "action_type" still says 2.
    AttachPayloadIfHeld<pb::AdDownloadAction>(node, L"data", message.data(),
                                              &ConvertAdDownloadAction);
  } else if (message.action_type() == pb::AD_ACTION_TYPE_OPEN_H5) {
    // The web payload shares the "data" key with the download payload but has other fields, so
    // "action_type" is what tells the two shapes apart.
    AttachPayloadIfHeld<pb::AdWebAction>(node, L"data", message.data(), &ConvertAdWebAction);
  }
  SetChildIfMade(node, L"split_page_item", ConvertAdSplitPageItem(message.split_page_item()));
  return result;
}

TZDataPtr ConvertAdHalfPageItem(const pb::AdHalfPageItem& message) {
  TZDataPtr result = TZObjectDataGenerator::New();
  if (!result) return result;
  const internal::NodeWriter node(result);
  node->SetInt64(L"delay_close_time", message.delay_close_time());
  node->SetInt32(L"display_type", message.display_type());
  return result;
}

TZDataPtr ConvertAdSplitPageItem(const pb::AdSplitPageItem& message) {
  TZDataPtr result = TZObjectDataGenerator::New();
  if (!result) return result;
  // A single text is all this object holds, so the handle is passed to SetText directly.
  SetText(result, L"vid", message.vid());
  return result;
}

TZDataPtr ConvertAdDownloadAction(const pb::AdDownloadAction& message) {
  TZDataPtr result = TZObjectDataGenerator::New();
  if (!result) return result;
  const internal::NodeWriter node(result);
  node->SetInt32(L"download_type", message.download_type());
  SetText(node, L"download_url", message.download_url());
  SetText(node, L"package_name", message.package_name());
  SetText(node, L"app_icon_url", message.app_icon_url());
  SetText(node, L"app_name", message.app_name());
  node->SetInt32(L"version_code", message.version_code());
  SetText(node, L"channel_id", message.channel_id());
  // The two flags are copied independently: auto_install goes in as it is even when auto_download
  // is false.
  node->SetBool(L"auto_download", message.auto_download());
  node->SetBool(L"auto_install", message.auto_install());
  SetChildIfMade(node, L"reminder", ConvertAdDownloadReminder(message.reminder()));
  return result;
}

TZDataPtr ConvertAdDownloadReminder(const pb::AdDownloadReminder& message) {
  TZDataPtr result = TZObjectDataGenerator::New();
  if (!result) return result;
  const internal::NodeWriter node(result);
  // A boolean in spite of the _type ending, unlike download_type in the parent object.
  node->SetBool(L"remind_install_type", message.remind_install_type());
  node->SetInt64(L"remind_time", message.remind_time());
  SetText(node, L"remind_title", message.remind_title());
  return result;
}

TZDataPtr ConvertAdWebAction(const pb::AdWebAction& message) {
  TZDataPtr result = TZObjectDataGenerator::New();
  if (!result) return result;
  const internal::NodeWriter node(result);
  SetText(node, L"url", message.url());
  node->SetInt32(L"webview_type", message.webview_type());
  // The parameters travel beside "url" as a map and are not joined to it here. Likewise
  // landing_url_valid is copied from the message, not worked out from the URL.
  SetChildIfMade(node, L"dst_link_url_append_params",
                 ConvertStringMap(message.dst_link_url_append_params()));
  SetText(node, L"package_name", message.package_name());
  node->SetBool(L"landing_url_valid", message.landing_url_valid());
  return result;
}

TZDataPtr ConvertAdExtraReportItem(const pb::AdExtraReportItem& message) {
  TZDataPtr result = TZObjectDataGenerator::New();
  if (!result) return result;
  const internal::NodeWriter node(result);
  node->SetBool(L"need_operation_report", message.need_operation_report());
  node->SetBool(L"need_wisdom_report", message.need_wisdom_report());
  node->SetBool(L"need_retry_report", message.need_retry_report());
  node->SetBool(L"need_funnel_report", message.need_funnel_report());
  return result;
}

// A report whose node failed stays in "report_list" as a null, so the others keep their message
// index: if the second of three fails, the array is report, null, report. The mark labels of a
// poster close up instead, so the two lists must not be read alike.
TZDataPtr ConvertAdReportList(const pb::AdReportList& message) {
  TZDataPtr result = TZObjectDataGenerator::New();
  if (!result) return result;
  const internal::NodeWriter node(result);
  // Each report goes in as converted, at its own index.
  SetChildIfMade(node, L"report_list", ConvertRepeated(message.report_list(), &ConvertAdReport));
  SetChildIfMade(node, L"reporter_dict", ConvertStringMap(message.reporter_dict()));
  return result;
}

TZDataPtr ConvertAdReport(const pb::AdReport& message) {
  TZDataPtr result = TZObjectDataGenerator::New();
  if (!result) return result;
  const internal::NodeWriter node(result);
  // Both bounds are copied as they come; they are not compared with each other.
  node->SetInt32(L"report_begin", message.report_begin());
  node->SetInt32(L"report_end", message.report_end());
  // The three URL lists become separate arrays, each with its own length and indexes from 0.
  SetTextArray(node, L"report_urls", message.report_urls());
  SetTextArray(node, L"api_urls", message.api_urls());
  SetTextArray(node, L"sdk_urls", message.sdk_urls());
  return result;
}

TZDataPtr ConvertAdPreloadItem(const pb::AdPreloadItem& message) {
  TZDataPtr result = TZObjectDataGenerator::New();
  if (!result) return result;
  const internal::NodeWriter node(result);
  // Both preload objects are made whichever of them the message sets; an unset one holds default
  // values.
  SetChildIfMade(node, L"webview_preload_item",
                 ConvertAdWebPreloadItem(message.webview_preload_item()));
  SetChildIfMade(node, L"appstore_preload_item",
                 ConvertAdAppStorePreloadItem(message.appstore_preload_item()));
  return result;
}

TZDataPtr ConvertAdWebPreloadItem(const pb::AdWebPreloadItem& message) {
  TZDataPtr result = TZObjectDataGenerator::New();
  if (!result) return result;
  const internal::NodeWriter node(result);
  // A false flag does not cut the object short: the id and the URL list are written either way.
  node->SetBool(L"enable_preload", message.enable_preload());
  SetText(node, L"creative_id", message.creative_id());
  SetTextArray(node, L"dest_url_list", message.dest_url_list());
  return result;
}

TZDataPtr ConvertAdAppStorePreloadItem(const pb::AdAppStorePreloadItem& message) {
  TZDataPtr result = TZObjectDataGenerator::New();
  if (!result) return result;
  const internal::NodeWriter node(result);
  // Same key as in the web preload object; only the parent's key tells the two flags apart.
  node->SetBool(L"enable_preload", message.enable_preload());
  SetText(node, L"download_url", message.download_url());
  return result;
}

}  // namespace Model
}  // namespace UtilTZ
