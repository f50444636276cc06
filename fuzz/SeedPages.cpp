// tz_fuzz_seeds DIR: writes the generated seed pages of the fuzz corpus into
// DIR as serialized PageResponse bodies (gen_*.binpb).
//
// The pages are deterministic: a handful that each carry one kind of content
// (every block payload, every advertising poster type with web and download
// actions, extra data, mark labels at the four corners, operations, special
// blocks, repeated module ids, offline-style duplicates) and a few mixed
// pages of growing size built from a fixed seed. Small on purpose: libFuzzer
// mutates small inputs faster, and the sample page adds a realistic one.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include <google/protobuf/any.pb.h>

#include "ad_Feed.pb.h"
#include "ad_base.pb.h"
#include "entity.pb.h"
#include "operation.pb.h"
#include "page_list.pb.h"
#include "service/page_rpc.pb.h"

namespace {

namespace pb = ::com::velmora::tavlio::protocol::pb;

// A small fixed-seed generator, so that every build writes the same pages.
class Lcg {
 public:
  explicit Lcg(std::uint32_t seed) : state_(seed) {}
  // Returns a value from 0 to bound - 1. The state wraps modulo 2^32 through unsigned overflow,
  // which is well defined, so a seed gives the same draws on every platform. bound must not be 0,
  // as it is the divisor.
  std::uint32_t Next(std::uint32_t bound) {
    state_ = state_ * 1664525u + 1013904223u;
    // The low bits of such a generator repeat in very short cycles, so the lowest eight are
    // dropped before the modulo. Seed 11 gives state 1032213998, shifted 4032085, and with bound 2
    // the draw is 1.
    return (state_ >> 8) % bound;
  }

