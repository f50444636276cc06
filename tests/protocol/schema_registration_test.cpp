// The schema files are registered with the protobuf runtime when the library
// is loaded: every file under its path relative to the schema root, with its
// package, imports, options and declarations.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::FileDescriptor;

// Compares the descriptors in protobuf's generated pool with tables written by hand. FileTable
// feeds both the tests run per file and the totals over all files; Find looks a file up, and
// CountFile and CountMethods reduce it to the numbers that are compared. Further tests look up
// services, methods and messages by full name, and check that retired fields stay reserved. The
// tests only read the pool and share no changing state, so their order does not matter.
const char kPackage[] = "com.velmora.tavlio.protocol.pb";

// Rows are filled by position, so the order of these members is part of the table's format. The
// ad_rpc.proto row ending in 3, 2, 0, 0, 1, 1 means three messages, two map entries, no enums or
// enum values, and one service with one method.
struct FileRow {
  const char* name;
  const char* package;
  // Direct imports in the order the schema file lists them. The order counts, because the whole
  // vector is compared: resource.proto has entity.proto before any.proto, while ad_Feed.proto
  // starts with any.proto.
  std::vector<std::string> imports;
  int messages;  // nested included, map entries excluded
  int mapEntries;
  int enums;  // nested included
  int enumValues;
  int services;
  int methods;
};

// The file's name in gtest's messages, instead of the bytes of its pointers.
void PrintTo(const FileRow& row, std::ostream* os) { *os << row.name; }

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid. A change to a row's counts usually needs the matching sum in SchemaTotals changed
// too, and a new row also changes the expected table size there.
const std::vector<FileRow>& FileTable() {
  static const std::vector<FileRow> rows = {
      {"ad_base.proto", kPackage, {"google/protobuf/any.proto"}, 32, 6, 12, 63, 0, 0},
      {"ad_Feed.proto",
       kPackage,
       {"google/protobuf/any.proto", "ad_base.proto"},
       15,
       3,
       7,
       30,
       0,
       0},
      {"ad_rpc.proto", kPackage, {"ad_base.proto", "ad_Feed.proto"}, 3, 2, 0, 0, 1, 1},
      {"common_ui.proto", kPackage, {"operation.proto", "entity.proto"}, 8, 0, 1, 4, 0, 0},
      {"community_entity.proto",
       kPackage,
       {"operation.proto", "entity.proto", "share.proto", "common_ui.proto"},
       14,
       3,
       1,
       4,
       0,
       0},
      {"pemu_movement_card.proto",
       kPackage,
       {"google/protobuf/any.proto", "resource.proto", "entity.proto", "common_ui.proto",
        "operation.proto"},
       10,
       0,
       4,
       13,
       0,
       0},
      {"entity.proto", kPackage, {"google/protobuf/any.proto"}, 38, 3, 13, 50, 0, 0},
      {"follow.proto", kPackage, {}, 2, 0, 2, 7, 0, 0},
      {"hi_pb.proto", "com.velmora.kiv_rpc", {"test.proto"}, 2, 0, 0, 0, 1, 2},
      {"howto.proto", kPackage, {"common_ui.proto"}, 1, 0, 0, 0, 0, 0},
      {"operation.proto",
       kPackage,
       {"google/protobuf/any.proto", "entity.proto"},
       14,
       3,
       2,
       22,
       0,
       0},
      {"operation_page.proto", kPackage, {"entity.proto"}, 3, 0, 1, 4, 0, 0},
      {"page_list.proto",
       kPackage,
       {"google/protobuf/any.proto", "operation.proto", "entity.proto", "common_ui.proto"},
       9,
       8,
       47,
       204,
       0,
       0},
      {"player_base.proto",
       kPackage,
       {"share.proto", "entity.proto", "operation.proto"},
       25,
       0,
       3,
       10,
       0,
       0},
      {"praise.proto", kPackage, {}, 3, 0, 2, 6, 0, 0},
      {"resource.proto",
       kPackage,
       {"entity.proto", "google/protobuf/any.proto"},
       22,
       5,
       10,
       41,
       0,
       0},
      {"service/clip_share_recognize_rpc.proto", kPackage, {"operation.proto"}, 2, 0, 0, 0, 1, 1},
      {"service/follow_rpc.proto", kPackage, {"follow.proto"}, 6, 4, 0, 0, 1, 3},
      {"service/login_rpc.proto", kPackage, {}, 2, 0, 0, 0, 1, 1},
      {"service/nav_operate_rpc.proto", kPackage, {"entity.proto"}, 2, 1, 0, 0, 1, 1},
      {"service/page_rpc.proto",
       kPackage,
       {"page_list.proto", "operation.proto", "entity.proto", "common_ui.proto"},
       16,
       8,
       2,
       18,
       1,
       4},
      {"service/praise_rpc.proto", kPackage, {"praise.proto"}, 6, 2, 0, 0, 2, 3},
      {"service/style_rpc.proto", kPackage, {"style.proto"}, 2, 2, 0, 0, 1, 1},
      {"service/user_profile_rpc.proto", kPackage, {"community_entity.proto"}, 2, 2, 0, 0, 1, 1},
      {"service/video_detail_rpc.proto",
       kPackage,
       {"page_list.proto", "entity.proto", "operation.proto", "player_base.proto", "ad_base.proto"},
       27,
       7,
       7,
       25,
       1,
       2},
      {"share.proto", kPackage, {"entity.proto"}, 4, 0, 2, 7, 0, 0},
      {"style.proto", kPackage, {"page_list.proto"}, 4, 3, 0, 0, 0, 0},
      {"test.proto", "proto.test", {}, 2, 0, 0, 0, 0, 0},
      {"video_board.proto",
       kPackage,
       {"entity.proto", "common_ui.proto", "operation.proto", "resource.proto", "player_base.proto",
        "follow.proto"},
       11,
       0,
       10,
       48,
       0,
       0},
  };
  return rows;
}

