// The page response benchmark: how fast a page body becomes data trees,
// against the parse alone and against the generic protobuf-to-JSON peers.
//
// On the same generated bodies (about 10 KB, 100 KB and 1 MB):
//   a   ParseFromArray of a PageResponse (the floor);
//   b   a, then the conversion that OnFinish makes: the page result object
//       (string maps, extra data, style check) and every module through
//       ConvertModule, Any payloads unpacked;
//   c   the full path: OnFinish of a real PageServiceGetPageModel with
//       logging off, so parse, conversion, page-context cache, page count
//       and the merge into a fresh page of the page store;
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
// After the timed runs the binary measures the heap that one converted page
// holds (the trees of b, the message gone) and prints one table. Run it
// through bench/run_bench.sh; extra arguments go to Google Benchmark
// (--benchmark_repetitions, --benchmark_filter, ...).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <google/protobuf/arena.h>
#include <google/protobuf/util/json_util.h>
#include <nlohmann/json.hpp>

#include "bench/allocation_counter.h"
#include "tests/support/fake_network_response.h"
#include "tests/support/page_body_generator.h"
#include "Convert/PageConverters.h"
#include "Convert/PayloadConverters.h"
#include "Convert/StringAdapterHelper.h"
#include "Model/PBMeesageTZRequestTask.h"
#include "Model/PageServiceGetPageModel.h"
#include "platform/channel/buffer.h"
#include "platform/channel/logger.h"
#include "platform/channel/main_thread.h"
#include "platform/data/data_ptr.h"
#include "platform/data/testing/data_controls.h"
#include "service/page_rpc.pb.h"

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
  const Size sizes[] = {{"10KB", 10 * 1024}, {"100KB", 100 * 1024}, {"1MB", 1024 * 1024}};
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

// What OnFinish converts of one response: the page result object with the
// page-level fields and the list of converted modules.
struct ConvertedPage {
  TZDataPtr result;
  std::vector<TZDataPtr> modules;
};

void SetChildIfMade(const TZDataPtr& parent, const char* key, const TZDataPtr& child) {
  if (child) parent->SetChild(key, child.Visitor());
}