 private:
  std::uint32_t state_;
};

// PackFrom serializes the message into the Any together with its type name. The Any holds a
// snapshot, so callers fill a message completely before packing it; later changes to the source
// would not reach the page.
template <typename Message>
void Pack(const Message& message, google::protobuf::Any* any) {
  any->PackFrom(message);
}

// Puts four labels, at positions 0 to 3, into the list under map key 0. Text and image carry the
// position, so position 2 gets "label 2" and mark2.png.
void AddMarkLabels(pb::Block* block) {
  pb::MarkLabelList& list = (*block->mutable_mark_label_list_map())[0];
  for (int position = 0; position < 4; ++position) {
    pb::MarkLabel* label = list.add_mark_label_list();
    label->set_position(position);
    label->set_prime_text("label " + std::to_string(position));
    label->set_mark_image_url("https://img.example/mark" + std::to_string(position) + ".png");
  }
}

void AddActionOperation(google::protobuf::Map<std::int32_t, pb::Operation>* map, int key) {
  pb::Operation& operation = (*map)[key];
  operation.set_operation_type(pb::OPERATION_TYPE_ACTION);
  pb::Action action;
  action.set_url("tavlio://open/" + std::to_string(key));
  Pack(action, operation.mutable_operation());
  (*operation.mutable_report_dict())["reportKey"] = "op" + std::to_string(key);
  operation.set_report_id("report-" + std::to_string(key));
}

// Stores two wrapped values of different types, one under a positive key and one under a negative
// key, so both signs occur in the seeds. Seed 7 gives the number 7 and the text "extra 7".
void AddExtraData(pb::ExtraData* extra, int seed) {
  pb::IntegerValue number;
  number.set_value(seed);
  Pack(number, &(*extra->mutable_data())[1]);
  pb::StringValue text;
  text.set_value("extra " + std::to_string(seed));
  Pack(text, &(*extra->mutable_data())[-2]);
}

// Sets only what all blocks share. The caller must pack a payload that matches `type` into the
// block's data. The returned block belongs to the section and must not be deleted.
pb::Block* AddBlock(pb::Section* section, pb::BlockType type, const std::string& id) {
  pb::Block* block = section->mutable_block_list()->add_blocks();
  block->set_block_type(type);
  block->set_block_id(id);
  block->mutable_css_struct()->set_css_name("css-" + id);
  return block;
}

void AddPosterBlock(pb::Section* section, const std::string& id) {
  pb::Block* block = AddBlock(section, pb::BLOCK_TYPE_POSTER, id);
  pb::Poster poster;
  poster.set_title("Poster " + id);
  poster.set_sub_title("sub");
  poster.set_image_url("https://img.example/" + id + ".jpg");
  poster.set_picture_ratio(0.5625f);
  Pack(poster, block->mutable_data());
  AddMarkLabels(block);
  AddActionOperation(block->mutable_operation_map(), 0);
}

void AddTitleBlock(pb::Section* section, const std::string& id) {
  pb::Block* block = AddBlock(section, pb::BLOCK_TYPE_TITLE, id);
  pb::Title title;
  title.set_title("Title " + id);
  title.set_sub_title("subtitle");
  Pack(title, block->mutable_data());
}

void AddRichTitleBlock(pb::Section* section, const std::string& id) {
  pb::Block* block = AddBlock(section, pb::BLOCK_TYPE_RICH_TITLE, id);
  pb::RichTitle rich;
  rich.mutable_title()->set_title("Rich " + id);
  rich.set_left_image("https://img.example/left.png");
  rich.set_right_image("https://img.example/right.png");
  Pack(rich, block->mutable_data());
}

// `id` runs through the order id, the URLs and the report key, which keeps the orders of different
// blocks distinguishable.
void FillOrderItem(pb::AdOrderItem* order, const std::string& id) {
  order->set_order_id("order-" + id);
  pb::AdReportList& reports = (*order->mutable_report_dict())[1];
  pb::AdReport* report = reports.add_report_list();
  report->set_report_begin(0);
  report->set_report_end(100);
  report->add_report_urls("https://report.example/" + id);
  report->add_api_urls("https://api.example/" + id);
  (*reports.mutable_reporter_dict())["who"] = "seed";
  (*order->mutable_ad_experiment())["exp"] = "1";
  order->mutable_preload_item()->mutable_webview_preload_item()->add_dest_url_list(
      "https://landing.example/" + id);
  order->set_ad_report_key("key-" + id);
}

// Adds one web action under key 1 and one download action under key 2. Each payload is packed into
// its action's own Any, and action_type has to name the type that was packed.
void AddActions(pb::AdFeedInfo* feed, const std::string& id) {
  pb::AdAction& web = (*feed->mutable_action_dict())[1];
  web.set_action_type(pb::AD_ACTION_TYPE_OPEN_H5);
  pb::AdWebAction webAction;
  webAction.set_url("https://landing.example/" + id);
  (*webAction.mutable_dst_link_url_append_params())["from"] = "feed";
  Pack(webAction, web.mutable_data());

  pb::AdAction& download = (*feed->mutable_action_dict())[2];
  download.set_action_type(pb::AD_ACTION_TYPE_DOWNLOAD);
  pb::AdDownloadAction downloadAction;
  downloadAction.set_download_url("https://dl.example/" + id + ".apk");
  downloadAction.set_app_name("App " + id);
  downloadAction.mutable_reminder()->set_remind_title("Install?");
  Pack(downloadAction, download.mutable_data());
}

pb::AdPoster MakeAdPoster(const std::string& id) {
  pb::AdPoster poster;
  poster.set_image_url("https://ad.example/" + id + ".jpg");
  poster.set_title("Ad " + id);
  pb::AdMarkLabel* label = poster.add_mark_label_list();
  label->set_position(pb::AD_MARK_LABEL_POSITION_LEFT_TOP);
  label->set_prime_text("AD");
  return poster;
}

// Builds an advertisement with nested Any fields: the poster message is packed into the feed, and
// the feed into the block. A reader has to unpack twice to reach the poster, and once more for
// each action.
void AddAdBlock(pb::Section* section, pb::AdFeedDataType type, const std::string& id) {
  pb::Block* block = AddBlock(section, pb::BLOCK_TYPE_AD_FEED_INFO, id);
  pb::AdFeedInfo feed;
  feed.set_data_type(type);
  switch (type) {
    case pb::AD_FEED_DATA_TYPE_IMAGE_POSTER: {
      pb::AdFeedImagePoster image;
      *image.mutable_poster() = MakeAdPoster(id);
      image.mutable_action_button()->set_bg_color("#ffffff");
      Pack(image, feed.mutable_data());
      break;
    }
    case pb::AD_FEED_DATA_TYPE_VIDEO_POSTER: {
      pb::AdFeedVideoPoster video;
      *video.mutable_image_poster()->mutable_poster() = MakeAdPoster(id);
      video.mutable_video_info()->set_vid("vid-" + id);
      video.set_auto_play_next_video_interval(5000);
      Pack(video, feed.mutable_data());
      break;
    }
    // Takes the focus poster and every type without a case of its own. data_type keeps the value
    // passed in, so a newly added type would carry an AdFocusPoster payload until it gets its own
    // case.
    default: {
      pb::AdFocusPoster focus;
      *focus.mutable_image_poster()->mutable_poster() = MakeAdPoster(id);
      focus.set_insert_index(2);
      focus.mutable_style_info()->set_ad_tip_text("Ad");
      Pack(focus, feed.mutable_data());
      break;
    }
  }
  FillOrderItem(feed.mutable_order_item(), id);
  AddActions(&feed, id);
  // This has to come last: the order item and the actions set above would be missing from the
  // block if the feed were packed earlier.
  Pack(feed, block->mutable_data());
}

// Appends without looking for an existing module with this id, which is what lets the pages below
// contain repeated ids.
pb::Module* AddModule(pb::PageResponse* page, const std::string& id) {
  pb::Module* module = page->add_modules();
  module->set_id(id);
  (*module->mutable_report_dict())["module"] = id;
  return module;
}

pb::Section* AddSection(pb::Module* module, const std::string& id) {
  pb::Section* section = module->add_sections();
  section->set_section_id(id);
  section->set_section_layout_type(1);
  return section;
}

// pageIndex appears as text in the page context and as the seed of the extra data: 3 gives "3",
// the number 3 and "extra 3".
void SetPageFields(pb::PageResponse* page, int pageIndex) {
  page->set_has_next_page(true);
  (*page->mutable_page_context())["page_index"] = std::to_string(pageIndex);
  (*page->mutable_report_dict())["page"] = "seed";
  (*page->mutable_request_context())["session"] = "s1";
  page->set_report_page_id("seed-page");
  page->mutable_style_collection_check_result()->set_has_new_style(true);
  AddExtraData(page->mutable_extra_data(), pageIndex);
}

pb::PageResponse PayloadPage() {
  pb::PageResponse page;
  SetPageFields(&page, 1);
  pb::Module* module = AddModule(&page, "payloads");
  pb::Section* titled = AddSection(module, "titled");
  AddTitleBlock(titled, "t1");
  AddRichTitleBlock(titled, "r1");
  AddActionOperation(titled->mutable_operation_map(), 100);
  pb::Section* posters = AddSection(module, "posters");
  AddPosterBlock(posters, "p1");
  (*posters->mutable_special_blocks())[1].add_blocks()->set_block_id("special");
  AddExtraData(posters->mutable_extra_any_data(), 7);
  return page;
}

pb::PageResponse AdvertisingPage() {
  pb::PageResponse page;
  SetPageFields(&page, 2);
  pb::Section* section = AddSection(AddModule(&page, "ads"), "ad_section");
  AddAdBlock(section, pb::AD_FEED_DATA_TYPE_IMAGE_POSTER, "image");
  AddAdBlock(section, pb::AD_FEED_DATA_TYPE_VIDEO_POSTER, "video");
  AddAdBlock(section, pb::AD_FEED_DATA_TYPE_FOCUS_POSTER, "focus");
  return page;
}

// Repeated ids: within one response the first decides.
pb::PageResponse RepeatedIdsPage() {
  pb::PageResponse page;
  SetPageFields(&page, 3);
  // Six modules with four distinct ids, in order of first appearance a, b, c and the empty id. The
  // repeats are not adjacent, so comparing only neighbouring modules would miss them.
  for (const char* id : {"a", "b", "a", "c", "b", ""}) AddSection(AddModule(&page, id), id);
  return page;
}

// The sequence of draws determines the page. Adding, removing or reordering a call to Next changes
// everything generated after it. Each module gets 1 to 3 sections of 1 to 4 blocks, so 16 modules
// hold between 16 and 192 blocks.
pb::PageResponse MixedPage(std::uint32_t seed, int modules) {
  Lcg random(seed);
  pb::PageResponse page;
  SetPageFields(&page, static_cast<int>(seed));
  for (int m = 0; m < modules; ++m) {
    // The id is drawn from as many values as there are modules, so repeats can occur within a
    // page.
    pb::Module* module = AddModule(&page, "m" + std::to_string(random.Next(modules)));
    const int sections = 1 + static_cast<int>(random.Next(3));
    for (int s = 0; s < sections; ++s) {
      // Section and block ids use the loop indexes instead of the drawn module id, so they stay
      // unique in the page even when two modules share an id.
      pb::Section* section = AddSection(module, "s" + std::to_string(m) + "_" + std::to_string(s));
      const int blocks = 1 + static_cast<int>(random.Next(4));
      for (int b = 0; b < blocks; ++b) {
        const std::string id =
            std::to_string(m) + "_" + std::to_string(s) + "_" + std::to_string(b);
        switch (random.Next(6)) {
          case 0:
            AddTitleBlock(section, id);
            break;
          case 1:
            AddRichTitleBlock(section, id);
            break;
          case 2:
            AddAdBlock(section, pb::AD_FEED_DATA_TYPE_IMAGE_POSTER, id);
            break;
          case 3:
            AddAdBlock(section, pb::AD_FEED_DATA_TYPE_FOCUS_POSTER, id);
            break;
          // Draws 4 and 5 both land here, making plain posters about twice as likely as each other
          // kind. Video posters are not drawn; AdvertisingPage supplies them.
          default:
            AddPosterBlock(section, id);
            break;
        }
      }
    }
  }
  return page;
}

bool Write(const std::string& dir, const std::string& name, const pb::PageResponse& page) {
  // Binary mode keeps newline bytes in the serialized data from being translated on Windows, and
  // truncation removes the tail of a longer older file.
  std::ofstream out(dir + "/" + name, std::ios::binary | std::ios::trunc);
  out << page.SerializeAsString();
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tz_fuzz_seeds DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  // A default message serializes to zero bytes, so this seed is an empty file.
  bool ok = Write(dir, "gen_empty.binpb", pb::PageResponse());
  // Write stands to the left of && so that it runs even after an earlier failure. With the
  // operands swapped, the first failure would skip all remaining files.
  ok = Write(dir, "gen_payloads.binpb", PayloadPage()) && ok;
  ok = Write(dir, "gen_advertising.binpb", AdvertisingPage()) && ok;
  ok = Write(dir, "gen_repeated_ids.binpb", RepeatedIdsPage()) && ok;
  ok = Write(dir, "gen_mixed_small.binpb", MixedPage(11, 2)) && ok;
  ok = Write(dir, "gen_mixed_medium.binpb", MixedPage(23, 6)) && ok;
  ok = Write(dir, "gen_mixed_large.binpb", MixedPage(37, 16)) && ok;
  if (!ok) {
    std::fprintf(stderr, "tz_fuzz_seeds: cannot write into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
