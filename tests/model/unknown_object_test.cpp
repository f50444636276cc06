// Reference counting and QueryInterface of the two IUnknown objects of the
// model: the page request task and the page model itself.
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "Model/PBMeesageTZRequestTask.h"
#include "tests/model/model_test_support.h"

namespace tzmodeltest {
namespace {

using PageTask = UtilTZ::Network::PBMeesageTZRequestTask<pb::PageRequest>;

// One object under test: its IUnknown, the pointer QueryInterface must hand
// out, the id it implements, the other id of the pair, and how to see that
// it is gone.
struct Subject {
  IUnknown* object = nullptr;
  void* ownInterface = nullptr;
  IID ownId{};
  IID otherId{};
  std::function<bool()> destroyed;
  // Keeps whatever `destroyed` looks at.
  std::shared_ptr<void> witness;
};

Subject MakeTask() {
  auto message = std::make_shared<pb::PageRequest>();
  auto* task = new PageTask();
  task->SetRequest(message);
  Subject s;
  s.object = task;
  s.ownInterface = static_cast<UtilTZ::Network::ITZRequestTask*>(task);
  s.ownId = UtilTZ::Network::IID_ITZRequestTask;
  s.otherId = UtilTZ::Network::IID_ITZRequestCallback;
  // The task shares the message; once it is destroyed the test holds it alone.
  std::weak_ptr<pb::PageRequest> weak = message;
  s.witness = message;
  s.destroyed = [weak] { return weak.use_count() == 1; };
  return s;
}

Subject MakeModel() {
  auto record = std::make_shared<LifeRecord>();
  auto* model = new ProbeModel(record.get());
  Subject s;
  s.object = model;
  s.ownInterface = static_cast<UtilTZ::Network::ITZRequestCallback*>(model);
  s.ownId = UtilTZ::Network::IID_ITZRequestCallback;
  s.otherId = UtilTZ::Network::IID_ITZRequestTask;
  s.witness = record;
  s.destroyed = [record] { return record->destroyed.load(); };
  return s;
}

struct SubjectCase {
  const char* name;
  Subject (*make)();
};

void PrintTo(const SubjectCase& c, std::ostream* os) { *os << c.name; }

class UnknownObjectTest : public ::testing::TestWithParam<SubjectCase> {};

TEST_P(UnknownObjectTest, CountStartsAtOneAndTheLastReleaseDestroys) {
  Subject s = GetParam().make();
  EXPECT_EQ(s.object->AddRef(), 2u);
  EXPECT_EQ(s.object->Release(), 1u);
  EXPECT_FALSE(s.destroyed());
  EXPECT_EQ(s.object->Release(), 0u);
  EXPECT_TRUE(s.destroyed());
}

TEST_P(UnknownObjectTest, QueryInterfaceAnswersIUnknownAndItsOwnInterfaceOnly) {
  Subject s = GetParam().make();

  for (const IID& id : {IID_IUnknown, s.ownId}) {
    void* out = nullptr;
    EXPECT_EQ(s.object->QueryInterface(id, &out), S_OK);
    EXPECT_EQ(out, s.ownInterface);
  }
  // Two references were added: the count is now 3.
  EXPECT_EQ(s.object->Release(), 2u);
  EXPECT_EQ(s.object->Release(), 1u);

  int sentinel = 0;
  void* out = &sentinel;
  EXPECT_EQ(s.object->QueryInterface(s.otherId, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(s.object->QueryInterface(IID_IUnknown, nullptr), E_POINTER);

  // Neither failure touched the count.
  EXPECT_EQ(s.object->Release(), 0u);
  EXPECT_TRUE(s.destroyed());
}

INSTANTIATE_TEST_SUITE_P(BothObjects, UnknownObjectTest,
                         ::testing::Values(SubjectCase{"PageTask", &MakeTask},
                                           SubjectCase{"PageModel", &MakeModel}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tzmodeltest
