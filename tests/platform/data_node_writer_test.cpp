// The writer extension of the nodes: every node answers for it, its writes
// make the same entries as the ITZData setters (both key spellings, a key
// written twice, insertion order, nulls), and it takes over the references
// it is given, also when the write fails.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/data/data_writer.h"
#include "platform/data/testing/data_controls.h"
#include "tests/platform/tree_helpers.h"

namespace {

using tzplatform::testing::LiveNodeCount;
using tzplatform::testing::LiveStringCount;
using tztest::Count;
using tztest::Json;
using tztest::NewArray;
using tztest::NewObject;
using tztest::StringAt;
using UtilTZ::Data::IID_ITZDataWriter;
using UtilTZ::Data::IStringAdapter;
using UtilTZ::Data::ITZData;
using UtilTZ::Data::ITZDataVisitor;
using UtilTZ::Data::ITZDataWriter;
using UtilTZ::Data::TZDataPtr;
using UtilTZ::Data::TZStringAdapterProxy;

// The node's writer, borrowed (the node's own pointer, as promised).
ITZDataWriter* WriterOf(const TZDataPtr& node) {
  void* found = nullptr;
  EXPECT_EQ(node->QueryInterface(IID_ITZDataWriter, &found), S_OK);
  auto* writer = static_cast<ITZDataWriter*>(found);
  EXPECT_EQ(static_cast<ITZData*>(writer), static_cast<ITZData*>(node));
  if (writer != nullptr) writer->Release();
  return writer;
}

// A new string value whose one reference the caller hands on.
IStringAdapter* NewText(const char* utf8) { return TZStringAdapterProxy::New(utf8).Detach(); }

// The handle's reference, for the caller to hand on.
ITZDataVisitor* NewNode(TZDataPtr made) {
  ITZDataVisitor* taken = made.Visitor();
  made.Visitor() = nullptr;
  return taken;
}

TEST(DataNodeWriterTest, EveryKindOfNodeIsItsOwnWriter) {
  for (const TZDataPtr& node : {NewObject(), NewArray()}) {
    ASSERT_NE(WriterOf(node), nullptr);
  }
}

// One way to fill a node: through the setters or through the writer.
struct Fill {
  const char* name;
  std::function<void(const TZDataPtr&)> run;
};

TEST(DataNodeWriterTest, WritesTheSameTreeAsTheSetters) {
  const Fill setters{"setters", [](const TZDataPtr& n) {
                       n->SetInt32(L"int", 1);
                       n->SetString(L"text", TZStringAdapterProxy("v\xC3\xA9").GetStringAdapter());
                       n->SetInt64("big", INT64_C(1) << 40);
                       n->SetBool(L"flag", true);
                       n->SetFloat(L"ratio", 0.5f);
                       n->SetChild(L"child", NewObject().Visitor());
                       n->SetChild(L"none", nullptr);
                       n->SetString(L"blank", nullptr);
                       n->SetInt32(L"int", 2);  // replaced in place
                     }};
  const Fill writer{"writer", [](const TZDataPtr& n) {
                      ITZDataWriter* w = WriterOf(n);
                      w->PutInt32("int", 3, 1);
                      w->PutString("text", 4, NewText("v\xC3\xA9"));
                      w->PutInt64("big", 3, INT64_C(1) << 40);
                      w->PutBool("flag", 4, true);
                      w->PutFloat("ratio", 5, 0.5f);
                      w->PutChild("child", 5, NewNode(NewObject()));
                      w->PutChild("none", 4, nullptr);
                      w->PutString("blank", 5, nullptr);
                      w->PutInt32("int", 3, 2);
                    }};
  std::vector<std::string> trees;
  for (const Fill& fill : {setters, writer}) {
    SCOPED_TRACE(fill.name);
    const TZDataPtr node = NewObject();
    fill.run(node);
    trees.push_back(Json(node));
    int value = 0;
    node->GetInt32("int", &value);
    EXPECT_EQ(value, 2);
    EXPECT_EQ(Count(node), 8u);
  }
  EXPECT_EQ(trees[0], trees[1]);
}

TEST(DataNodeWriterTest, AKeyWrittenEitherWayNamesOneEntry) {
  const TZDataPtr node = NewObject();
  node->SetInt32(L"shared", 1);
  WriterOf(node)->PutInt32("shared", 6, 2);
  node->SetInt32("later", 3);
  WriterOf(node)->PutInt32("later", 5, 4);
  EXPECT_EQ(Json(node), "{\"shared\":2,\"later\":4}");
}

TEST(DataNodeWriterTest, ManyEntriesKeepTheirOrderAndStayFindable) {
  const TZDataPtr node = NewObject();
  ITZDataWriter* writer = WriterOf(node);
  for (int i = 0; i < 40; ++i) {
    const std::string key = "key" + std::to_string(i);
    writer->PutInt32(key.data(), static_cast<unsigned>(key.size()), i);
  }
  for (int i = 0; i < 40; i += 3) {
    const std::string key = "key" + std::to_string(i);
    writer->PutInt32(key.data(), static_cast<unsigned>(key.size()), -i);
  }
  ASSERT_EQ(Count(node), 40u);
  for (int i = 0; i < 40; ++i) {
    int value = 12345;
    node->GetInt32(("key" + std::to_string(i)).c_str(), &value);
    EXPECT_EQ(value, i % 3 == 0 ? -i : i) << i;
  }
}

TEST(DataNodeWriterTest, AppendedStringsAreFoundAndRewrittenLikeAnyEntry) {
  // Past a dozen entries the node looks keys up in its index: appended
  // entries must go into it, whether the appends made the node that big or
  // found the index there already, so that a later write of one of their
  // keys replaces the entry.
  struct Case {
    int put;       // entries written first through PutString
    int appended;  // then through AppendString
  };
  for (const Case c :
       {Case{0, 3}, Case{0, 12}, Case{0, 13}, Case{0, 40}, Case{13, 5}, Case{20, 20}}) {
    SCOPED_TRACE(testing::Message() << c.put << " put, " << c.appended << " appended");
    const TZDataPtr node = NewObject();
    ITZDataWriter* writer = WriterOf(node);
    const int entries = c.put + c.appended;
    for (int i = 0; i < entries; ++i) {
      const std::string key = "key" + std::to_string(i);
      const unsigned size = static_cast<unsigned>(key.size());
      IStringAdapter* const text = NewText(std::to_string(i).c_str());
      EXPECT_EQ(i < c.put ? writer->PutString(key.data(), size, text)
                          : writer->AppendString(key.data(), size, text),
                S_OK);
    }
    // The last two entries are appended ones in every case.
    const std::string last = "key" + std::to_string(entries - 1);
    const std::string beforeLast = "key" + std::to_string(entries - 2);
    writer->PutString(last.data(), static_cast<unsigned>(last.size()), NewText("put"));
    node->SetString(beforeLast.c_str(), TZStringAdapterProxy("set").GetStringAdapter());
    ASSERT_EQ(Count(node), static_cast<unsigned>(entries));
    for (int i = 0; i < entries; ++i) {
      const std::wstring expected = i == entries - 1   ? L"put"
                                    : i == entries - 2 ? L"set"
                                                       : std::to_wstring(i);
      EXPECT_EQ(StringAt(node, ("key" + std::to_string(i)).c_str()), expected) << i;
    }
  }
}

TEST(DataNodeWriterTest, AppendedStringsMakeTheSameTreeAsPutStrings) {
  std::vector<std::string> trees;
  for (const bool append : {false, true}) {
    const TZDataPtr node = NewObject();
    ITZDataWriter* writer = WriterOf(node);
    for (int i = 0; i < 20; ++i) {
      const std::string key = "k" + std::to_string(i * 7 % 20);
      IStringAdapter* const text = NewText(key.c_str());
      const unsigned size = static_cast<unsigned>(key.size());
      append ? writer->AppendString(key.data(), size, text)
             : writer->PutString(key.data(), size, text);
    }
    writer->PutString("blank", 5, nullptr);
    trees.push_back(Json(node));
  }
  EXPECT_EQ(trees[0], trees[1]);
}

TEST(DataNodeWriterTest, TheKeyIsExactlyTheBytesGiven) {
  const TZDataPtr node = NewObject();
  WriterOf(node)->PutInt32("abcdef", 3, 7);  // "abc"
  int value = 0;
  EXPECT_EQ(node->GetInt32(L"abc", &value), S_OK);
  EXPECT_EQ(value, 7);
  EXPECT_EQ(node->GetType("abcdef"), UtilTZ::Data::TZValueType::None);
}

TEST(DataNodeWriterTest, ArraysAppendElementsAndNulls) {
  const TZDataPtr array = NewArray();
  ITZDataWriter* writer = WriterOf(array);
  TZDataPtr first = NewObject();
  first->SetInt32("n", 1);
  EXPECT_EQ(writer->AppendElement(NewNode(first)), S_OK);
  EXPECT_EQ(writer->AppendElement(nullptr), S_OK);
  EXPECT_EQ(Json(array), "[{\"n\":1},null]");
}

TEST(DataNodeWriterTest, ReferencesAreTakenOverAlsoWhenTheWriteFails) {
  const std::size_t strings = LiveStringCount();
  const std::size_t nodes = LiveNodeCount();
  {
    const TZDataPtr object = NewObject();
    const TZDataPtr array = NewArray();
    // Keyed writes into an array, an element into an object, a node into
    // itself: refused, and what was handed over is released.
    EXPECT_EQ(WriterOf(array)->PutString("k", 1, NewText("dropped")), E_NOTIMPL);
    EXPECT_EQ(WriterOf(array)->PutChild("k", 1, NewNode(NewObject())), E_NOTIMPL);
    EXPECT_EQ(WriterOf(array)->AppendString("k", 1, NewText("dropped")), E_NOTIMPL);
    EXPECT_EQ(WriterOf(object)->AppendElement(NewNode(NewObject())), E_NOTIMPL);
    object.Visitor()->AddRef();
    EXPECT_EQ(WriterOf(object)->PutChild("self", 4, object.Visitor()), E_INVALIDARG);
    array.Visitor()->AddRef();
    EXPECT_EQ(WriterOf(array)->AppendElement(array.Visitor()), E_INVALIDARG);
    EXPECT_EQ(Count(object), 0u);
    EXPECT_EQ(Count(array), 0u);
    // A value that replaces another releases the one it replaced.
    WriterOf(object)->PutString("k", 1, NewText("first"));
    WriterOf(object)->PutString("k", 1, NewText("second"));
    EXPECT_EQ(LiveStringCount(), strings + 1);
    WriterOf(object)->AppendString("other", 5, NewText("held"));
    EXPECT_EQ(LiveStringCount(), strings + 2);
  }
  EXPECT_EQ(LiveStringCount(), strings);
  EXPECT_EQ(LiveNodeCount(), nodes);
}

}  // namespace
