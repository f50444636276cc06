// The debug-build check of the model's main-thread calls: quiet on the main
// thread and while no main thread is attached; a stop on any other thread.
// With NDEBUG the check is compiled out, and only the quiet cases run.
#include <thread>

#include <gtest/gtest.h>

#include "tests/model/model_test_support.h"

namespace tzmodeltest {
namespace {

using UtilTZ::Async::MainThread;

class MainThreadCheckTest : public ModelTest {
 protected:
  ModelPtr model = NewModel();
};

// Every call the host makes on the main thread, off it.
void CallTheMainThreadOperations(PageServiceGetPageModel* model) {
  model->SetCallback(nullptr);
  model->GetCallback();
  model->SetPageId(L"p");
  model->HasTaskPending();
  model->IsRequesting();
  model->RemoveOfflineModule();
  int id = 0;
  model->Request(&id, TZDataPtr(), false, false);
}

TEST_F(MainThreadCheckTest, QuietOnTheMainThread) {
  CallTheMainThreadOperations(model);
  EXPECT_FALSE(model->IsRequesting());
}

TEST_F(MainThreadCheckTest, QuietWithoutAMainThread) {
  MainThread::Detach();
  std::thread other([this] { CallTheMainThreadOperations(model); });
  other.join();
  MainThread::Attach();
  EXPECT_FALSE(model->HasTaskPending());
}

#ifndef NDEBUG
struct OffThreadCall {
  const char* name;
  void (*call)(PageServiceGetPageModel* model);
};

const OffThreadCall kOffThreadCalls[] = {
    {"SetCallback", [](PageServiceGetPageModel* m) { m->SetCallback(nullptr); }},
    {"GetCallback", [](PageServiceGetPageModel* m) { m->GetCallback(); }},
    {"SetPageId", [](PageServiceGetPageModel* m) { m->SetPageId(L"p"); }},
    {"HasTaskPending", [](PageServiceGetPageModel* m) { m->HasTaskPending(); }},
    {"IsRequesting", [](PageServiceGetPageModel* m) { m->IsRequesting(); }},
    {"RemoveOfflineModule", [](PageServiceGetPageModel* m) { m->RemoveOfflineModule(); }},
    {"Request",
     [](PageServiceGetPageModel* m) {
       int id = 0;
       m->Request(&id, TZDataPtr(), false, false);
     }},
};

TEST_F(MainThreadCheckTest, StopsACallFromAnotherThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const OffThreadCall& c : kOffThreadCalls) {
    SCOPED_TRACE(c.name);
    PageServiceGetPageModel* const raw = model;
    EXPECT_DEATH(
        {
          std::thread other([raw, &c] { c.call(raw); });
          other.join();
        },
        "IsMainThread");
  }
}
#endif

}  // namespace
}  // namespace tzmodeltest
