#include "tests/support/page_body_generator.h"

#include <random>
#include <string>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include "ad_Feed.pb.h"
#include "ad_base.pb.h"
#include "entity.pb.h"
#include "operation.pb.h"
#include "page_list.pb.h"

namespace tzbench {

namespace {

// Any.PackFrom serializes maps in hash order, which changes from run to run;
// payloads are packed with sorted maps instead, so the body stays the same.
void Pack(google::protobuf::Any* any, const google::protobuf::Message& payload) {
  any->set_type_url("type.googleapis.com/" + payload.GetDescriptor()->full_name());
  any->set_value(SerializeDeterministic(payload));
}

// 更新至第12集, in two literals: a "1" right after "\xac" would be read as
// part of that escape.
constexpr char kUpdatedToEpisode12[] =
    "\xe6\x9b\xb4\xe6\x96\xb0\xe8\x87\xb3\xe7\xac\xac"
    "12\xe9\x9b\x86";

// Texts the server really sends look like these: short titles (some in
// Chinese), long CDN addresses, report keys and ids.
const char* const kTitles[] = {"The Lighthouse Keeper",
                               "Season 2",
                               "Drama",
                               "Picked for you",
                               "New this week",
                               "Trending now",
                               "Because you watched",
                               "Top 10 today",
                               "Documentaries",
                               "Kids",
                               "\xe7\x83\xad\xe6\x92\xad\xe6\x8e\xa8\xe8\x8d\x90",  // 热播推荐
                               "\xe7\xb2\xbe\xe5\xbd\xa9\xe5\x89\xa7\xe9\x9b\x86",  // 精彩剧集
                               kUpdatedToEpisode12,
                               "VIP",
                               "Exclusive",
                               "Live",
                               "Coming soon",
                               "Continue watching"};
const char* const kReportKeys[] = {"eid",  "pgid",      "item_idx", "reportKey", "reportParams",
                                   "ztid", "mod_idx",   "sec_idx",  "cid",       "vid",
                                   "lid",  "exp_group", "algo_id",  "trace_id"};
const char* const kCssNames[] = {"poster-large", "poster-row", "featured-head", "title-bar",
                                 "ad-card",      "rich-title", "grid-3",        "grid-4"};
const char* const kColors[] = {"#FF6A00", "#FFFFFF", "#1F1F1F", "#00C2FF", "#E5E5E5"};

class Generator {
 public:
  explicit Generator(std::uint32_t seed) : rng_(seed) {}

  pb::PageResponse Page(std::size_t targetBytes);

 private:
  // Integers in [0, n) and a coin with `percent` chance of true; plain modulo
  // keeps the sequence the same on every standard library.
  std::uint32_t Below(std::uint32_t n) { return n == 0 ? 0 : rng_() % n; }
  std::uint32_t Between(std::uint32_t lo, std::uint32_t hi) { return lo + Below(hi - lo + 1); }
  bool Chance(std::uint32_t percent) { return Below(100) < percent; }
  template <typename T, std::size_t N>
  const T& Pick(const T (&items)[N]) {
    return items[Below(N)];
  }

  std::string Id(const char* prefix) { return prefix + std::to_string(rng_() % 1000000000u); }
  std::string Title() {
    std::string text = Pick(kTitles);
    if (Chance(30)) text += " " + std::to_string(Between(1, 40));
    return text;
  }
  std::string Url(const char* kind) {
    return std::string("https://img.tavlio.example/") + kind + "/" + Id("") + "/" + Id("p") +
           (Chance(50) ? ".jpg" : ".png") + "?w=" + std::to_string(Between(160, 1280));
  }
  std::string Link() { return "tavlio://play?vid=" + Id("v") + "&cid=" + Id("c"); }
  std::string ReportValue() { return Chance(40) ? Id("") : Id("r") + "_" + Id("x"); }

  void FillStringMap(google::protobuf::Map<std::string, std::string>* map, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) (*map)[Pick(kReportKeys)] = ReportValue();
  }
  void FillExtraData(pb::ExtraData* extra, std::uint32_t count);
  void FillCss(pb::CSSStruct* css);
  void FillOperation(pb::Operation* operation, bool action);
  void FillMarkLabels(pb::Block* block);

  void FillPoster(pb::Block* block);
  void FillTitle(pb::Block* block);
  void FillRichTitle(pb::Block* block);
  void FillAdFeed(pb::Block* block);
  void FillPlainBlock(pb::Block* block);

