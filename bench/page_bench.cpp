// The page response benchmark: how fast a page body becomes data trees,
// against the parse alone and against the generic protobuf-to-JSON peers.
//
// On the same generated bodies (about 10 KB, 100 KB, 1 MB and 16 MB):
//   a   ParseFromArray of a PageResponse (the floor);
//   b   a, then the conversion that OnFinish makes: the page result object
//       (string maps, extra data, style check) and every module through
//       ConvertModule, Any payloads unpacked;
//   c   the full path: OnFinish of a real PageServiceGetPageModel with
//       logging off, so parse, conversion, page-context cache, page count
//       and the merge into a fresh page of the page store;
//   c2  c, then the delivery on the main thread and the release of what the
//       exchange made, all timed (a cost moved out of c shows here);
//   d   a, then google::protobuf::util::MessageToJsonString;
//   d2  d, then nlohmann::json::parse of that text into a DOM.
// Every case starts from the body bytes, and b and c parse as OnFinish does
// (into an arena); a0 is that parse alone, for information. What a case
// produces (converted trees and the page store, the main-thread delivery,
// the JSON text, the DOM) is released outside the timed region, as it
// outlives OnFinish in real use too, and the heap is then settled (see
// SettleHeap); what a case only uses on the way (the parsed message, the
// JSON text of d2) goes inside it, as OnFinish destroys its own message.
//
// Besides: the merge into the page store (OnFinish of one response of 100,
// 1,000 and 10,000 small modules; a 100-module response into an empty page
// and into one holding 20,000 modules), RemoveOfflineModule on a page of
// 10,000 and 80,000 offline modules followed by as many online ones (small
// modules, stored by the model), and one object of 32,000 string entries
// whose keys are ordinary or chosen to collide under the standard library's
// fixed-seed string hash.
//
// After the timed runs the binary measures the heap that one converted page
// holds (the trees of b, the message gone) and prints one table. Run it
// through bench/run_bench.sh; extra arguments go to Google Benchmark
// (--benchmark_repetitions, --benchmark_filter, ...).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <google/protobuf/arena.h>
#include <google/protobuf/util/json_util.h>
#include <nlohmann/json.hpp>

#include "Model/PBMeesageTZRequestTask.h"
#include "Model/PageConversion.h"
#include "Model/PageServiceGetPageModel.h"
#include "bench/allocation_counter.h"
#include "platform/channel/buffer.h"
#include "platform/channel/logger.h"
#include "platform/channel/main_thread.h"
#include "platform/data/data_manager.h"
#include "platform/data/data_ptr.h"
#include "platform/data/string_adapter.h"
#include "platform/data/testing/data_controls.h"
#include "service/page_rpc.pb.h"
#include "tests/support/fake_network_response.h"
#include "tests/support/page_body_generator.h"

