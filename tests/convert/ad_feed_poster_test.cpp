// The advertising posters (image, video and focus) and everything below
// them: whole converted trees, mark-label order, and what is left out when a
// node cannot be made.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Convert/AdFeedConverters.h"
#include "convert/page_test_support.h"

namespace {

namespace pb = ::com::velmora::tavlio::protocol::pb;
using nlohmann::json;
using UtilTZ::Model::ConvertAdFeedImagePoster;
using UtilTZ::Model::ConvertAdFeedVideoPoster;
using UtilTZ::Model::ConvertAdFocusPoster;
using UtilTZ::Model::ConvertAdPoster;

// Expected JSON for a poster message with no field set: sub-messages appear as objects holding
// their own defaults, not as nulls or missing keys. The keys "ad_remarkting_item",
// "remarking_delay_time" and "shareItem" must keep exactly this spelling, since the comparison is
// by key.
const json& DefaultImagePosterTree() {
  static const json tree = json::parse(R"({
    "poster": {"image_url": "", "title": "", "sub_title": "", "mark_label_list": []},
    "action_button": {
      "action_title": {"first_title": "", "second_title": "", "first_icon_url": "",
                       "second_icon_url": ""},
      "delay_highlight_interval": 0, "highlight_color": "", "bg_color": ""
    },
    "ad_remarkting_item": {
      "show_type": false, "icon_url": "", "title": "",
      "action_button": {
        "action_title": {"first_title": "", "second_title": "", "first_icon_url": "",
                         "second_icon_url": ""},
        "delay_highlight_interval": 0, "highlight_color": "", "bg_color": ""
      },
      "remarking_delay_time": 0, "ad_redirect_context": ""
    },
    "shareItem": {"share_enable": false, "data_source": 0, "share_url": "", "share_title": "",
                  "share_subtitle": "", "share_img_url": "", "share_page": ""},
    "image_style_info": {"banner_highlight_delay": 0}
  })");
  // The tree is parsed once and shared by reference, so a caller that needs a variation has to
  // copy it first, as the left-out test does.
  return tree;
}

// The tag goes into the two titles and the two icon URLs; the interval and the colours are the
// same for any tag. Distinct tags are therefore what reveals two buttons written in each other's
// place: "main first" against "re first". Any change here has to be made in FilledButtonTree too.
pb::AdActionButton FilledButton(const std::string& tag) {
  pb::AdActionButton button;
  button.mutable_action_title()->set_first_title(tag + " first");
  button.mutable_action_title()->set_second_title(tag + " second");
  button.mutable_action_title()->set_first_icon_url("https://img.example/" + tag + "1.png");
  button.mutable_action_title()->set_second_icon_url("https://img.example/" + tag + "2.png");
  button.set_delay_highlight_interval(1500);
  button.set_highlight_color("#FF0000");
  button.set_bg_color("#00000080");
  return button;
}

// The nested braces rely on a rule of the JSON library: a list whose elements are all two-element
// lists starting with a string becomes an object, so each pair here turns into a key and its
// value.
json FilledButtonTree(const std::string& tag) {
  return {{"action_title",
           {{"first_title", tag + " first"},
            {"second_title", tag + " second"},
            {"first_icon_url", "https://img.example/" + tag + "1.png"},
            {"second_icon_url", "https://img.example/" + tag + "2.png"}}},
          {"delay_highlight_interval", 1500},
          {"highlight_color", "#FF0000"},
          {"bg_color", "#00000080"}};
}