ConvertedPage ConvertLikeOnFinish(const pb::PageResponse& message) {
  using namespace UtilTZ::Model;
  ConvertedPage page;
  page.result = TZObjectDataGenerator::New();
  const TZDataPtr& result = page.result;
  result->SetBool("has_next_page", message.has_next_page());
  const TZDataPtr pageContext = ConvertStringMap(message.page_context());
  result->SetChild("page_context", pageContext.Visitor());
  page.modules.reserve(static_cast<std::size_t>(message.modules_size()));
  for (const pb::Module& module : message.modules()) page.modules.push_back(ConvertModule(module));
  const TZDataPtr styleCheck = TZObjectDataGenerator::New();
  styleCheck->SetBool("has_new_style", message.style_collection_check_result().has_new_style());
  result->SetChild("style_collection_check_result", styleCheck.Visitor());
  result->SetString("report_page_id", MakeStringAdapter(message.report_page_id()));
  SetChildIfMade(result, "report_dict", ConvertStringMap(message.report_dict()));
  SetChildIfMade(result, "extra_any_data", ConvertExtraData(message.extra_data()));
  SetChildIfMade(result, "request_context", ConvertStringMap(message.request_context()));
  result->SetBool("has_pre_page", message.has_pre_page());
  SetChildIfMade(result, "pre_page_context", ConvertStringMap(message.pre_page_context()));
  unsigned contextEntries = 0;
  if (pageContext) pageContext->GetCount(&contextEntries);
  result->SetBool("real_has_next_page",
                  message.has_next_page() && message.modules_size() > 0 && contextEntries > 0);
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

void FullOnFinish(benchmark::State& state, const Body* body) {
  UtilTZ::Base::SetGlobalLogLevel(UtilTZ::Base::TZLogLevel_Off);
  auto* model = new UtilTZ::Model::PageServiceGetPageModel();
  auto* task = new PageTask();
  auto request = std::make_shared<pb::PageRequest>();
  (*request->mutable_page_params())["page_id"] = "bench_page";
  task->SetRequest(request);
  tztest::FakeNetworkResponse response(task, body->buffer, 1);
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
  task->Release();
  model->Release();
  UtilTZ::Async::MainThread::RunPending();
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
                       {"d_json", ParseToJson},
                       {"d2_json_dom", ParseToJsonDom}};

void RegisterCases() {
  for (const Body& body : Bodies()) {
    for (const Case& c : kCases) {
      benchmark::RegisterBenchmark((std::string(c.name) + "/" + body.name).c_str(), c.run, &body)
          ->Unit(benchmark::kMicrosecond);
    }
  }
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
        const auto found = run.counters.find("bytes_per_second");
        if (found == run.counters.end()) continue;
        const std::string name = run.run_name.function_name;
        if (median || rates_.count(name) == 0 || !medians_[name]) {
          rates_[name] = found->second.value;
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

 private:
  std::map<std::string, double> rates_;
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

void PrintTable(const CollectingReporter& rates) {
  auto rate = [&](const char* name, const Body& body) {
    return rates.Rate(std::string(name) + "/" + body.name);
  };
  std::printf("\nPage response benchmark. MB/s: 10^6 body bytes per CPU second. Ratios are\n"
              "cost ratios (c/a = time of c / time of a). a0 is the parse into an arena\n"
              "(informational). Memory: heap held by one converted page (tree) and the\n"
              "highest heap use while parsing and converting (peak), per body byte.\n\n");
  std::printf("%-6s %8s %8s %8s %8s %8s %8s %8s %6s %6s %6s %6s %7s %7s %9s\n", "body", "bytes",
              "a", "a0", "b", "c", "d", "d2", "c/a", "c/a0", "d/c", "d2/c", "tree", "peak",
              "allocs/KB");
  for (const Body& body : Bodies()) {
    const double a = rate("a_parse", body), a0 = rate("a0_parse_arena", body),
                 b = rate("b_parse_convert", body), c = rate("c_onfinish", body),
                 d = rate("d_json", body), d2 = rate("d2_json_dom", body);
    const TreeMemory memory = MeasureTree(body);
    std::printf("%-6s %8zu %8.1f %8.1f %8.1f %8.1f %8.1f %8.1f %6.2f %6.2f %6.2f %6.2f %7.2f %7.2f %9.1f\n",
                body.name.c_str(), body.bytes.size(), a / 1e6, a0 / 1e6, b / 1e6, c / 1e6,
                d / 1e6, d2 / 1e6, Ratio(a, c), Ratio(a0, c), Ratio(c, d), Ratio(c, d2),
                memory.treeBytesPerByte, memory.peakBytesPerByte, memory.allocationsPerKB);
  }
  const Body& mid = Bodies()[Bodies().size() - 2];
  const Body& big = Bodies().back();
  std::printf("\ncost per byte at %s against %s:", big.name.c_str(), mid.name.c_str());
  for (const Case& k : kCases) {
    const std::string name = k.name;
    std::printf("  %s %.2f", name.substr(0, name.find('_')).c_str(),
                Ratio(rate(k.name, mid), rate(k.name, big)));
  }
  const double a = rate("a_parse", big), c = rate("c_onfinish", big), d = rate("d_json", big),
               d2 = rate("d2_json_dom", big);
  const double scaling = Ratio(rate("c_onfinish", mid), c);
  const double tree = MeasureTree(big).treeBytesPerByte;
  auto verdict = [](bool met) { return met ? "met" : "MISSED"; };
  std::printf("\n\nTargets at %s:\n", big.name.c_str());
  std::printf("  c/a  <= 2.5                     %6.2f  %s\n", Ratio(a, c), verdict(Ratio(a, c) <= 2.5));
  std::printf("  d/c  >= 1.7                     %6.2f  %s\n", Ratio(c, d), verdict(Ratio(c, d) >= 1.7));
  std::printf("  d2/c >= 3                       %6.2f  %s\n", Ratio(c, d2), verdict(Ratio(c, d2) >= 3.0));
  std::printf("  c cost/byte vs %-6s <= 1.3     %6.2f  %s\n", mid.name.c_str(), scaling,
              verdict(scaling <= 1.3));
  std::printf("  tree bytes per body byte <= 10  %6.2f  %s\n", tree, verdict(tree <= 10.0));
}

}  // namespace
}  // namespace tzbench

int main(int argc, char** argv) {
  // OnFinish hands its delivery to the main thread: this thread is it, and
  // the cases run the deliveries outside their timed regions.
  UtilTZ::Async::MainThread::Attach();
  UtilTZ::Base::SetGlobalLogLevel(UtilTZ::Base::TZLogLevel_Off);
  tzbench::MakeBodies();
  tzbench::RegisterCases();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  tzbench::CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  tzbench::PrintTable(reporter);
  benchmark::Shutdown();
  for (tzbench::Body& body : tzbench::Bodies()) body.buffer->Release();
  UtilTZ::Async::MainThread::Detach();
  return 0;
}