namespace tzbench {
namespace {

using UtilTZ::Data::TZDataPtr;
using UtilTZ::Data::TZObjectDataGenerator;
using PageTask = UtilTZ::Network::PBMeesageTZRequestTask<pb::PageRequest>;

struct Body {
  std::string name;
  std::string bytes;
  UtilTZ::Base::IBuffer* buffer = nullptr;  // the same bytes for OnFinish
};

std::vector<Body>& Bodies() {
  static std::vector<Body> bodies;
  return bodies;
}

void MakeBodies() {
  struct Size {
    const char* name;
    std::size_t bytes;
  };
  const Size sizes[] = {
      {"10KB", 10 * 1024}, {"100KB", 100 * 1024}, {"1MB", 1024 * 1024}, {"16MB", 16 * 1024 * 1024}};
  std::uint32_t seed = 20240611;
  for (const Size& size : sizes) {
    Body body;
    body.name = size.name;
    body.bytes = GeneratePageBody(size.bytes, seed++);
    body.buffer = UtilTZ::Base::CreateBuffer(body.bytes.data(), body.bytes.size());
    Bodies().push_back(std::move(body));
  }
}

bool Parse(const Body& body, pb::PageResponse* message) {
  return message->ParseFromArray(body.bytes.data(), static_cast<int>(body.bytes.size()));
}

// What OnFinish converts of one response, by the model's own path: the page
// result object with the page-level fields, the page-context copy for the
// cache and the list of converted modules.
using UtilTZ::Model::ConvertedPage;

ConvertedPage ConvertLikeOnFinish(const pb::PageResponse& message) {
  ConvertedPage page = UtilTZ::Model::ConvertPageResponse(message);
  UtilTZ::Model::WriteRealHasNextPage(message, page);
  return page;
}

// Runs after a converted page was released, outside the timed region. The
// release leaves thousands of small chunks in glibc's fast bins, which the
// next large request merges (malloc_consolidate) wherever it happens: in the
// next round's parse, or already inside the release. A large request here
// makes that merge happen at the same, untimed place for every case.
void SettleHeap() {
  void* large = std::malloc(64 * 1024);
  benchmark::DoNotOptimize(large);
  std::free(large);
}

void SetBytes(benchmark::State& state, const Body& body) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(body.bytes.size()));
}

// ---- the cases -------------------------------------------------------------

void ParseOnly(benchmark::State& state, const Body* body) {
  for (auto _ : state) {
    pb::PageResponse message;
    if (!Parse(*body, &message)) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(message);
  }
  SetBytes(state, *body);
}

// Informational: the same parse into an arena, as OnFinish parses.
void ParseOnlyArena(benchmark::State& state, const Body* body) {
  for (auto _ : state) {
    google::protobuf::Arena arena;
    auto* message = google::protobuf::Arena::CreateMessage<pb::PageResponse>(&arena);
    if (!Parse(*body, message)) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(message);
  }
  SetBytes(state, *body);
}

void ParseAndConvert(benchmark::State& state, const Body* body) {
  for (auto _ : state) {
    ConvertedPage page;
    {
      // Parsed as OnFinish parses: into an arena.
      google::protobuf::Arena arena;
      auto* message = google::protobuf::Arena::CreateMessage<pb::PageResponse>(&arena);
      if (!Parse(*body, message)) state.SkipWithError("parse failed");
      page = ConvertLikeOnFinish(*message);
    }
    state.PauseTiming();
    page = ConvertedPage();
    SettleHeap();
    state.ResumeTiming();
  }
  SetBytes(state, *body);
}

// A real model with logging off and a page task for "bench_page", released
// (and the delivery they left run) when the case ends.
class BenchModel {
 public:
  BenchModel() {
    UtilTZ::Base::SetGlobalLogLevel(UtilTZ::Base::TZLogLevel_Off);
    auto request = std::make_shared<pb::PageRequest>();
    (*request->mutable_page_params())["page_id"] = "bench_page";
    task_->SetRequest(request);
  }
  BenchModel(const BenchModel&) = delete;
  BenchModel& operator=(const BenchModel&) = delete;
  ~BenchModel() {
    task_->Release();
    model_->Release();
    UtilTZ::Async::MainThread::RunPending();
  }

  UtilTZ::Model::PageServiceGetPageModel* operator->() const { return model_; }
  PageTask* task() const { return task_; }

 private:
  UtilTZ::Model::PageServiceGetPageModel* const model_ =
      new UtilTZ::Model::PageServiceGetPageModel();
  PageTask* const task_ = new PageTask();
};

void FullOnFinish(benchmark::State& state, const Body* body) {
  BenchModel model;
  tztest::FakeNetworkResponse response(model.task(), body->buffer, 1);
  tzplatform::testing::ResetRootData();
  for (auto _ : state) {
    model->OnFinish(&response);
    state.PauseTiming();
    // The delivery (and with it the page result object) and the page of
    // this round go, so that every round merges into a fresh page.
    UtilTZ::Async::MainThread::RunPending();
    tzplatform::testing::ResetRootData();
    SettleHeap();
    state.ResumeTiming();
  }
  SetBytes(state, *body);
}