// Fields get values that differ from their defaults, so one that is dropped or written under
// another key changes the tree. The three delays differ as well (1500 in the buttons, 8000 for the
// remarketing item, 300 for the banner), which keeps them from standing in for one another.
pb::AdFeedImagePoster FilledImagePoster() {
  pb::AdFeedImagePoster image;
  pb::AdPoster* poster = image.mutable_poster();
  poster->set_image_url("https://img.example/poster.jpg");
  poster->set_title("Title");
  poster->set_sub_title("Sub");
  pb::AdMarkLabel* label = poster->add_mark_label_list();
  label->set_mark_label_type(pb::AD_MARK_LABEL_TYPE_SINGLE_TEXT);
  label->set_position(pb::AD_MARK_LABEL_POSITION_RIGHT_BOTTOM);
  label->set_prime_text("Ad");
  label->set_mark_image_url("https://img.example/ad.png");
  label->set_bg_color("#333333");
  *image.mutable_action_button() = FilledButton("main");
  pb::AdRemarktingItem* remarketing = image.mutable_ad_remarkting_item();
  remarketing->set_show_type(true);
  remarketing->set_icon_url("https://img.example/icon.png");
  remarketing->set_title("Again");
  *remarketing->mutable_action_button() = FilledButton("re");
  remarketing->set_remarking_delay_time(8000);
  remarketing->set_ad_redirect_context("ctx");
  // Generated protobuf accessors are lower case, so this is the field that the expected tree
  // spells "shareItem".
  pb::AdShareItem* share = image.mutable_shareitem();
  share->set_share_enable(true);
  share->set_data_source(2);
  share->set_share_url("https://share.example/");
  share->set_share_title("Share");
  share->set_share_subtitle("Share sub");
  share->set_share_img_url("https://img.example/share.png");
  share->set_share_page("page");
  image.mutable_image_style_info()->set_banner_highlight_delay(300);
  return image;
}

// Counterpart of FilledImagePoster, to be edited together with it. Enum fields are expected as
// their numbers, not their names: the single-text label type is 1 and the right-bottom position is
// 4.
json FilledImagePosterTree() {
  json tree = json::parse(R"({
    "poster": {
      "image_url": "https://img.example/poster.jpg", "title": "Title", "sub_title": "Sub",
      "mark_label_list": [{"mark_label_type": 1, "position": 4, "prime_text": "Ad",
                           "mark_image_url": "https://img.example/ad.png",
                           "bg_color": "#333333"}]
    },
    "ad_remarkting_item": {
      "show_type": true, "icon_url": "https://img.example/icon.png", "title": "Again",
      "remarking_delay_time": 8000, "ad_redirect_context": "ctx"
    },
    "shareItem": {"share_enable": true, "data_source": 2,
                  "share_url": "https://share.example/", "share_title": "Share",
                  "share_subtitle": "Share sub",
                  "share_img_url": "https://img.example/share.png", "share_page": "page"},
    "image_style_info": {"banner_highlight_delay": 300}
  })");
  // The tags have to pair up with those in the message: "main" for the poster's own button and
  // "re" for the one inside the remarketing item.
  tree["action_button"] = FilledButtonTree("main");
  tree["ad_remarkting_item"]["action_button"] = FilledButtonTree("re");
  return tree;
}

// Used at two places with different keys: the video poster holds it as mask_info, the focus
// poster's style info as finish_mask_info. Both tests expect the same FilledMaskTree below those
// keys.
pb::AdPlayFinishMaskInfo FilledMask() {
  pb::AdPlayFinishMaskInfo mask;
  *mask.mutable_action_button() = FilledButton("mask");
  mask.set_image_url("https://img.example/mask.jpg");
  mask.set_show_duration(5000);
  mask.set_title("Done");
  return mask;
}

json FilledMaskTree() {
  return {{"action_button", FilledButtonTree("mask")},
          {"image_url", "https://img.example/mask.jpg"},
          {"show_duration", 5000},
          {"title", "Done"}};
}

class AdFeedPosterTest : public tztest::ConvertTest {};

// Compares JSON objects, which are equal whatever order their keys were written in. Write order
// and the exact integer kind are covered by the key table tests instead.
TEST_F(AdFeedPosterTest, DefaultImagePosterYieldsDefaultChildrenUnderTheSchemaSpellings) {
  EXPECT_EQ(tztest::TreeJson(ConvertAdFeedImagePoster(pb::AdFeedImagePoster())),
            DefaultImagePosterTree());
}

TEST_F(AdFeedPosterTest, FilledImagePosterYieldsItsWholeTree) {
  EXPECT_EQ(tztest::TreeJson(ConvertAdFeedImagePoster(FilledImagePoster())),
            FilledImagePosterTree());
}

