// RefCounted and ReplaceOut: the reference counting of the platform's own
// objects, on a small object of the test's own with a watched destroyer.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/atl/ref_counted.h"
#include "platform/atl/unknown.h"

namespace {

// {6B1A3E10-0C41-4F7E-9A55-2D8C31F0A001} and ...A002: two interface ids
// that the object answers besides IID_IUnknown; ...A003 it does not.
inline constexpr IID IID_IFirst = {
    0x6B1A3E10, 0x0C41, 0x4F7E, {0x9A, 0x55, 0x2D, 0x8C, 0x31, 0xF0, 0xA0, 0x01}};
inline constexpr IID IID_ISecond = {
    0x6B1A3E10, 0x0C41, 0x4F7E, {0x9A, 0x55, 0x2D, 0x8C, 0x31, 0xF0, 0xA0, 0x02}};
inline constexpr IID IID_IOther = {
    0x6B1A3E10, 0x0C41, 0x4F7E, {0x9A, 0x55, 0x2D, 0x8C, 0x31, 0xF0, 0xA0, 0x03}};

struct IThing : IUnknown {
  virtual int STDMETHODCALLTYPE Value() = 0;

 protected:
  ~IThing() = default;
};

class Thing;

// Counts the objects it ended, then deletes them.
struct CountingDestroyer {
  static std::atomic<int> ended;
  static void Destroy(Thing* thing);
};
std::atomic<int> CountingDestroyer::ended{0};

class Thing final
    : public ATL::RefCounted<Thing, IThing, CountingDestroyer, IID_IFirst, IID_ISecond> {
 public:
  explicit Thing(int value) : value_(value) {}
  int STDMETHODCALLTYPE Value() override { return value_; }

 private:
  friend CountingDestroyer;
  ~Thing() = default;

  int value_;
};

void CountingDestroyer::Destroy(Thing* thing) {
  ++ended;
  delete thing;
}

class RefCountedTest : public ::testing::Test {
 protected:
  void SetUp() override { CountingDestroyer::ended = 0; }
};

TEST_F(RefCountedTest, CountStartsAtOneAndTheLastReleaseEndsTheObject) {
  Thing* thing = new Thing(7);
  EXPECT_EQ(thing->AddRef(), 2u);
  EXPECT_EQ(thing->AddRef(), 3u);
  EXPECT_EQ(thing->Release(), 2u);
  EXPECT_EQ(thing->Release(), 1u);
  EXPECT_EQ(CountingDestroyer::ended, 0);
  EXPECT_EQ(thing->Release(), 0u);
  EXPECT_EQ(CountingDestroyer::ended, 1);
}

struct QueryCase {
  const char* name;
  const IID* iid;
  bool answered;
};

TEST_F(RefCountedTest, QueryInterfaceAnswersIUnknownAndEachGivenId) {
  const QueryCase cases[] = {
      {"IUnknown", &IID_IUnknown, true},
      {"first", &IID_IFirst, true},
      {"second", &IID_ISecond, true},
      {"other", &IID_IOther, false},
  };
  Thing* thing = new Thing(7);
  for (const QueryCase& c : cases) {
    SCOPED_TRACE(c.name);
    void* out = reinterpret_cast<void*>(0x1);
    const HRESULT hr = thing->QueryInterface(*c.iid, &out);
    if (c.answered) {
      EXPECT_EQ(hr, S_OK);
      EXPECT_EQ(out, static_cast<IThing*>(thing));
      EXPECT_EQ(static_cast<IThing*>(out)->Value(), 7);
      EXPECT_EQ(thing->Release(), 1u);  // the reference QueryInterface added
    } else {
      EXPECT_EQ(hr, E_NOINTERFACE);
      EXPECT_EQ(out, nullptr);
      EXPECT_EQ(thing->AddRef(), 2u);  // no reference was added
      thing->Release();
    }
  }
  EXPECT_EQ(thing->QueryInterface(IID_IFirst, nullptr), E_POINTER);
  EXPECT_EQ(thing->Release(), 0u);
  EXPECT_EQ(CountingDestroyer::ended, 1);
}

TEST_F(RefCountedTest, ReferencesFromManyThreadsEndTheObjectOnce) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  Thing* thing = new Thing(1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    thing->AddRef();  // each thread's own reference, released last
    threads.emplace_back([thing] {
      for (int i = 0; i < kRounds; ++i) {
        thing->AddRef();
        thing->Release();
      }
      thing->Release();
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(CountingDestroyer::ended, 0);
  EXPECT_EQ(thing->Release(), 0u);
  EXPECT_EQ(CountingDestroyer::ended, 1);
}

TEST_F(RefCountedTest, ReplaceOutWritesTheNewReferenceThenReleasesTheOld) {
  Thing* first = new Thing(1);
  Thing* second = new Thing(2);
  IThing* out = nullptr;
  ATL::ReplaceOut(&out, first);  // nothing held before
  EXPECT_EQ(out, first);
  EXPECT_EQ(CountingDestroyer::ended, 0);

  ATL::ReplaceOut(&out, second);  // the caller's reference to `first` goes
  EXPECT_EQ(out, second);
  EXPECT_EQ(CountingDestroyer::ended, 1);

  // The same object again: its new reference is in place before the old
  // one goes, so it survives.
  second->AddRef();
  ATL::ReplaceOut(&out, second);
  EXPECT_EQ(out, second);
  EXPECT_EQ(CountingDestroyer::ended, 1);
  EXPECT_EQ(out->Value(), 2);
  EXPECT_EQ(out->Release(), 0u);
  EXPECT_EQ(CountingDestroyer::ended, 2);
}

}  // namespace