// c, then the delivery on the main thread and the release of everything the
// exchange made (the page result object, the page store's page), all timed:
// a cost moved out of OnFinish into the delivery or the release shows here.
void WholeExchange(benchmark::State& state, const Body* body) {
  BenchModel model;
  tztest::FakeNetworkResponse response(model.task(), body->buffer, 1);
  tzplatform::testing::ResetRootData();
  for (auto _ : state) {
    model->OnFinish(&response);
    UtilTZ::Async::MainThread::RunPending();
    tzplatform::testing::ResetRootData();
    state.PauseTiming();
    SettleHeap();
    state.ResumeTiming();
  }
  SetBytes(state, *body);
}

void ParseToJson(benchmark::State& state, const Body* body) {
  for (auto _ : state) {
    std::string json;
    {
      pb::PageResponse message;
      if (!Parse(*body, &message)) state.SkipWithError("parse failed");
      if (!google::protobuf::util::MessageToJsonString(message, &json).ok()) {
        state.SkipWithError("MessageToJsonString failed");
      }
    }
    benchmark::DoNotOptimize(json);
    state.PauseTiming();
    json = std::string();  // the result goes outside the timed region, like the trees
    state.ResumeTiming();
  }
  SetBytes(state, *body);
}

void ParseToJsonDom(benchmark::State& state, const Body* body) {
  for (auto _ : state) {
    nlohmann::json dom;
    {
      std::string json;
      pb::PageResponse message;
      if (!Parse(*body, &message)) state.SkipWithError("parse failed");
      if (!google::protobuf::util::MessageToJsonString(message, &json).ok()) {
        state.SkipWithError("MessageToJsonString failed");
      }
      dom = nlohmann::json::parse(json);
    }
    state.PauseTiming();
    dom = nlohmann::json();  // the DOM goes outside the timed region, like the trees
    SettleHeap();
    state.ResumeTiming();
  }
  SetBytes(state, *body);
}

struct Case {
  const char* name;
  void (*run)(benchmark::State&, const Body*);
};
const Case kCases[] = {{"a_parse", ParseOnly},
                       {"a0_parse_arena", ParseOnlyArena},
                       {"b_parse_convert", ParseAndConvert},
                       {"c_onfinish", FullOnFinish},
                       {"c2_exchange", WholeExchange},
                       {"d_json", ParseToJson},
                       {"d2_json_dom", ParseToJsonDom}};

// ---- the merge -------------------------------------------------------------

// A body of `count` small modules with the ids prefix0, prefix1, ...: the
// conversion of each is cheap, so the merge's own cost per module shows.
std::string ModulesBody(int count, const char* prefix) {
  pb::PageResponse page;
  for (int i = 0; i < count; ++i) {
    pb::Module* module = page.add_modules();
    module->set_id(prefix + std::to_string(i));
    module->add_sections()->set_section_id("s" + std::to_string(i));
  }
  (*page.mutable_page_context())["page_index"] = "1";
  return SerializeDeterministic(page);
}

struct MergeCase {
  std::string name;
  int modules;      // in the timed response
  int storedFirst;  // modules already in the page before each round
  std::string body;
  std::string storedBody;
  UtilTZ::Base::IBuffer* buffer = nullptr;
  UtilTZ::Base::IBuffer* storedBuffer = nullptr;
};

std::vector<MergeCase>& MergeCases() {
  static std::vector<MergeCase> cases;
  return cases;
}