TEST_F(AdFeedPosterTest, FilledVideoPosterYieldsItsWholeTree) {
  pb::AdFeedVideoPoster video;
  *video.mutable_image_poster() = FilledImagePoster();
  video.mutable_video_info()->set_vid("v-42");
  video.mutable_video_info()->set_file_size(123456);
  // is_auto_play_next and muted_play stay unset on purpose of the comparison: the expected tree
  // has both as false, so unset flags must still be written beside the ones that are set.
  pb::AdFeedVideoProperty* property = video.mutable_video_property();
  property->set_is_auto_player(true);
  property->set_is_show_mute_btn(true);
  property->set_sound_rate(80);
  video.set_auto_play_next_video_interval(2500);
  *video.mutable_mask_info() = FilledMask();
  video.set_exposure_type(pb::AD_EXPOSURE_TYPE_STAGE);

  json expected = json::parse(R"({
    "video_info": {"vid": "v-42", "file_size": 123456},
    "video_property": {"is_auto_player": true, "is_auto_play_next": false,
                       "is_show_mute_btn": true, "muted_play": false, "sound_rate": 80},
    "auto_play_next_video_interval": 2500,
    "exposure_type": 2
  })");
  // The nested image poster must give the same tree as when it is converted on its own, so the
  // expectation is reused rather than written out again.
  expected["image_poster"] = FilledImagePosterTree();
  expected["mask_info"] = FilledMaskTree();
  EXPECT_EQ(tztest::TreeJson(ConvertAdFeedVideoPoster(video)), expected);
}

TEST_F(AdFeedPosterTest, FilledFocusPosterYieldsItsWholeTreeWithoutProhibitRemove) {
  pb::AdFocusPoster focus;
  focus.set_focus_type(pb::AD_FOCUS_TYPE_VIDEO);
  focus.set_insert_index(3);
  *focus.mutable_image_poster()->mutable_poster() = FilledImagePoster().poster();
  // The focus poster's image_poster holds just a poster and this name, unlike the image poster of
  // a video entry. That is why only the inner poster is copied from FilledImagePoster and only its
  // "poster" branch is expected below.
  focus.mutable_image_poster()->set_dsp_name("dsp");
  focus.mutable_video_info()->set_vid("v-7");
  focus.mutable_video_property()->set_muted_play(true);
  pb::AdFocusVideoStyleInfo* style = focus.mutable_style_info();
  style->set_video_ui_type(pb::AD_VIDEO_UI_TYPE_GP);
  style->set_play_duration(15000);
  style->set_ad_tip_text("Ad");
  style->set_wifi_pre_loaded_tips("Preloaded on Wi-Fi");
  style->set_wifi_pre_loaded_tips_show_duration(3000);
  *style->mutable_finish_mask_info() = FilledMask();
  focus.set_open_type(pb::AD_FOCUS_OPEN_TYPE_DO_ACTION);
  focus.set_button_show_type(true);
  *focus.mutable_action_button() = FilledButton("focus");
  focus.mutable_share_item()->set_share_url("https://share.example/f");
  // Set to true although the expected tree has no such key. Since whole trees are compared, a
  // converter that wrote the field would add a key and fail the test.
  focus.set_prohibit_remove(true);

  json expected = json::parse(R"({
    "focus_type": 2, "insert_index": 3,
    "image_poster": {"dsp_name": "dsp"},
    "video_info": {"vid": "v-7", "file_size": 0},
    "video_property": {"is_auto_player": false, "is_auto_play_next": false,
                       "is_show_mute_btn": false, "muted_play": true, "sound_rate": 0},
    "style_info": {"video_ui_type": 2, "play_duration": 15000, "ad_tip_text": "Ad",
                   "wifi_pre_loaded_tips": "Preloaded on Wi-Fi",
                   "wifi_pre_loaded_tips_show_duration": 3000},
    "open_type": 2, "button_show_type": true,
    "share_item": {"share_enable": false, "data_source": 0,
                   "share_url": "https://share.example/f", "share_title": "",
                   "share_subtitle": "", "share_img_url": "", "share_page": ""}
  })");
  expected["image_poster"]["poster"] = FilledImagePosterTree()["poster"];
  expected["style_info"]["finish_mask_info"] = FilledMaskTree();
  expected["action_button"] = FilledButtonTree("focus");
  EXPECT_EQ(tztest::TreeJson(ConvertAdFocusPoster(focus)), expected);
}

