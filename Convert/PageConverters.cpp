// Converters of the page structure: modules, sections, block lists, blocks.
//
// Beyond the schema's fields they write three entries of their own, which
// the host relies on: "section_data_type" of each section, the operation
// "1200" that links a title section to the section after it, and the four
// corner entries of a block's "mark_label_list_map".
#include "Convert/PageConverters.h"

#include <utility>

#include "Convert/AdFeedConverters.h"
#include "Convert/ConvertCommon.h"
#include "Convert/MarkLabelHelpers.h"
#include "Convert/PayloadConverters.h"
#include "platform/data/string_adapter.h"

namespace UtilTZ {
namespace Model {

using UtilTZ::Data::ITZData;
using UtilTZ::Data::TZArrayDataGenerator;
using UtilTZ::Data::TZDataPtr;
using UtilTZ::Data::TZObjectDataGenerator;
using UtilTZ::Data::TZStringAdapterProxy;
using internal::SetText;
using internal::SetChildOrNull;

namespace {

// Block type of a title block: a section that starts with one (or has no
// blocks) is a title section.
constexpr int kTitleBlockType = pb::BLOCK_TYPE_TITLE;
// The operation that the module adds to a title section to point at the
// section after it, and the key it goes under in "operation_map". Neither is
// a value of the schema's enumerations; the host knows them as these numbers.
constexpr int kNextSectionOperationType = 20;
constexpr const wchar_t* kNextSectionOperationKey = L"1200";

// 1 when the first converted block of the section's "blocks" is a title
// block or there is none; 0 otherwise. Read back from the converted block
// list, so a block whose node was not made counts as missing.
int SectionDataType(const TZDataPtr& blockList) {
  if (!blockList) return 1;
  TZDataPtr blocks;
  blockList->GetChild(L"blocks", &blocks.Visitor());
  if (!blocks) return 1;
  TZDataPtr first;
  blocks->GetChildAt(0, &first.Visitor());
  if (!first) return 1;
  int blockType = 0;
  first->GetInt32(L"block_type", &blockType);
  return blockType == kTitleBlockType ? 1 : 0;
}

// Gives each title section followed by a section with an id the operation
// "1200" that names that next section. Reads the converted sections, not
// the message.
void LinkTitleSections(ITZData* sections, int count) {
  for (int i = 0; i < count; ++i) {
    TZDataPtr section;
    sections->GetChildAt(static_cast<unsigned>(i), &section.Visitor());
    if (!section) continue;
    int dataType = 0;
    section->GetInt32(L"section_data_type", &dataType);
    if (dataType == 0) continue;
    // Past the last section the read leaves the handle empty.
    TZDataPtr next;
    sections->GetChildAt(static_cast<unsigned>(i + 1), &next.Visitor());
    if (!next) continue;
    TZStringAdapterProxy nextId;
    next->GetString(L"section_id", &nextId);
    if (nextId.Size() == 0) continue;

    TZDataPtr operationMap;
    section->GetChild("operation_map", &operationMap.Visitor());
    const TZDataPtr operation = TZObjectDataGenerator::New();
    if (!operationMap || !operation) continue;
    operation->SetInt32(L"operation_type", kNextSectionOperationType);
    const TZDataPtr payload = TZObjectDataGenerator::New();
    if (payload) {
      // String values are immutable, so the next section's own value is
      // shared rather than copied.
      payload->SetString(L"target_section_id", nextId.GetStringAdapter());
      SetChildOrNull(operation, L"operation", payload);
    }
    SetChildOrNull(operationMap, kNextSectionOperationKey, operation);
  }
}

// "data" of a block: the payload that its block type selects, when the Any
// holds that message type; nothing for other block types.
void SetBlockPayload(const internal::NodeWriter& out, const pb::Block& message) {
  const google::protobuf::Any& data = message.data();
  switch (message.block_type()) {
    case pb::BLOCK_TYPE_POSTER:
      internal::AttachPayloadIfHeld<pb::Poster>(out, L"data", data, ConvertPoster);
      break;
    case pb::BLOCK_TYPE_TITLE:
      internal::AttachPayloadIfHeld<pb::Title>(out, L"data", data, ConvertTitle);
      break;
    case pb::BLOCK_TYPE_RICH_TITLE:
      internal::AttachPayloadIfHeld<pb::RichTitle>(out, L"data", data, ConvertRichTitle);
      break;
    case pb::BLOCK_TYPE_AD_FEED_INFO:
      internal::AttachPayloadIfHeld<pb::AdFeedInfo>(out, L"data", data, ConvertAdFeedInfo);
      break;
    default:
      break;
  }
}

// Adds the corner entries for the labels of the list under key 0. The
// bottom pair is written crossed (position 3 as "MarkLabelBottomLeft",
// position 2 as "MarkLabelBottomRight"): that is where hosts read them.
// All four are written, empty corners included, whenever list 0 exists.
void SetMarkLabelCorners(ITZData* labelMap) {
  TZDataPtr list;
  labelMap->GetChild(L"0", &list.Visitor());
  if (!list) return;
  MarkLabelData corners = SplitMarkLabelList(list);
  // The map was made by this conversion and is not attached yet.
  const internal::NodeWriter out(labelMap);
  SetChildOrNull(out, L"MarkLabelTopLeft", std::move(corners.topLeft));
  SetChildOrNull(out, L"MarkLabelTopRight", std::move(corners.topRight));
  SetChildOrNull(out, L"MarkLabelBottomLeft", std::move(corners.bottomRight));
  SetChildOrNull(out, L"MarkLabelBottomRight", std::move(corners.bottomLeft));
}

}  // namespace

TZDataPtr ConvertModule(const pb::Module& message) {
  TZDataPtr result = TZObjectDataGenerator::New();
  if (!result) return result;
  const internal::NodeWriter out(result);
  SetText(out, L"id", message.id());
  {
    const TZDataPtr sections = internal::ConvertRepeated(message.sections(), ConvertSection);
    if (sections) {
      SetChildOrNull(out, L"sections", sections);
      LinkTitleSections(sections, message.sections_size());
    }
  }
  TZDataPtr reportDict = ConvertStringMap(message.report_dict());
  SetChildOrNull(out, L"report_dict", std::move(reportDict));
  TZDataPtr extraData = ConvertExtraData(message.extra_any_data());
  SetChildOrNull(out, L"extra_any_data", std::move(extraData));
  return result;
}

TZDataPtr ConvertSection(const pb::Section& message) {
  TZDataPtr result = TZObjectDataGenerator::New();
  if (!result) return result;
  const internal::NodeWriter out(result);
  out->SetInt32(L"section_type", message.section_type());
  out->SetInt32(L"section_layout_type", message.section_layout_type());
  {
    TZDataPtr css = ConvertCssStruct(message.css_struct());
    SetChildOrNull(out, L"css_struct", std::move(css));
  }
  SetText(out, L"section_id", message.section_id());
  // Kept until "section_data_type" has been read back from it.
  const TZDataPtr blockList = ConvertBlockList(message.block_list());
  SetChildOrNull(out, L"block_list", blockList);
  {
    TZDataPtr extraData = ConvertExtraData(message.extra_any_data());
    SetChildOrNull(out, L"extra_any_data", std::move(extraData));
  }
  {
    TZDataPtr reportDict = ConvertStringMap(message.report_dict());
    SetChildOrNull(out, L"report_dict", std::move(reportDict));
  }
  internal::SetChildIfMade(out, L"special_blocks",
                           internal::ConvertInt32Map(message.special_blocks(), ConvertBlockList));
  internal::SetChildIfMade(out, L"operation_map",
                           internal::ConvertInt32Map(message.operation_map(), ConvertOperation));
  out->SetInt32(L"section_data_type", SectionDataType(blockList));
  return result;
}

TZDataPtr ConvertBlockList(const pb::BlockList& message) {
  TZDataPtr result = TZObjectDataGenerator::New();
  if (!result) return result;
  const internal::NodeWriter out(result);
  internal::SetChildIfMade(out, L"blocks",
                           internal::ConvertRepeated(message.blocks(), ConvertBlock));
  internal::SetChildIfMade(out, L"optional_blocks",
                           internal::ConvertRepeated(message.optional_blocks(), ConvertBlock));
  return result;
}

TZDataPtr ConvertBlock(const pb::Block& message) {
  TZDataPtr result = TZObjectDataGenerator::New();
  if (!result) return result;
  const internal::NodeWriter out(result);
  out->SetInt32(L"block_type", message.block_type());
  out->SetInt32(L"block_style_type", message.block_style_type());
  {
    TZDataPtr css = ConvertCssStruct(message.css_struct());
    SetChildOrNull(out, L"css_struct", std::move(css));
  }
  SetBlockPayload(out, message);
  internal::SetChildIfMade(out, L"operation_map",
                           internal::ConvertInt32Map(message.operation_map(), ConvertOperation));
  {
    const TZDataPtr labelMap =
        internal::ConvertInt32Map(message.mark_label_list_map(), ConvertMarkLabelList);
    if (labelMap) {
      SetMarkLabelCorners(labelMap);
      SetChildOrNull(out, "mark_label_list_map", std::move(labelMap));
    }
  }
  {
    TZDataPtr reportDict = ConvertStringMap(message.report_dict());
    SetChildOrNull(out, L"report_dict", std::move(reportDict));
  }
  SetText(out, L"block_id", message.block_id());
  return result;
}

}  // namespace Model
}  // namespace UtilTZ