void MakeMergeCases() {
  struct Shape {
    const char* name;
    int modules;
    int storedFirst;
  };
  const Shape shapes[] = {{"merge_response/100", 100, 0},
                          {"merge_response/1000", 1000, 0},
                          {"merge_response/10000", 10000, 0},
                          {"merge_into_store/0", 100, 0},
                          {"merge_into_store/20000", 100, 20000}};
  for (const Shape& shape : shapes) {
    MergeCase c;
    c.name = shape.name;
    c.modules = shape.modules;
    c.storedFirst = shape.storedFirst;
    c.body = ModulesBody(shape.modules, "m");
    c.buffer = UtilTZ::Base::CreateBuffer(c.body.data(), c.body.size());
    if (shape.storedFirst > 0) {
      c.storedBody = ModulesBody(shape.storedFirst, "stored");
      c.storedBuffer = UtilTZ::Base::CreateBuffer(c.storedBody.data(), c.storedBody.size());
    }
    MergeCases().push_back(std::move(c));
  }
}

TZDataPtr PageModules(const char* pageId) {
  TZDataPtr root;
  UtilTZ::Data::GetTZDataManagerModule()->GetRootData(&root.Visitor());
  TZDataPtr page;
  root->GetChild(pageId, &page.Visitor());
  TZDataPtr modules;
  if (page) page->GetChild("modules", &modules.Visitor());
  return modules;
}

// OnFinish of a response of small modules, all new to the page: into an
// empty page, or into one that already holds `storedFirst` modules (the
// modules of the round are taken out again between rounds).
void MergeModules(benchmark::State& state, const MergeCase* c) {
  BenchModel model;
  tztest::FakeNetworkResponse response(model.task(), c->buffer, 1);
  tzplatform::testing::ResetRootData();
  if (c->storedBuffer != nullptr) {
    tztest::FakeNetworkResponse stored(model.task(), c->storedBuffer, 2);
    model->OnFinish(&stored);
    UtilTZ::Async::MainThread::RunPending();
  }
  for (auto _ : state) {
    model->OnFinish(&response);
    state.PauseTiming();
    UtilTZ::Async::MainThread::RunPending();
    if (c->storedFirst == 0) {
      tzplatform::testing::ResetRootData();
    } else {
      const TZDataPtr modules = PageModules("bench_page");
      unsigned count = 0;
      modules->GetCount(&count);
      while (count > static_cast<unsigned>(c->storedFirst)) modules->RemoveAt(--count);
    }
    SettleHeap();
    state.ResumeTiming();
  }
  tzplatform::testing::ResetRootData();
  state.counters["modules"] = c->modules;
}

// ---- the removal of offline modules -------------------------------------------

// A page of `offline` offline modules followed by as many online ones, as
// the model stores them: OnFinish of an offline response of small modules,
// then of an online one with other ids. The module nodes are made once; each
// round puts them into a new module array.
struct RemovalCase {
  std::string name;
  int offline;
  std::vector<TZDataPtr> modules;
};

std::vector<RemovalCase>& RemovalCases() {
  static std::vector<RemovalCase> cases;
  return cases;
}

// The modules of "bench_page" after an offline and then an online response.
std::vector<TZDataPtr> StoredByTheModel(int each) {
  BenchModel model;
  tzplatform::testing::ResetRootData();
  for (const bool needOffLine : {true, false}) {
    const std::string body = ModulesBody(each, needOffLine ? "offline" : "online");
    UtilTZ::Base::IBuffer* const buffer = UtilTZ::Base::CreateBuffer(body.data(), body.size());
    model.task()->m_needOffLine = needOffLine;
    tztest::FakeNetworkResponse response(model.task(), buffer, 1);
    model->OnFinish(&response);
    UtilTZ::Async::MainThread::RunPending();
    buffer->Release();
  }
  std::vector<TZDataPtr> modules;
  const TZDataPtr array = PageModules("bench_page");
  unsigned count = 0;
  array->GetCount(&count);
  for (unsigned i = 0; i < count; ++i) {
    TZDataPtr module;
    array->GetChildAt(i, &module.Visitor());
    modules.push_back(std::move(module));
  }
  tzplatform::testing::ResetRootData();
  return modules;
}

