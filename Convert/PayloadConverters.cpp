// Converters of the messages that sections and blocks carry: CSS structures,
// operations and actions, titles, rich titles, posters and mark labels.
#include "Convert/PayloadConverters.h"

#include <utility>

#include "Convert/ConvertCommon.h"

namespace UtilTZ {
namespace Model {

using UtilTZ::Data::ITZData;
using UtilTZ::Data::TZDataPtr;
using UtilTZ::Data::TZObjectDataGenerator;
using internal::SetText;
using internal::SetChildOrNull;

TZDataPtr ConvertCssStruct(const pb::CSSStruct& message) {
  TZDataPtr result = TZObjectDataGenerator::New();
  if (!result) return result;
  const internal::NodeWriter out(result);
  SetText(out, L"css_name", message.css_name());
  // Unlike the other string maps, "extra_data" is left out when its object
  // was not made.
  internal::SetChildIfMade(out, L"extra_data", ConvertStringMap(message.extra_data()));
  return result;
}

TZDataPtr ConvertOperation(const pb::Operation& message) {
  TZDataPtr result = TZObjectDataGenerator::New();
  if (!result) return result;
  const internal::NodeWriter out(result);
  out->SetInt32(L"operation_type", message.operation_type());
  // Only an action operation carries a payload that the host reads.
  if (message.operation_type() == pb::OPERATION_TYPE_ACTION) {
    internal::AttachPayloadIfHeld<pb::Action>(out, L"operation", message.operation(),
                                              ConvertAction);
  }
  TZDataPtr reportDict = ConvertStringMap(message.report_dict());
  SetChildOrNull(out, L"report_dict", std::move(reportDict));
  SetText(out, L"report_id", message.report_id());
  return result;
}

TZDataPtr ConvertAction(const pb::Action& message) {
  TZDataPtr result = TZObjectDataGenerator::New();
  if (!result) return result;
  SetText(result, L"url", message.url());
  return result;
}

TZDataPtr ConvertTitle(const pb::Title& message) {
  TZDataPtr result = TZObjectDataGenerator::New();
  if (!result) return result;
  const internal::NodeWriter out(result);
  SetText(out, L"title", message.title());
  SetText(out, L"sub_title", message.sub_title());
  return result;
}

TZDataPtr ConvertRichTitle(const pb::RichTitle& message) {
  TZDataPtr result = TZObjectDataGenerator::New();
  if (!result) return result;
  const internal::NodeWriter out(result);
  // The images come first and the title last, which is the order hosts see.
  SetText(out, L"left_image", message.left_image());
  SetText(out, L"right_image", message.right_image());
  TZDataPtr title = ConvertTitle(message.title());
  SetChildOrNull(out, L"title", std::move(title));
  return result;
}

TZDataPtr ConvertPoster(const pb::Poster& message) {
  TZDataPtr result = TZObjectDataGenerator::New();
  if (!result) return result;
  const internal::NodeWriter out(result);
  SetText(out, L"title", message.title());
  SetText(out, L"sub_title", message.sub_title());
  SetText(out, L"third_title", message.third_title());
  SetText(out, L"image_url", message.image_url());
  out->SetFloat(L"picture_ratio", message.picture_ratio());
  return result;
}

TZDataPtr ConvertMarkLabel(const pb::MarkLabel& message) {
  TZDataPtr result = TZObjectDataGenerator::New();
  if (!result) return result;
  const internal::NodeWriter out(result);
  out->SetInt32(L"mark_label_type", message.mark_label_type());
  // The position is passed on as the plain number received, in range or not.
  out->SetInt32(L"position", message.position());
  SetText(out, L"prime_text", message.prime_text());
  SetText(out, L"mark_image_url", message.mark_image_url());
  return result;
}

TZDataPtr ConvertMarkLabelList(const pb::MarkLabelList& message) {
  // The labels keep the list's order; sorting by corner is left to
  // SplitMarkLabelList.
  return internal::ConvertRepeated(message.mark_label_list(), ConvertMarkLabel);
}

}  // namespace Model
}  // namespace UtilTZ