// Tallies for one file, or for the whole table in SchemaTotals. The zero defaults matter because
// the counting code only ever adds. FileRow has no column for `fields`, so that number is checked
// only as a total.
struct Counts {
  int messages = 0;
  int mapEntries = 0;
  int fields = 0;
  int enums = 0;
  int enumValues = 0;
};

// Adds one message and everything nested in it to `counts`, calling itself for each nested type. A
// message with one map field and one plain nested message gives two messages and one map entry.
void CountMessage(const Descriptor* message, Counts* counts) {
  // A map field makes protobuf generate a nested entry type that shows up among the ordinary
  // nested types. Without this test each map would count as one more message with two more fields.
  if (message->options().map_entry()) {
    ++counts->mapEntries;
    return;  // key and value are the compiler's, not the schema's fields
  }
  ++counts->messages;
  // A map field itself still counts here as one field of the message that declares it, and fields
  // inside a oneof are included as well.
  counts->fields += message->field_count();
  for (int i = 0; i < message->enum_type_count(); ++i) {
    ++counts->enums;
    counts->enumValues += message->enum_type(i)->value_count();
  }
  for (int i = 0; i < message->nested_type_count(); ++i) {
    CountMessage(message->nested_type(i), counts);
  }
}

Counts CountFile(const FileDescriptor* file) {
  Counts counts;
  for (int i = 0; i < file->message_type_count(); ++i) CountMessage(file->message_type(i), &counts);
  // Only enums declared at the top level of the file are listed here; those inside messages were
  // added by CountMessage, so none is counted twice.
  for (int i = 0; i < file->enum_type_count(); ++i) {
    ++counts.enums;
    counts.enumValues += file->enum_type(i)->value_count();
  }
  return counts;
}

int CountMethods(const FileDescriptor* file) {
  int methods = 0;
  for (int i = 0; i < file->service_count(); ++i) methods += file->service(i)->method_count();
  return methods;
}

// The name must match the registered path exactly, folder included. The result is null for an
// unknown name; otherwise the pool owns the descriptor and callers must not delete it.
const FileDescriptor* Find(const std::string& name) {
  return DescriptorPool::generated_pool()->FindFileByName(name);
}

class SchemaFileTest : public ::testing::TestWithParam<FileRow> {};

