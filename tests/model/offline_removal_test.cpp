// RemoveOfflineModule: which elements of a page's module array stay, in
// which order, and that a removal whose changes of the array fail leaves
// the array as it was (or, when even the undo fails, without an element
// that stays).
#include <algorithm>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Model/DataLockGuard.h"
#include "Model/OfflineModuleRemoval.h"
#include "tests/model/failing_array.h"
#include "tests/model/model_test_support.h"
#include "tests/support/tree_json.h"

namespace tzmodeltest {
namespace {

// An array described by one letter per element: 'f' an offline module, 'o'
// an online one, 's' a string, 'n' a null. Each element is told apart by
// its token: "f3", "o4" (the module's "mark"), "s5" (the string), "null".
TZDataPtr MakeArray(const std::string& pattern) {
  TZDataPtr array = UtilTZ::Data::TZArrayDataGenerator::New();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const std::string token = pattern[i] + std::to_string(i);
    unsigned count = 0;
    array->GetCount(&count);
    switch (pattern[i]) {
      case 'f':
      case 'o': {
        TZDataPtr module = StringObject({{"id", "id" + std::to_string(i)}, {"mark", token}});
        module->SetBool("IsModuleNeedOffLine", pattern[i] == 'f');
        array->AppendChild(module.Visitor());
        break;
      }
      case 's':
        array->SetStringAt(count,
                           UtilTZ::Data::TZStringAdapterProxy(token.c_str()).GetStringAdapter());
        break;
      default:
        array->AppendChild(nullptr);
        break;
    }
  }
  return array;
}

std::vector<std::string> Tokens(const TZDataPtr& array) {
  std::vector<std::string> tokens;
  for (const nlohmann::json& element : tztest::TreeJson(array)) {
    if (element.is_object()) {
      tokens.push_back(element.value("mark", "?"));
    } else if (element.is_string()) {
      tokens.push_back(element.get<std::string>());
    } else {
      tokens.push_back(element.dump());
    }
  }
  return tokens;
}

// The tokens of the elements that stay: all but the offline modules.
std::vector<std::string> Staying(const std::string& pattern) {
  std::vector<std::string> tokens;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == 'n')
      tokens.push_back("null");
    else if (pattern[i] != 'f')
      tokens.push_back(pattern[i] + std::to_string(i));
  }
  return tokens;
}

std::vector<TZDataPtr> Nodes(const TZDataPtr& array) {
  std::vector<TZDataPtr> nodes;
  unsigned count = 0;
  array->GetCount(&count);
  for (unsigned i = 0; i < count; ++i) {
    TZDataPtr node;
    array->GetChildAt(i, &node.Visitor());
    if (node) nodes.push_back(node);
  }
  return nodes;
}

struct RemovalCase {
  const char* name;
  std::string pattern;
};

void PrintTo(const RemovalCase& c, std::ostream* os) { *os << c.name; }

std::string CaseName(const ::testing::TestParamInfo<RemovalCase>& info) { return info.param.name; }

// Every one of them leaves exactly the elements that are not offline
// modules, in their order.
const RemovalCase kRemovalCases[] = {
    {"OfflineFirst", std::string(40, 'f') + std::string(40, 'o')},
    {"OfflineLast", std::string(40, 'o') + std::string(40, 'f')},
    {"Alternating", "fofofofofoof"},
    {"AllOffline", "ffff"},
    {"NoneOffline", "oooo"},
    {"Empty", ""},
    {"OneOffline", "f"},
    {"NonNodesBeforeTheFirstOffline", "snoffoof"},
    {"NonNodesAmongOfflineModules", "ffsfonfoof"},
};

class RemovalOrderTest : public ModelTest, public ::testing::WithParamInterface<RemovalCase> {
 protected:
  ModelPtr model = NewModel();
};

TEST_P(RemovalOrderTest, LeavesTheOthersInTheirOrder) {
  const std::string& pattern = GetParam().pattern;
  const TZDataPtr array = MakeArray(pattern);
  TZDataPtr page = NewObject();
  page->SetChild("modules", array.Visitor());
  Root()->SetChild("p", page.Visitor());
  std::vector<TZDataPtr> online;
  for (const TZDataPtr& node : Nodes(array)) {
    if (!BoolOf(node, "IsModuleNeedOffLine")) online.push_back(node);
  }

  model->SetPageId(L"p");
  model->RemoveOfflineModule();

  EXPECT_EQ(Tokens(StoredModules("p")), Staying(pattern));
  // The same nodes, not copies: a host that holds one still holds the stored module.
  EXPECT_EQ(Nodes(StoredModules("p")), online);
}

INSTANTIATE_TEST_SUITE_P(Patterns, RemovalOrderTest, ::testing::ValuesIn(kRemovalCases), CaseName);

class OfflineRemovalTest : public ModelTest {};

