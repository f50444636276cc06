/*
 * Turns the protobuf messages of one advertising feed entry into a tree of data nodes that mirrors
 * their nesting. ConvertAdFeedInfo writes its numbers, lets SetFeedPayload pick one of three
 * poster converters by data_type, and hands the order item and the actions to the order
 * converters. Each converter makes its node, stops with the empty handle if that failed, then
 * writes plain values and attaches the finished nodes of the converters below it. The poster,
 * button, share and mask converters serve several parents, so a key changed in one of them changes
 * in more than one place of the tree. No state is kept between calls.
 */
#include "Convert/AdFeedConverters.h"

#include <string>
#include <utility>

#include <google/protobuf/any.pb.h>
#include <google/protobuf/repeated_ptr_field.h>

#include "Convert/AdOrderConverters.h"
#include "Convert/ConvertCommon.h"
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
using internal::SetChildIfMade;
using internal::SetChildOrNull;
using internal::SetText;

// Only the type that data_type selects is tried.
void SetFeedPayload(const internal::NodeWriter& node, const pb::AdFeedInfo& message) {
  const google::protobuf::Any& data = message.data();
  // A data_type without a case writes nothing, and neither does one whose Any holds another type:
  // with data_type 3 (focus poster) and an AdFeedImagePoster in data, the type test fails and the
  // node gets no "data" key. The caller has already written data_type, so that number can stand in
  // the tree without a payload beside it.
  switch (message.data_type()) {
    case pb::AD_FEED_DATA_TYPE_FOCUS_POSTER:
      // The template argument is the type to test for and parse, the function pointer its
      // converter, so the two change together. The message handed to the converter may live in an
      // arena that ends when AttachPayloadIfHeld returns, hence a converter must not keep a
      // pointer or reference to it.
      AttachPayloadIfHeld<pb::AdFocusPoster>(node, L"data", data, &ConvertAdFocusPoster);
      break;
    case pb::AD_FEED_DATA_TYPE_IMAGE_POSTER:
      AttachPayloadIfHeld<pb::AdFeedImagePoster>(node, L"data", data, &ConvertAdFeedImagePoster);
      break;
    case pb::AD_FEED_DATA_TYPE_VIDEO_POSTER:
      AttachPayloadIfHeld<pb::AdFeedVideoPoster>(node, L"data", data, &ConvertAdFeedVideoPoster);
      break;
    default:
      break;
  }
}

// A label whose node was not made is left out and the labels after it close
// up: an array takes a new element only at its end, so keeping the message
// index would lose every later label.
void SetMarkLabelList(const internal::NodeWriter& node,
                      const google::protobuf::RepeatedPtrField<pb::AdMarkLabel>& labels) {
  TZDataPtr array = TZArrayDataGenerator::New();
  // Without an array node the key is left out. A poster with no labels still gets an empty array,
  // because the size is not tested.
  if (!array) return;
  const internal::NodeWriter target(array);
  for (const pb::AdMarkLabel& label : labels) {
    // The empty handle is skipped here, whereas ConvertRepeated would append it as a null. With
    // labels A, B and C and no node for B, A is at index 0 and C at index 1, so an index in the
    // array need not be the index in the message.
    TZDataPtr child = ConvertAdMarkLabel(label);
    if (child) target->AppendChild(std::move(child));
  }
  // The array is known to exist here, so no null is attached. The move gives the handle away,
  // which is why this comes after the last append: neither array nor target is used again.
  SetChildOrNull(node, L"mark_label_list", std::move(array));
}

}  // namespace

TZDataPtr ConvertAdFeedInfo(const pb::AdFeedInfo& message) {
  TZDataPtr result = TZObjectDataGenerator::New();
  if (!result) return result;
  const internal::NodeWriter node(result);
  node->SetInt32(L"feed_style", message.feed_style());
  node->SetInt32(L"data_type", message.data_type());
  SetFeedPayload(node, message);
  // An unset sub-message reads as protobuf's default instance, so "order_item" gets an object with
  // default values even when the message carries none. A missing key therefore means that the node
  // could not be made, not that the field was unset. The other sub-messages converted in this file
  // behave the same way.
  SetChildIfMade(node, L"order_item", ConvertAdOrderItem(message.order_item()));
  // The actions go in as converted, each under the decimal text of its key;
  // only the container itself is left out when its node was not made.
  SetChildIfMade(node, L"action_dict", ConvertInt32Map(message.action_dict(), &ConvertAdAction));
  return result;
}

TZDataPtr ConvertAdFeedImagePoster(const pb::AdFeedImagePoster& message) {
  TZDataPtr result = TZObjectDataGenerator::New();
  // The caller decides what the empty handle becomes: as a feed payload it is stored as a null
  // "data", while ConvertAdFeedVideoPoster leaves "image_poster" out.
  if (!result) return result;
  const internal::NodeWriter node(result);
  SetChildIfMade(node, L"poster", ConvertAdPoster(message.poster()));
  SetChildIfMade(node, L"action_button", ConvertAdActionButton(message.action_button()));
  SetChildIfMade(node, L"ad_remarkting_item",
                 ConvertAdRemarktingItem(message.ad_remarkting_item()));
  // The focus poster has the same object under "share_item". Here the schema's capital letter
  // stays in the key, while protobuf lower-cases the accessor to shareitem().
  SetChildIfMade(node, L"shareItem", ConvertAdShareItem(message.shareitem()));
  SetChildIfMade(node, L"image_style_info",
                 ConvertAdFeedImageStyleInfo(message.image_style_info()));
  return result;
}