void MakeRemovalCases() {
  for (int offline : {10000, 80000}) {
    RemovalCase c;
    c.name = "remove_offline/" + std::to_string(offline);
    c.offline = offline;
    c.modules = StoredByTheModel(offline);
    RemovalCases().push_back(std::move(c));
  }
}

// The page "bench_page" of the store, with `modules` as its module array.
void StoreBenchPage(const std::vector<TZDataPtr>& modules) {
  TZDataPtr array = UtilTZ::Data::TZArrayDataGenerator::New();
  for (const TZDataPtr& module : modules) array->AppendChild(module.Visitor());
  TZDataPtr page = TZObjectDataGenerator::New();
  page->SetChild("modules", array.Visitor());
  TZDataPtr root;
  UtilTZ::Data::GetTZDataManagerModule()->GetRootData(&root.Visitor());
  root->SetChild("bench_page", page.Visitor());
}

// RemoveOfflineModule of the page, timed alone: the page is stored before
// each round and goes after it.
void RemoveOffline(benchmark::State& state, const RemovalCase* c) {
  BenchModel model;
  model->SetPageId(L"bench_page");
  tzplatform::testing::ResetRootData();
  for (auto _ : state) {
    state.PauseTiming();
    StoreBenchPage(c->modules);
    state.ResumeTiming();
    model->RemoveOfflineModule();
    state.PauseTiming();
    unsigned left = 0;
    PageModules("bench_page")->GetCount(&left);
    if (c->modules.size() != 2u * c->offline || left != static_cast<unsigned>(c->offline)) {
      state.SkipWithError("wrong modules stored or left");
    }
    tzplatform::testing::ResetRootData();
    SettleHeap();
    state.ResumeTiming();
  }
  state.counters["modules"] = 2 * c->offline;
}

// ---- keys that collide -------------------------------------------------------

// std::hash of a string on libstdc++ (_Hash_bytes with its fixed seed),
// which the data node's key index used before it was seeded: the keys of
// the colliding case are chosen to give all the same value under it.
constexpr std::uint64_t kHashMul = (std::uint64_t{0xc6a4a793} << 32) + 0x5bd1e995;
constexpr std::uint64_t kHashSeed = 0xc70f6907;

std::uint64_t ShiftMix(std::uint64_t v) { return v ^ (v >> 47); }
std::uint64_t Load64(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}
// The multiplicative inverse of an odd number modulo 2^64 (Newton).
std::uint64_t Inverse(std::uint64_t a) {
  std::uint64_t x = a;
  for (int i = 0; i < 6; ++i) x *= 2 - a * x;
  return x;
}

struct KeySet {
  std::vector<std::string> ordinary;
  std::vector<std::string> colliding;
};

// 16-byte keys of printable ASCII: the ordinary ones random, the colliding
// ones with a first half like theirs and a second half solved so that the
// hash state after both halves is one fixed value.
const KeySet& Keys() {
  static const KeySet keys = [] {
    constexpr int kCount = 32000;
    KeySet set;
    std::uint32_t state = 12345;
    auto next = [&state] {
      state = state * 1103515245u + 12345u;
      return state >> 8;
    };
    auto printable = [](std::uint64_t v) {
      for (int i = 0; i < 8; ++i) {
        const unsigned byte = (v >> (8 * i)) & 0xFF;
        if (byte < 0x21 || byte > 0x7E) return false;
      }
      return true;
    };
    const std::uint64_t inverse = Inverse(kHashMul);
    const std::uint64_t start = kHashSeed ^ (16 * kHashMul);
    const std::uint64_t target = 0x5eed5eed5eed5eedull;  // the state after both halves
    const std::uint64_t beforeLast = target * inverse;
    char key[17] = {};
    while (static_cast<int>(set.colliding.size()) < kCount) {
      for (int i = 0; i < 16; ++i) key[i] = static_cast<char>(0x21 + next() % 94);
      set.ordinary.emplace_back(key, 16);
      for (;;) {
        for (int i = 0; i < 8; ++i) key[i] = static_cast<char>(0x21 + next() % 94);
        const std::uint64_t first = ShiftMix(Load64(key) * kHashMul) * kHashMul;
        const std::uint64_t afterFirst = (start ^ first) * kHashMul;
        const std::uint64_t second = ShiftMix((beforeLast ^ afterFirst) * inverse) * inverse;
        if (!printable(second)) continue;
        std::memcpy(key + 8, &second, 8);
        break;
      }
      set.colliding.emplace_back(key, 16);
    }
    if (set.ordinary.size() > static_cast<std::size_t>(kCount)) set.ordinary.resize(kCount);
    return set;
  }();
  return keys;
}