TEST_P(SchemaFileTest, IsRegisteredWithItsDeclarations) {
  const FileRow& row = GetParam();
  const FileDescriptor* file = Find(row.name);
  // Fatal on purpose: everything after this dereferences `file`.
  ASSERT_NE(file, nullptr) << row.name << " is not registered";
  EXPECT_EQ(file->syntax(), FileDescriptor::SYNTAX_PROTO3);
  EXPECT_EQ(file->package(), row.package);

  std::vector<std::string> imports;
  // dependency() lists only what the file itself imports, not what those imports bring in, so a
  // row must not name indirect imports.
  for (int i = 0; i < file->dependency_count(); ++i) imports.push_back(file->dependency(i)->name());
  EXPECT_EQ(imports, row.imports);

  const Counts counts = CountFile(file);
  EXPECT_EQ(counts.messages, row.messages);
  EXPECT_EQ(counts.mapEntries, row.mapEntries);
  EXPECT_EQ(counts.enums, row.enums);
  EXPECT_EQ(counts.enumValues, row.enumValues);
  EXPECT_EQ(file->service_count(), row.services);
  EXPECT_EQ(CountMethods(file), row.methods);
}

// Compares the complete set of options and not just the expected ones, so an additional option
// fails the test just as a missing one does.
TEST_P(SchemaFileTest, CarriesOnlyItsFileOptions) {
  const FileRow& row = GetParam();
  const FileDescriptor* file = Find(row.name);
  ASSERT_NE(file, nullptr);
  google::protobuf::FileDescriptorProto proto;
  file->CopyTo(&proto);
  google::protobuf::FileOptions expected;
  // The conversion to std::string makes this a comparison of text; two char pointers would be
  // compared by address. Files of other packages, such as hi_pb.proto and test.proto, keep
  // `expected` empty and so must carry no options at all.
  if (std::string(row.package) == kPackage) {
    expected.set_java_multiple_files(true);
    expected.set_objc_class_prefix("KELPB");
  }
  // Messages have no operator==, so their serialized bytes are compared; the readable form is
  // printed only on failure.
  EXPECT_EQ(proto.options().SerializeAsString(), expected.SerializeAsString())
      << proto.options().DebugString();
}