TZDataPtr ConvertAdFocusPoster(const pb::AdFocusPoster& message) {
  TZDataPtr result = TZObjectDataGenerator::New();
  if (!result) return result;
  const internal::NodeWriter node(result);
  node->SetInt32(L"focus_type", message.focus_type());
  node->SetInt32(L"insert_index", message.insert_index());
  // The image and video parts are converted whatever focus_type says, so the presence of one of
  // these keys tells nothing about the kind of poster.
  SetChildIfMade(node, L"image_poster", ConvertAdFocusImagePoster(message.image_poster()));
  SetChildIfMade(node, L"video_info", ConvertAdFeedVideoInfo(message.video_info()));
  SetChildIfMade(node, L"video_property", ConvertAdFeedVideoProperty(message.video_property()));
  SetChildIfMade(node, L"style_info", ConvertAdFocusVideoStyleInfo(message.style_info()));
  node->SetInt32(L"open_type", message.open_type());
  // A boolean in spite of the _type ending, unlike focus_type and open_type, which go in as
  // integers.
  node->SetBool(L"button_show_type", message.button_show_type());
  SetChildIfMade(node, L"action_button", ConvertAdActionButton(message.action_button()));
  SetChildIfMade(node, L"share_item", ConvertAdShareItem(message.share_item()));
  // prohibit_remove is not part of the host's tree.
  return result;
}

TZDataPtr ConvertAdFeedVideoPoster(const pb::AdFeedVideoPoster& message) {
  TZDataPtr result = TZObjectDataGenerator::New();
  if (!result) return result;
  const internal::NodeWriter node(result);
  // The whole image poster is nested here, so a video payload has its image address at data /
  // image_poster / poster / image_url, one level deeper than an image payload.
  SetChildIfMade(node, L"image_poster", ConvertAdFeedImagePoster(message.image_poster()));
  SetChildIfMade(node, L"video_info", ConvertAdFeedVideoInfo(message.video_info()));
  SetChildIfMade(node, L"video_property", ConvertAdFeedVideoProperty(message.video_property()));
  node->SetInt64(L"auto_play_next_video_interval", message.auto_play_next_video_interval());
  // The same converter fills "finish_mask_info" in the focus poster's "style_info", so a change to
  // its keys reaches both.
  SetChildIfMade(node, L"mask_info", ConvertAdPlayFinishMaskInfo(message.mask_info()));
  node->SetInt32(L"exposure_type", message.exposure_type());
  return result;
}

// SetText does not test for an empty text, so empty fields are passed to the setter too. Only
// "mark_label_list" may be left out, when its array was not made.
TZDataPtr ConvertAdPoster(const pb::AdPoster& message) {
  TZDataPtr result = TZObjectDataGenerator::New();
  if (!result) return result;
  const internal::NodeWriter node(result);
  SetText(node, L"image_url", message.image_url());
  SetText(node, L"title", message.title());
  SetText(node, L"sub_title", message.sub_title());
  SetMarkLabelList(node, message.mark_label_list());
  return result;
}

TZDataPtr ConvertAdMarkLabel(const pb::AdMarkLabel& message) {
  TZDataPtr result = TZObjectDataGenerator::New();
  if (!result) return result;
  const internal::NodeWriter node(result);
  node->SetInt32(L"mark_label_type", message.mark_label_type());
  node->SetInt32(L"position", message.position());
  SetText(node, L"prime_text", message.prime_text());
  SetText(node, L"mark_image_url", message.mark_image_url());
  SetText(node, L"bg_color", message.bg_color());
  return result;
}

TZDataPtr ConvertAdActionTitle(const pb::AdActionTitle& message) {
  TZDataPtr result = TZObjectDataGenerator::New();
  if (!result) return result;
  const internal::NodeWriter node(result);
  SetText(node, L"first_title", message.first_title());
  SetText(node, L"second_title", message.second_title());
  SetText(node, L"first_icon_url", message.first_icon_url());
  SetText(node, L"second_icon_url", message.second_icon_url());
  return result;
}

// Four converters of this file attach this object: those of the image poster, the focus poster,
// the remarkting item and the play-finish mask.
TZDataPtr ConvertAdActionButton(const pb::AdActionButton& message) {
  TZDataPtr result = TZObjectDataGenerator::New();
  if (!result) return result;
  const internal::NodeWriter node(result);
  SetChildIfMade(node, L"action_title", ConvertAdActionTitle(message.action_title()));
  node->SetInt32(L"delay_highlight_interval", message.delay_highlight_interval());
  SetText(node, L"highlight_color", message.highlight_color());
  SetText(node, L"bg_color", message.bg_color());
  return result;
}