// The same value under std::hash for every colliding key (a check that the
// keys do what they are for on this standard library).
bool KeysCollide() {
  const std::size_t first = std::hash<std::string_view>()(Keys().colliding[0]);
  for (const std::string& key : Keys().colliding) {
    if (std::hash<std::string_view>()(key) != first) return false;
  }
  return true;
}

// One object of 32,000 string entries, set by UTF-8 key, then released.
void SetManyKeys(benchmark::State& state, const std::vector<std::string>* keys) {
  UtilTZ::Data::TZStringAdapterProxy value("v");
  for (auto _ : state) {
    TZDataPtr object = TZObjectDataGenerator::New();
    for (const std::string& key : *keys) object->SetString(key.c_str(), value.GetStringAdapter());
    benchmark::DoNotOptimize(object);
    state.PauseTiming();
    object.Reset();
    SettleHeap();
    state.ResumeTiming();
  }
  state.counters["keys"] = static_cast<double>(keys->size());
}

void RegisterCases() {
  for (const Body& body : Bodies()) {
    for (const Case& c : kCases) {
      benchmark::RegisterBenchmark((std::string(c.name) + "/" + body.name).c_str(), c.run, &body)
          ->Unit(benchmark::kMicrosecond);
    }
  }
  for (const MergeCase& c : MergeCases()) {
    benchmark::RegisterBenchmark(c.name.c_str(), MergeModules, &c)->Unit(benchmark::kMicrosecond);
  }
  for (const RemovalCase& c : RemovalCases()) {
    benchmark::RegisterBenchmark(c.name.c_str(), RemoveOffline, &c)->Unit(benchmark::kMicrosecond);
  }
  benchmark::RegisterBenchmark("keys/ordinary", SetManyKeys, &Keys().ordinary)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("keys/colliding", SetManyKeys, &Keys().colliding)
      ->Unit(benchmark::kMicrosecond);
}

// ---- the table ---------------------------------------------------------------

// Keeps bytes per second of each case and size: the median when the run has
// repetitions, else the single run.
class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Iteration || median) {
        const std::string name = run.run_name.function_name;
        if (median || times_.count(name) == 0 || !medians_[name]) {
          times_[name] = run.GetAdjustedCPUTime();
          const auto found = run.counters.find("bytes_per_second");
          if (found != run.counters.end()) rates_[name] = found->second.value;
          medians_[name] = median;
        }
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  double Rate(const std::string& name) const {
    const auto found = rates_.find(name);
    return found == rates_.end() ? 0.0 : found->second;
  }
  // CPU time of one iteration in the case's unit (microseconds here).
  double Time(const std::string& name) const {
    const auto found = times_.find(name);
    return found == times_.end() ? 0.0 : found->second;
  }

 private:
  std::map<std::string, double> rates_;
  std::map<std::string, double> times_;
  std::map<std::string, bool> medians_;
};

struct TreeMemory {
  double treeBytesPerByte = 0;  // held by the converted page
  double peakBytesPerByte = 0;  // highest heap use while parsing and converting
  double allocationsPerKB = 0;  // allocations made while parsing and converting
};