  void FillAdPoster(pb::AdPoster* poster);
  void FillAdButton(pb::AdActionButton* button);
  void FillAdShare(pb::AdShareItem* share);
  void FillAdImagePoster(pb::AdFeedImagePoster* poster);
  void FillAdVideo(pb::AdFeedVideoInfo* info, pb::AdFeedVideoProperty* property);
  void FillAdMask(pb::AdPlayFinishMaskInfo* mask);
  void FillAdOrder(pb::AdOrderItem* order);
  void FillAdAction(pb::AdAction* action);

  // One block; the first block of a section is a title block more often.
  void FillBlock(pb::Block* block, bool first);
  void StartSection(pb::Section* section);

  std::mt19937 rng_;
};

void Generator::FillExtraData(pb::ExtraData* extra, std::uint32_t count) {
  auto& data = *extra->mutable_data();
  for (std::uint32_t i = 0; i < count; ++i) {
    const int key = static_cast<int>(Between(1, 30));
    if (Chance(60)) {
      pb::IntegerValue value;
      value.set_value(static_cast<int>(Below(100000)));
      Pack(&data[key], value);
    } else {
      pb::StringValue value;
      value.set_value(Chance(50) ? Title() : Id("s"));
      Pack(&data[key], value);
    }
  }
}

void Generator::FillCss(pb::CSSStruct* css) {
  css->set_css_name(Pick(kCssNames));
  if (Chance(30)) {
    (*css->mutable_extra_data())["padding"] = std::to_string(Between(0, 24));
    if (Chance(50)) (*css->mutable_extra_data())["bg_color"] = Pick(kColors);
  }
}

void Generator::FillOperation(pb::Operation* operation, bool action) {
  if (action) {
    operation->set_operation_type(pb::OPERATION_TYPE_ACTION);
    pb::Action payload;
    payload.set_url(Link());
    Pack(operation->mutable_operation(), payload);
  } else {
    static const pb::OperationType kOthers[] = {pb::OPERATION_TYPE_SHARE, pb::OPERATION_TYPE_REPORT,
                                                pb::OPERATION_TYPE_PLAY_VIDEO,
                                                pb::OPERATION_TYPE_FEEDBACK};
    operation->set_operation_type(Pick(kOthers));
  }
  FillStringMap(operation->mutable_report_dict(), Between(1, 3));
  operation->set_report_id(Id("op_"));
}

void Generator::FillMarkLabels(pb::Block* block) {
  auto& map = *block->mutable_mark_label_list_map();
  pb::MarkLabelList& corners = map[0];
  const std::uint32_t labels = Between(1, 3);
  for (std::uint32_t i = 0; i < labels; ++i) {
    pb::MarkLabel* label = corners.add_mark_label_list();
    label->set_mark_label_type(static_cast<pb::MarkLabelType>(Below(3)));
    label->set_position(static_cast<int>(Below(4)));
    label->set_prime_text(Chance(50) ? "VIP" : Title());
    if (Chance(60)) label->set_mark_image_url(Url("marks"));
  }
  if (Chance(15)) {
    pb::MarkLabel* label = map[1].add_mark_label_list();
    label->set_position(1);
    label->set_prime_text(Title());
  }
}

void Generator::FillPoster(pb::Block* block) {
  block->set_block_type(pb::BLOCK_TYPE_POSTER);
  pb::Poster poster;
  poster.set_title(Title());
  poster.set_sub_title(Title());
  if (Chance(50)) poster.set_third_title(Title());
  poster.set_image_url(Url("posters"));
  poster.set_picture_ratio(Chance(50) ? 0.75f : 1.7778f);
  Pack(block->mutable_data(), poster);
  FillOperation(&(*block->mutable_operation_map())[0], true);
  if (Chance(25)) FillOperation(&(*block->mutable_operation_map())[2], false);
  if (Chance(70)) FillMarkLabels(block);
}

void Generator::FillTitle(pb::Block* block) {
  block->set_block_type(pb::BLOCK_TYPE_TITLE);
  pb::Title title;
  title.set_title(Title());
  if (Chance(60)) title.set_sub_title(Title());
  Pack(block->mutable_data(), title);
  if (Chance(40)) FillOperation(&(*block->mutable_operation_map())[0], true);
}

void Generator::FillRichTitle(pb::Block* block) {
  block->set_block_type(pb::BLOCK_TYPE_RICH_TITLE);
  pb::RichTitle rich;
  rich.mutable_title()->set_title(Title());
  rich.mutable_title()->set_sub_title(Title());
  rich.set_left_image(Url("icons"));
  if (Chance(50)) rich.set_right_image(Url("icons"));
  Pack(block->mutable_data(), rich);
  FillOperation(&(*block->mutable_operation_map())[0], true);
}

// A block type that selects no payload (a button, a change bar): the
// converters skip its Any.
void Generator::FillPlainBlock(pb::Block* block) {
  block->set_block_type(Chance(50) ? pb::BLOCK_TYPE_BUTTON : pb::BLOCK_TYPE_CHANGE_BAR);
  pb::Action action;
  action.set_url(Link());
  Pack(block->mutable_data(), action);
  FillOperation(&(*block->mutable_operation_map())[0], Chance(50));
}

void Generator::FillAdPoster(pb::AdPoster* poster) {
  poster->set_image_url(Url("ads"));
  poster->set_title(Title());
  poster->set_sub_title(Title());
  const std::uint32_t labels = Between(1, 2);
  for (std::uint32_t i = 0; i < labels; ++i) {
    pb::AdMarkLabel* label = poster->add_mark_label_list();
    label->set_mark_label_type(static_cast<pb::AdMarkLabelType>(Below(2)));
    label->set_position(static_cast<pb::AdMarkLabelPosition>(Below(4)));
    label->set_prime_text("AD");
    label->set_bg_color(Pick(kColors));
  }
}

void Generator::FillAdButton(pb::AdActionButton* button) {
  pb::AdActionTitle* title = button->mutable_action_title();
  title->set_first_title(Chance(50) ? "Download" : "Learn more");
  title->set_second_title(Title());
  title->set_first_icon_url(Url("icons"));
  button->set_delay_highlight_interval(static_cast<int>(Between(0, 3000)));
  button->set_highlight_color(Pick(kColors));
  button->set_bg_color(Pick(kColors));
}

void Generator::FillAdShare(pb::AdShareItem* share) {
  share->set_share_enable(Chance(50));
  share->set_data_source(static_cast<int>(Below(3)));
  share->set_share_url("https://m.tavlio.example/ad/" + Id(""));
  share->set_share_title(Title());
  share->set_share_subtitle(Title());
  share->set_share_img_url(Url("share"));
}

void Generator::FillAdImagePoster(pb::AdFeedImagePoster* poster) {
  FillAdPoster(poster->mutable_poster());
  FillAdButton(poster->mutable_action_button());
  if (Chance(50)) {
    pb::AdRemarktingItem* item = poster->mutable_ad_remarkting_item();
    item->set_show_type(true);
    item->set_icon_url(Url("icons"));
    item->set_title(Title());
    FillAdButton(item->mutable_action_button());
    item->set_remarking_delay_time(Between(1000, 9000));
    item->set_ad_redirect_context(Id("ctx"));
  }
  FillAdShare(poster->mutable_shareitem());
  poster->mutable_image_style_info()->set_banner_highlight_delay(static_cast<int>(Below(5000)));
}

void Generator::FillAdVideo(pb::AdFeedVideoInfo* info, pb::AdFeedVideoProperty* property) {
  info->set_vid(Id("v"));
  info->set_file_size(Between(1000000, 90000000));
  property->set_is_auto_player(Chance(50));
  property->set_is_auto_play_next(Chance(50));
  property->set_muted_play(true);
  property->set_sound_rate(static_cast<int>(Below(100)));
}

void Generator::FillAdMask(pb::AdPlayFinishMaskInfo* mask) {
  FillAdButton(mask->mutable_action_button());
  mask->set_image_url(Url("ads"));
  mask->set_show_duration(Between(3000, 8000));
  mask->set_title(Title());
}

void Generator::FillAdOrder(pb::AdOrderItem* order) {
  order->set_order_id(Id("order_"));
  const std::uint32_t lists = Between(2, 3);
  for (std::uint32_t i = 0; i < lists; ++i) {
    pb::AdReportList& list = (*order->mutable_report_dict())[static_cast<int>(i + 1)];
    const std::uint32_t reports = Between(1, 2);
    for (std::uint32_t r = 0; r < reports; ++r) {
      pb::AdReport* report = list.add_report_list();
      report->set_report_begin(static_cast<int>(Below(5)));
      report->set_report_end(static_cast<int>(Between(5, 100)));
      const std::uint32_t urls = Between(1, 3);
      for (std::uint32_t u = 0; u < urls; ++u) {
        report->add_report_urls("https://rpt.tavlio.example/v1/imp?oid=" + Id("") + "&t=" + Id(""));
      }
      if (Chance(40)) report->add_api_urls("https://api.tavlio.example/ad/" + Id("e"));
      if (Chance(20)) report->add_sdk_urls("sdk://" + Id("s"));
    }
    FillStringMap(list.mutable_reporter_dict(), Between(1, 3));
  }
  FillStringMap(order->mutable_ad_experiment(), Between(1, 3));
  order->mutable_extra_report_param()->set_need_operation_report(true);
  order->mutable_extra_report_param()->set_need_funnel_report(Chance(50));
  FillStringMap(order->mutable_vrk_report_dict(), Between(2, 5));
  FillStringMap(order->mutable_operation_report_map(), Between(0, 2));
  if (Chance(50)) {
    pb::AdWebPreloadItem* web = order->mutable_preload_item()->mutable_webview_preload_item();
    web->set_enable_preload(true);
    web->set_creative_id(Id("cr"));
    web->add_dest_url_list("https://land.tavlio.example/" + Id("l"));
  }
  order->set_ad_report_key(Id("k"));
  order->set_ad_report_param(Id("p") + "|" + Id("q") + "|" + Id("z"));
}

void Generator::FillAdAction(pb::AdAction* action) {
  action->set_page_type(static_cast<pb::AdPageType>(Below(2)));
  action->mutable_half_page_item()->set_delay_close_time(Between(0, 5000));
  if (Chance(50)) {
    action->set_action_type(pb::AD_ACTION_TYPE_OPEN_H5);
    pb::AdWebAction web;
    web.set_url("https://land.tavlio.example/page/" + Id("") + "?from=feed");
    web.set_webview_type(static_cast<int>(Below(3)));
    FillStringMap(web.mutable_dst_link_url_append_params(), Between(1, 3));
    web.set_landing_url_valid(true);
    Pack(action->mutable_data(), web);
  } else {
    action->set_action_type(pb::AD_ACTION_TYPE_DOWNLOAD);
    pb::AdDownloadAction download;
    download.set_download_url("https://dl.tavlio.example/apk/" + Id("") + ".apk");
    download.set_package_name("com.example.app" + std::to_string(Below(100)));
    download.set_app_icon_url(Url("apps"));
    download.set_app_name(Title());
    download.set_version_code(static_cast<int>(Between(100, 9999)));
    download.set_channel_id(Id("ch"));
    download.mutable_reminder()->set_remind_time(Between(1000, 100000));
    download.mutable_reminder()->set_remind_title(Title());
    Pack(action->mutable_data(), download);
  }
  if (Chance(30)) action->mutable_split_page_item()->set_vid(Id("v"));
}

void Generator::FillAdFeed(pb::Block* block) {
  block->set_block_type(pb::BLOCK_TYPE_AD_FEED_INFO);
  pb::AdFeedInfo feed;
  feed.set_feed_style(static_cast<pb::AdFeedStyle>(Between(1, 9)));
  switch (Below(3)) {
    case 0: {
      feed.set_data_type(pb::AD_FEED_DATA_TYPE_IMAGE_POSTER);
      pb::AdFeedImagePoster poster;
      FillAdImagePoster(&poster);
      Pack(feed.mutable_data(), poster);
      break;
    }
    case 1: {
      feed.set_data_type(pb::AD_FEED_DATA_TYPE_VIDEO_POSTER);
      pb::AdFeedVideoPoster poster;
      FillAdImagePoster(poster.mutable_image_poster());
      FillAdVideo(poster.mutable_video_info(), poster.mutable_video_property());
      poster.set_auto_play_next_video_interval(Between(0, 10000));
      FillAdMask(poster.mutable_mask_info());
      poster.set_exposure_type(pb::AD_EXPOSURE_TYPE_NORMAL);
      Pack(feed.mutable_data(), poster);
      break;
    }
    default: {
      feed.set_data_type(pb::AD_FEED_DATA_TYPE_FOCUS_POSTER);
      pb::AdFocusPoster poster;
      poster.set_focus_type(pb::AD_FOCUS_TYPE_VIDEO);
      poster.set_insert_index(static_cast<int>(Below(10)));
      FillAdPoster(poster.mutable_image_poster()->mutable_poster());
      poster.mutable_image_poster()->set_dsp_name(Title());
      FillAdVideo(poster.mutable_video_info(), poster.mutable_video_property());
      pb::AdFocusVideoStyleInfo* style = poster.mutable_style_info();
      style->set_video_ui_type(pb::AD_VIDEO_UI_TYPE_QEV);
      style->set_play_duration(Between(5000, 30000));
      style->set_ad_tip_text(Title());
      FillAdMask(style->mutable_finish_mask_info());
      poster.set_open_type(pb::AD_FOCUS_OPEN_TYPE_IMMERSIVE);
      FillAdButton(poster.mutable_action_button());
      FillAdShare(poster.mutable_share_item());
      Pack(feed.mutable_data(), poster);
      break;
    }
  }
  FillAdOrder(feed.mutable_order_item());
  const std::uint32_t actions = Between(1, 2);
  for (std::uint32_t i = 0; i < actions; ++i) {
    FillAdAction(&(*feed.mutable_action_dict())[static_cast<int>(i + 1)]);
  }
  Pack(block->mutable_data(), feed);
}

void Generator::FillBlock(pb::Block* block, bool first) {
  const std::uint32_t roll = Below(100);
  if (first && roll < 45) {
    FillTitle(block);
  } else if (roll < 58) {
    FillPoster(block);  // most blocks are posters
  } else if (roll < 70) {
    FillRichTitle(block);
  } else if (roll < 78) {
    FillAdFeed(block);
  } else if (roll < 83) {
    FillPlainBlock(block);
  } else if (roll < 88) {
    FillTitle(block);
  } else {
    FillPoster(block);
  }
  block->set_block_style_type(static_cast<int>(Below(5)));
  if (Chance(40)) FillCss(block->mutable_css_struct());
  FillStringMap(block->mutable_report_dict(), Between(2, 5));
  block->set_block_id(Id("blk_"));
}

void Generator::StartSection(pb::Section* section) {
  section->set_section_type(Chance(80) ? pb::SECTION_TYPE_BLOCK_LIST
                                       : pb::SECTION_TYPE_SINGLE_BLOCK);
  section->set_section_layout_type(static_cast<int>(Below(6)));
  FillCss(section->mutable_css_struct());
  if (Chance(75)) section->set_section_id(Id("sec_"));
  if (Chance(50)) FillExtraData(section->mutable_extra_any_data(), Between(1, 3));
  FillStringMap(section->mutable_report_dict(), Between(1, 4));
  if (Chance(30)) {
    pb::Operation& more = (*section->mutable_operation_map())[0];
    FillOperation(&more, true);
  }
  if (Chance(15)) {
    FillPoster((*section->mutable_special_blocks())[1].add_blocks());
  }
}

pb::PageResponse Generator::Page(std::size_t targetBytes) {
  pb::PageResponse page;
  page.set_has_next_page(true);
  (*page.mutable_page_context())["page_index"] = std::to_string(Between(1, 9));
  (*page.mutable_page_context())["next_cursor"] = Id("home:cursor:");
  page.mutable_style_collection_check_result()->set_has_new_style(Chance(50));
  page.set_report_page_id(Id("page_"));
  FillStringMap(page.mutable_report_dict(), 4);
  FillExtraData(page.mutable_extra_data(), 3);
  FillStringMap(page.mutable_request_context(), 3);
  page.set_has_pre_page(Chance(50));
  FillStringMap(page.mutable_pre_page_context(), 2);

  // Blocks go in until the page reaches its target. The running total adds
  // each block's size and a little framing, so the serialized page is not
  // measured again after every block.
  std::size_t bytes = page.ByteSizeLong();
  while (bytes < targetBytes) {
    pb::Module* module = page.add_modules();
    module->set_id(Id("module_"));
    FillStringMap(module->mutable_report_dict(), Between(1, 3));
    if (Chance(40)) FillExtraData(module->mutable_extra_any_data(), Between(1, 2));
    const std::uint32_t sections = Between(2, 6);
    for (std::uint32_t s = 0; s < sections && bytes < targetBytes; ++s) {
      pb::Section* section = module->add_sections();
      StartSection(section);
      const std::uint32_t blocks = Between(2, 12);
      for (std::uint32_t b = 0; b < blocks && bytes < targetBytes; ++b) {
        pb::Block* block = Chance(8) ? section->mutable_block_list()->add_optional_blocks()
                                     : section->mutable_block_list()->add_blocks();
        FillBlock(block, b == 0);
        bytes += block->ByteSizeLong() + 4;
      }
      bytes += section->ByteSizeLong() - section->block_list().ByteSizeLong() + 8;
    }
    bytes += 16;
  }
  return page;
}

}  // namespace

std::string SerializeDeterministic(const google::protobuf::Message& message) {
  std::string out;
  {
    google::protobuf::io::StringOutputStream stream(&out);
    google::protobuf::io::CodedOutputStream coded(&stream);
    coded.SetSerializationDeterministic(true);
    message.SerializeToCodedStream(&coded);
  }
  return out;
}

pb::PageResponse GeneratePage(std::size_t targetBytes, std::uint32_t seed) {
  return Generator(seed).Page(targetBytes);
}

std::string GeneratePageBody(std::size_t targetBytes, std::uint32_t seed) {
  return SerializeDeterministic(GeneratePage(targetBytes, seed));
}

}  // namespace tzbench