TZDataPtr ConvertAdRemarktingItem(const pb::AdRemarktingItem& message) {
  TZDataPtr result = TZObjectDataGenerator::New();
  if (!result) return result;
  const internal::NodeWriter node(result);
  node->SetBool(L"show_type", message.show_type());
  SetText(node, L"icon_url", message.icon_url());
  SetText(node, L"title", message.title());
  SetChildIfMade(node, L"action_button", ConvertAdActionButton(message.action_button()));
  // This key is spelled "remarking" while the parent's key has "remarkting"; each follows its own
  // field, so neither can be derived from the other.
  node->SetInt64(L"remarking_delay_time", message.remarking_delay_time());
  SetText(node, L"ad_redirect_context", message.ad_redirect_context());
  return result;
}

TZDataPtr ConvertAdShareItem(const pb::AdShareItem& message) {
  TZDataPtr result = TZObjectDataGenerator::New();
  if (!result) return result;
  const internal::NodeWriter node(result);
  node->SetBool(L"share_enable", message.share_enable());
  node->SetInt32(L"data_source", message.data_source());
  SetText(node, L"share_url", message.share_url());
  SetText(node, L"share_title", message.share_title());
  SetText(node, L"share_subtitle", message.share_subtitle());
  SetText(node, L"share_img_url", message.share_img_url());
  SetText(node, L"share_page", message.share_page());
  return result;
}

TZDataPtr ConvertAdFeedImageStyleInfo(const pb::AdFeedImageStyleInfo& message) {
  TZDataPtr result = TZObjectDataGenerator::New();
  if (!result) return result;
  // With a single value to write, the setter is called on the handle itself, which the test above
  // has shown to hold a node.
  result->SetInt32(L"banner_highlight_delay", message.banner_highlight_delay());
  return result;
}

TZDataPtr ConvertAdFocusImagePoster(const pb::AdFocusImagePoster& message) {
  TZDataPtr result = TZObjectDataGenerator::New();
  if (!result) return result;
  const internal::NodeWriter node(result);
  SetChildIfMade(node, L"poster", ConvertAdPoster(message.poster()));
  SetText(node, L"dsp_name", message.dsp_name());
  return result;
}

TZDataPtr ConvertAdFeedVideoInfo(const pb::AdFeedVideoInfo& message) {
  TZDataPtr result = TZObjectDataGenerator::New();
  if (!result) return result;
  const internal::NodeWriter node(result);
  SetText(node, L"vid", message.vid());
  // Written with the 64-bit setter: a value such as 3000000000 is above 2147483647 and would not
  // fit SetInt32.
  node->SetInt64(L"file_size", message.file_size());
  return result;
}

TZDataPtr ConvertAdFeedVideoProperty(const pb::AdFeedVideoProperty& message) {
  TZDataPtr result = TZObjectDataGenerator::New();
  if (!result) return result;
  const internal::NodeWriter node(result);
  node->SetBool(L"is_auto_player", message.is_auto_player());
  node->SetBool(L"is_auto_play_next", message.is_auto_play_next());
  node->SetBool(L"is_show_mute_btn", message.is_show_mute_btn());
  node->SetBool(L"muted_play", message.muted_play());
  // Copied as it comes, with no range check and independently of muted_play.
  node->SetInt32(L"sound_rate", message.sound_rate());
  return result;
}

TZDataPtr ConvertAdFocusVideoStyleInfo(const pb::AdFocusVideoStyleInfo& message) {
  TZDataPtr result = TZObjectDataGenerator::New();
  if (!result) return result;
  const internal::NodeWriter node(result);
  node->SetInt32(L"video_ui_type", message.video_ui_type());
  node->SetInt64(L"play_duration", message.play_duration());
  SetText(node, L"ad_tip_text", message.ad_tip_text());
  SetText(node, L"wifi_pre_loaded_tips", message.wifi_pre_loaded_tips());
  node->SetInt64(L"wifi_pre_loaded_tips_show_duration",
                 message.wifi_pre_loaded_tips_show_duration());
  SetChildIfMade(node, L"finish_mask_info",
                 ConvertAdPlayFinishMaskInfo(message.finish_mask_info()));
  return result;
}

// The focus poster's longest chain runs through here: style_info, finish_mask_info, action_button,
// action_title. No converter in this file calls itself, directly or through another, so the depth
// is bounded by the message types and not by the data.
TZDataPtr ConvertAdPlayFinishMaskInfo(const pb::AdPlayFinishMaskInfo& message) {
  TZDataPtr result = TZObjectDataGenerator::New();
  if (!result) return result;
  const internal::NodeWriter node(result);
  SetChildIfMade(node, L"action_button", ConvertAdActionButton(message.action_button()));
  SetText(node, L"image_url", message.image_url());
  node->SetInt64(L"show_duration", message.show_duration());
  SetText(node, L"title", message.title());
  return result;
}

}  // namespace Model
}  // namespace UtilTZ