// The order that the model makes itself: an offline response, then an
// online one that replaces some of the offline modules in their places.
TEST_F(OfflineRemovalTest, AfterAnOfflineThenAnOnlineResponse) {
  ModelPtr model = NewModel();
  std::vector<std::string> offline, online, expected;
  for (int i = 0; i < 200; ++i) offline.push_back("m" + std::to_string(i));
  for (int i = 150; i < 400; ++i) online.push_back("m" + std::to_string(i));
  for (int i = 150; i < 400; ++i) expected.push_back("m" + std::to_string(i));
  for (const auto& [ids, needOffLine] : {std::pair{offline, true}, std::pair{online, false}}) {
    transport.Add(ResponseWithModules(ids));
    Send(model, PageParams("p"), needOffLine);
    Exchange();
  }
  model->SetPageId(L"p");
  model->RemoveOfflineModule();

  std::vector<std::string> ids;
  for (const StoredModule& m : StoredModuleList("p")) {
    EXPECT_FALSE(m.offline) << m.id;
    ids.push_back(m.id);
  }
  EXPECT_EQ(ids, expected);
}

// Which changes of the array fail, counted from the first that does.
enum class Failing {
  Once,        // the first; the undo then goes through
  Twice,       // the first and a later one, which may come in the undo
  FromThenOn,  // the first and every later one
};

// Each change of the array failing in turn, by an exception or by its
// result.
struct FailureCase {
  const char* name;
  std::string pattern;
  FailingArray::Failure failure;
  Failing failing;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

const FailureCase kFailureCases[] = {
    {"OfflineFirstThrowOnce", "ffffoooo", FailingArray::Failure::Throw, Failing::Once},
    {"OfflineFirstFailOnce", "ffffoooo", FailingArray::Failure::Result, Failing::Once},
    {"MixedThrowOnce", "ofoffoofof", FailingArray::Failure::Throw, Failing::Once},
    {"MixedFailOnce", "ofoffoofof", FailingArray::Failure::Result, Failing::Once},
    {"MixedThrowTwice", "ofoffoofof", FailingArray::Failure::Throw, Failing::Twice},
    {"MixedFailTwice", "ofoffoofof", FailingArray::Failure::Result, Failing::Twice},
    {"MixedThrowFromThenOn", "ofoffoofof", FailingArray::Failure::Throw, Failing::FromThenOn},
    {"MixedFailFromThenOn", "ofoffoofof", FailingArray::Failure::Result, Failing::FromThenOn},
    {"NonNodesThrowOnce", "ffoofsofo", FailingArray::Failure::Throw, Failing::Once},
    {"NonNodesFailTwice", "ffoofsofo", FailingArray::Failure::Result, Failing::Twice},
    {"NonNodesThrowFromThenOn", "fsfonfo", FailingArray::Failure::Throw, Failing::FromThenOn},
};

class RemovalFailureTest : public ModelTest, public ::testing::WithParamInterface<FailureCase> {
 protected:
  // One removal with the changes `fails` picks failing; false when none did.
  bool RunWith(const std::function<bool(unsigned)>& fails) {
    const FailureCase& c = GetParam();
    const TZDataPtr array = MakeArray(c.pattern);
    const std::vector<std::string> before = Tokens(array);
    FailingArray failing(array, c.failure, fails);
    const TZDataPtr handle(&failing);
    bool threw = false;
    {
      UtilTZ::Model::DataLockGuard lock(handle);
      try {
        UtilTZ::Model::RemoveOfflineModules(handle);
      } catch (const std::bad_alloc&) {
        threw = true;
      }
    }
    const std::vector<std::string> after = Tokens(array);
    if (!failing.Failed()) {
      EXPECT_FALSE(threw);
      EXPECT_EQ(after, Staying(c.pattern));
      return false;
    }
    // Only nodes, and the undo went through: as before, and the exception
    // (if the change threw) passed on. With an element that is not a node
    // after the first offline module, the failure may also come while what
    // was written is put back, or while the offline modules are removed in
    // their places: then only the check below holds.
    const bool nodesOnly = c.pattern.find_first_of("sn") == std::string::npos;
    if (nodesOnly && c.failing != Failing::Twice) {
      EXPECT_EQ(threw, c.failure == FailingArray::Failure::Throw);
    }
    if (nodesOnly && c.failing == Failing::Once) {
      EXPECT_EQ(after, before);
      return true;
    }
    // Every element that stays is there, in its order, and nothing new is.
    std::vector<std::string> staying;
    for (const std::string& token : after) {
      EXPECT_NE(std::find(before.begin(), before.end(), token), before.end()) << token;
      if (token[0] != 'f' && std::find(staying.begin(), staying.end(), token) == staying.end()) {
        staying.push_back(token);
      }
    }
    EXPECT_EQ(staying, Staying(c.pattern));
    return true;
  }
};

TEST_P(RemovalFailureTest, NothingThatStaysIsLost) {
  const Failing failing = GetParam().failing;
  // A second failure this many changes after the first, for Twice.
  const unsigned laters = failing == Failing::Twice ? 40 : 1;
  for (unsigned later = 1; later <= laters; ++later) {
    for (unsigned k = 0;; ++k) {
      ASSERT_LT(k, 1000u);
      SCOPED_TRACE("change " + std::to_string(k) + " failed, then " + std::to_string(later) +
                   " later");
      const bool failed = RunWith([&](unsigned change) {
        switch (failing) {
          case Failing::Once:
            return change == k;
          case Failing::Twice:
            return change == k || change == k + later;
          case Failing::FromThenOn:
            break;
        }
        return change >= k;
      });
      if (!failed) break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Changes, RemovalFailureTest, ::testing::ValuesIn(kFailureCases),
                         [](const ::testing::TestParamInfo<FailureCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tzmodeltest