// Turns a path into a legal gtest name: "service/page_rpc.proto" becomes "service_page_rpc_proto".
// Names must also be unique within the suite, so two paths that differ only in punctuation would
// clash.
std::string RowName(const ::testing::TestParamInfo<FileRow>& info) {
  std::string name = info.param.name;
  for (char& c : name) {
    // isalnum is undefined for negative values other than EOF, which a plain char can hold, hence
    // the cast.
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(AllFiles, SchemaFileTest, ::testing::ValuesIn(FileTable()), RowName);

// Sums what the descriptors contain, not what the rows claim, so these totals check the schema
// independently of the per-file numbers.
TEST(SchemaTotals, MatchTheWholeProtocol) {
  Counts total;
  int services = 0, methods = 0;
  for (const FileRow& row : FileTable()) {
    const FileDescriptor* file = Find(row.name);
    ASSERT_NE(file, nullptr) << row.name;
    const Counts c = CountFile(file);
    total.messages += c.messages;
    total.mapEntries += c.mapEntries;
    total.fields += c.fields;
    total.enums += c.enums;
    total.enumValues += c.enumValues;
    services += file->service_count();
    methods += CountMethods(file);
  }
  // Guards the table itself: a row dropped by mistake would otherwise just mean one file fewer
  // tested.
  EXPECT_EQ(FileTable().size(), 29u);
  EXPECT_EQ(total.messages, 287);
  EXPECT_EQ(total.mapEntries, 62);
  EXPECT_EQ(total.fields, 1021);
  EXPECT_EQ(total.enums, 126);
  EXPECT_EQ(total.enumValues, 556);
  EXPECT_EQ(services, 12);
  EXPECT_EQ(methods, 20);
}

TEST(SchemaNames, ServiceFilesRegisterUnderTheirFolder) {
  EXPECT_NE(Find("service/page_rpc.proto"), nullptr);
  // Neither the bare file name nor a path with a leading folder above the schema root may resolve,
  // since imports and lookups use the exact registered name.
  EXPECT_EQ(Find("page_rpc.proto"), nullptr);
  EXPECT_EQ(Find("protocol/entity.proto"), nullptr);
}

// Follows links from a service to its method and on to the request and response types. RpcHello is
// the case that crosses packages: the service is in com.velmora.kiv_rpc, while Sum2 takes and
// returns messages of proto.test.
TEST(SchemaNames, FullNamesResolveAcrossPackages) {
  const DescriptorPool* pool = DescriptorPool::generated_pool();
  const auto* page = pool->FindServiceByName("com.velmora.tavlio.protocol.pb.PageService");
  ASSERT_NE(page, nullptr);
  const auto* getPage = page->FindMethodByName("getPage");
  ASSERT_NE(getPage, nullptr);
  EXPECT_EQ(getPage->input_type()->full_name(), "com.velmora.tavlio.protocol.pb.PageRequest");
  EXPECT_EQ(getPage->output_type()->full_name(), "com.velmora.tavlio.protocol.pb.PageResponse");
  EXPECT_EQ(page->file()->name(), "service/page_rpc.proto");

  EXPECT_NE(pool->FindMessageTypeByName("proto.test.TestRequest"), nullptr);
  const auto* hello = pool->FindServiceByName("com.velmora.kiv_rpc.RpcHello");
  ASSERT_NE(hello, nullptr);
  const auto* sum2 = hello->FindMethodByName("Sum2");
  ASSERT_NE(sum2, nullptr);
  EXPECT_EQ(sum2->input_type()->full_name(), "proto.test.TestRequest");
  EXPECT_EQ(sum2->output_type()->full_name(), "proto.test.TestResponse");
  EXPECT_NE(pool->FindServiceByName("com.velmora.tavlio.protocol.pb.adService"), nullptr);
}

// A retired field: `message` is its message's name without the package, and `number` and `name`
// are what the field used and must not be used again.
struct ReservedRow {
  const char* message;
  int number;
  const char* name;
};

// The row in gtest's messages, instead of the bytes of its pointers.
void PrintTo(const ReservedRow& row, std::ostream* os) {
  *os << row.message << " " << row.number << " " << row.name;
}

class ReservedTest : public ::testing::TestWithParam<ReservedRow> {};

TEST_P(ReservedTest, NumberAndNameAreReserved) {
  const ReservedRow& row = GetParam();
  // The package is put in front to form the full name the pool expects: "Block" is looked up as
  // "com.velmora.tavlio.protocol.pb.Block".
  const Descriptor* message = DescriptorPool::generated_pool()->FindMessageTypeByName(
      std::string(kPackage) + "." + row.message);
  ASSERT_NE(message, nullptr) << row.message;
  // Protobuf keeps reserved numbers and reserved names in separate lists, so each needs its own
  // check. Reusing the number would make old data decode as the wrong field; reusing the name
  // would confuse JSON and text formats.
  EXPECT_TRUE(message->IsReservedNumber(row.number));
  EXPECT_TRUE(message->IsReservedName(row.name));
  // The last two checks look from the other side: no live field may hold the retired number or
  // name.
  EXPECT_EQ(message->FindFieldByNumber(row.number), nullptr);
  EXPECT_EQ(message->FindFieldByName(row.name), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Schema, ReservedTest,
                         ::testing::Values(ReservedRow{"OptionalItemText", 3, "type"},
                                           ReservedRow{"OptionalItemText", 4, "data_key"},
                                           ReservedRow{"OptionalItemList", 3, "current_data_key"},
                                           ReservedRow{"Module", 4, "extra_data"},
                                           ReservedRow{"Section", 6, "extra_data"},
                                           ReservedRow{"BlockList", 3, "extra_data"},
                                           ReservedRow{"Block", 8, "report_id"},
                                           ReservedRow{"VideoItemBaseInfo", 13,
                                                       "video_support_interact"},
                                           ReservedRow{"VideoSequentPlayInfo", 2, "action"},
                                           ReservedRow{"CPUserPageRequest", 1, "account_id"}),
                         [](const ::testing::TestParamInfo<ReservedRow>& info) {
                           // The message alone would not be unique, as OptionalItemText has two
                           // rows, nor would the field name, as extra_data occurs in three.
                           // Together the parts give names such as "Block_8_report_id".
                           return std::string(info.param.message) + "_" +
                                  std::to_string(info.param.number) + "_" + info.param.name;
                         });

}  // namespace