TreeMemory MeasureTree(const Body& body) {
  TreeMemory memory;
  StartCounting();
  ConvertedPage page;
  {
    google::protobuf::Arena arena;
    auto* message = google::protobuf::Arena::CreateMessage<pb::PageResponse>(&arena);
    Parse(body, message);
    page = ConvertLikeOnFinish(*message);
  }
  const HeapStats stats = StopCounting();
  page = ConvertedPage();
  const double size = static_cast<double>(body.bytes.size());
  memory.treeBytesPerByte = static_cast<double>(stats.liveBytes) / size;
  memory.peakBytesPerByte = static_cast<double>(stats.peakBytes) / size;
  memory.allocationsPerKB = static_cast<double>(stats.allocations) * 1024.0 / size;
  return memory;
}

double Ratio(double numerator, double denominator) {
  return denominator > 0 ? numerator / denominator : 0.0;
}

const Body* FindBody(const char* name) {
  for (const Body& body : Bodies()) {
    if (body.name == name) return &body;
  }
  return nullptr;
}

void PrintTable(const CollectingReporter& rates) {
  auto rate = [&](const char* name, const Body& body) {
    return rates.Rate(std::string(name) + "/" + body.name);
  };
  std::printf(
      "\nPage response benchmark. MB/s: 10^6 body bytes per CPU second. Ratios are\n"
      "cost ratios (c/a = time of c / time of a). a0 is the parse into an arena;\n"
      "c2 is c with the main-thread delivery and the release of what the exchange\n"
      "made. Memory: heap held by one converted page (tree) and the highest heap\n"
      "use while parsing and converting (peak), per body byte.\n\n");
  std::printf("%-6s %8s %8s %8s %8s %8s %8s %8s %8s %6s %6s %6s %6s %7s %7s %9s\n", "body", "bytes",
              "a", "a0", "b", "c", "c2", "d", "d2", "c/a", "c/a0", "d/c", "d2/c", "tree", "peak",
              "allocs/KB");
  for (const Body& body : Bodies()) {
    const double a = rate("a_parse", body), a0 = rate("a0_parse_arena", body),
                 b = rate("b_parse_convert", body), c = rate("c_onfinish", body),
                 c2 = rate("c2_exchange", body), d = rate("d_json", body),
                 d2 = rate("d2_json_dom", body);
    const TreeMemory memory = MeasureTree(body);
    std::printf(
        "%-6s %8zu %8.1f %8.1f %8.1f %8.1f %8.1f %8.1f %8.1f %6.2f %6.2f %6.2f %6.2f "
        "%7.2f %7.2f %9.1f\n",
        body.name.c_str(), body.bytes.size(), a / 1e6, a0 / 1e6, b / 1e6, c / 1e6, c2 / 1e6,
        d / 1e6, d2 / 1e6, Ratio(a, c), Ratio(a0, c), Ratio(c, d), Ratio(c, d2),
        memory.treeBytesPerByte, memory.peakBytesPerByte, memory.allocationsPerKB);
  }

  std::printf("\nMerge (OnFinish of small modules, all new to the page), CPU time:\n");
  for (const MergeCase& m : MergeCases()) {
    const double us = rates.Time(m.name);
    std::printf("  %-24s %10.1f us  %8.3f us per module\n", m.name.c_str(), us, us / m.modules);
  }
  std::printf("\nRemoveOfflineModule (offline modules before as many online ones), CPU time:\n");
  for (const RemovalCase& r : RemovalCases()) {
    const double us = rates.Time(r.name);
    std::printf("  %-24s %10.1f us  %8.3f us per module\n", r.name.c_str(), us,
                us / (2.0 * r.offline));
  }
  const double ordinaryKeys = rates.Time("keys/ordinary"),
               collidingKeys = rates.Time("keys/colliding");
  std::printf(
      "\nOne object of 32,000 string entries (keys %s under the old std::hash):\n"
      "  ordinary %10.1f us   colliding %10.1f us\n",
      KeysCollide() ? "collide" : "DO NOT collide", ordinaryKeys, collidingKeys);

  const Body* kb100 = FindBody("100KB");
  const Body* mb1 = FindBody("1MB");
  const Body* mb16 = FindBody("16MB");
  if (kb100 == nullptr || mb1 == nullptr || mb16 == nullptr) return;
  const double a = rate("a_parse", *mb1), a0 = rate("a0_parse_arena", *mb1),
               c = rate("c_onfinish", *mb1), d = rate("d_json", *mb1),
               d2 = rate("d2_json_dom", *mb1);
  const double small = Ratio(rate("c_onfinish", *kb100), c);
  const double large = Ratio(c, rate("c_onfinish", *mb16));
  const double tree = MeasureTree(*mb1).treeBytesPerByte;
  const double perModule100 = rates.Time("merge_response/100") / 100;
  const double perModule10000 = rates.Time("merge_response/10000") / 10000;
  const double merge = Ratio(perModule10000, perModule100);
  const double store =
      Ratio(rates.Time("merge_into_store/20000"), rates.Time("merge_into_store/0"));
  const double removal =
      Ratio(rates.Time("remove_offline/80000") / 80000, rates.Time("remove_offline/10000") / 10000);
  const double keys = Ratio(collidingKeys, ordinaryKeys);
  struct Target {
    const char* text;
    double value;
    bool met;
  };
  const Target targets[] = {
      {"1MB c/a <= 2.0", Ratio(a, c), Ratio(a, c) <= 2.0},
      {"1MB c/a0 <= 2.85", Ratio(a0, c), Ratio(a0, c) <= 2.85},
      {"1MB d/c >= 2.0", Ratio(c, d), Ratio(c, d) >= 2.0},
      {"1MB d2/c >= 3.6", Ratio(c, d2), Ratio(c, d2) >= 3.6},
      {"c cost/byte 1MB vs 100KB <= 1.1", small, small <= 1.1},
      {"c cost/byte 16MB vs 1MB <= 1.15", large, large <= 1.15},
      {"1MB tree bytes per body byte <= 9", tree, tree <= 9.0},
      {"merge cost/module 10000 vs 100 <= 1.5", merge, merge <= 1.5},
      {"merge into 20000 vs empty store <= 1.5", store, store <= 1.5},
      {"remove cost/module 80000 vs 10000 <= 1.5", removal, removal <= 1.5},
      {"colliding vs ordinary keys <= 3", keys, keys <= 3.0},
  };
  std::printf("\nTargets:\n");
  for (const Target& t : targets) {
    // A ratio of 0 means a row it needs did not run (a --benchmark_filter).
    const char* verdict = t.value <= 0 ? "not measured" : t.met ? "met" : "MISSED";
    std::printf("  %-40s %8.2f  %s\n", t.text, t.value, verdict);
  }
}

}  // namespace
}  // namespace tzbench

int main(int argc, char** argv) {
  // OnFinish hands its delivery to the main thread: this thread is it, and
  // the cases run the deliveries outside their timed regions.
  UtilTZ::Async::MainThread::Attach();
  UtilTZ::Base::SetGlobalLogLevel(UtilTZ::Base::TZLogLevel_Off);
  tzbench::MakeBodies();
  tzbench::MakeMergeCases();
  tzbench::MakeRemovalCases();
  tzbench::RegisterCases();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  tzbench::CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  tzbench::PrintTable(reporter);
  benchmark::Shutdown();
  for (tzbench::Body& body : tzbench::Bodies()) body.buffer->Release();
  for (tzbench::MergeCase& c : tzbench::MergeCases()) {
    c.buffer->Release();
    if (c.storedBuffer != nullptr) c.storedBuffer->Release();
  }
  tzbench::RemovalCases().clear();
  UtilTZ::Async::MainThread::Detach();
  return 0;
}