// Message order and position order disagree here: the positions are 4, 1 and 0 in the order the
// labels are added. Sorting the labels by position would give third, second, first, so a test can
// tell the two orders apart.
pb::AdPoster PosterWithThreeLabels() {
  pb::AdPoster poster;
  const char* texts[] = {"first", "second", "third"};
  const pb::AdMarkLabelPosition positions[] = {pb::AD_MARK_LABEL_POSITION_RIGHT_BOTTOM,
                                               pb::AD_MARK_LABEL_POSITION_LEFT_TOP,
                                               pb::AD_MARK_LABEL_POSITION_UNKNOWN};
  // The bound has to match the length of both arrays above, which are read in parallel.
  for (int i = 0; i < 3; ++i) {
    pb::AdMarkLabel* label = poster.add_mark_label_list();
    label->set_prime_text(texts[i]);
    label->set_position(positions[i]);
  }
  return poster;
}

// Only the text and the position vary, as those are the two fields PosterWithThreeLabels sets; the
// other three are expected at their defaults.
json LabelTree(const char* text, int position) {
  return {{"mark_label_type", 0},
          {"position", position},
          {"prime_text", text},
          {"mark_image_url", ""},
          {"bg_color", ""}};
}

TEST_F(AdFeedPosterTest, MarkLabelsKeepTheirMessageOrderNotTheirCorners) {
  const json tree = tztest::TreeJson(ConvertAdPoster(PosterWithThreeLabels()));
  EXPECT_EQ(tree["mark_label_list"],
            json::array({LabelTree("first", 4), LabelTree("second", 1), LabelTree("third", 0)}));
}

TEST_F(AdFeedPosterTest, AMarkLabelWhoseNodeIsNotMadeIsLeftOutAndTheOthersAreKept) {
  // Creations: the poster, the array, then the labels.
  tzplatform::testing::FailNodeCreations(3, 1);
  // Three creations succeed before the failure: poster 0, array 1 and label "first" 2. Number 3 is
  // "second", which fails, and "third" is made normally afterwards. The array closes up to two
  // elements; it holds no null in the gap.
  const json tree = tztest::TreeJson(ConvertAdPoster(PosterWithThreeLabels()));
  EXPECT_EQ(tree["mark_label_list"], json::array({LabelTree("first", 4), LabelTree("third", 0)}));
}

// The n-th node creation of a default image poster fails: the one key
// written from that node is missing and everything else is as usual.
struct LeftOutRow {
  // Counted from 0, so it is also the number of creations that succeed before the failing one.
  // Creation 0 is the root object, which has no key in a parent, and so the rows start at 1.
  unsigned failingCreation;
  const char* missing;  // JSON pointer
};

TEST_F(AdFeedPosterTest, AChildWhoseNodeIsNotMadeLeavesItsKeyOut) {
  // The numbers follow the converter depth first: poster 1, its label list 2, then action_button 3
  // with its title 4, and so on. A child added to or moved in any of these converters shifts the
  // numbers of the rows after it.
  const LeftOutRow rows[] = {
      {1, "/poster"},
      {2, "/poster/mark_label_list"},
      {3, "/action_button"},
      {4, "/action_button/action_title"},
      {5, "/ad_remarkting_item"},
      {6, "/ad_remarkting_item/action_button"},
      {7, "/ad_remarkting_item/action_button/action_title"},
      {8, "/shareItem"},
      {9, "/image_style_info"},
  };
  for (const LeftOutRow& row : rows) {
    SCOPED_TRACE(row.missing);
    // Just one creation fails. When it is a parent such as action_button, its title is not
    // expected either, because the whole branch goes with the parent's key.
    tzplatform::testing::FailNodeCreations(row.failingCreation, 1);
    const json tree = tztest::TreeJson(ConvertAdFeedImagePoster(pb::AdFeedImagePoster()));
    // Cleared before the comparison and the next row, so that a failure not yet used up cannot hit
    // a later conversion.
    tzplatform::testing::ClearNodeCreationFailures();
    // A copy, because the erase below would otherwise have to change the shared default tree.
    json expected = DefaultImagePosterTree();
    const json::json_pointer missing(row.missing);
    // Splits the pointer into the containing object and the key to drop. "/poster/mark_label_list"
    // gives "/poster" and "mark_label_list"; "/poster" gives the empty pointer, which is the root,
    // and "poster".
    expected[missing.parent_pointer()].erase(missing.back());
    EXPECT_EQ(tree, expected);
  }
}

}  // namespace
