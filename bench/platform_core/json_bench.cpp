// The JSON text form writer against nlohmann-json's own dump() of the same
// object (about 300 bytes of text). Compare the two lines of the report: the
// writer should be no slower than the baseline.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "bench/ratio_reporter.h"

#include "platform/core/json.h"

namespace {

// All four benchmarks start from this one value, either directly or through its written text, so
// both libraries work on the same data. It mixes strings, whole numbers, a fraction, a bool, a
// null, a nested object and an array; changing it shifts every figure in the report.
platform::Json ourObject() {
  platform::Json o;
  o["apiKey"] = "4659f7e6965002b45f3669e5be7b0f5b528b8cc894ef5b65f370e4c67f7eabda";
  o["keepalive"] = 6;
  o["recoverytime"] = 8;
  o["signature"] = "Zm9vYmFyYmF6cXV4eHl6enkxMjM0NTY%3D";
  o["timeStamp"] = 1766246400000;
  o["user"] = "player_one";
  o["version"] = "Cpp_1.0";
  o["properties"]["user"] = "player_one";
  o["properties"]["level"] = 3.25;
  o["list"] = platform::Json::Array{1, 2, 3, "four", true, nullptr};
  return o;
}

// Parsed from our writer's text rather than built by hand, so the two objects cannot drift apart.
// nlohmann's parse throws if that text is not valid JSON.
nlohmann::json theirObject() {
  return nlohmann::json::parse(platform::writeJson(ourObject()));
}

void BM_OurWriter(benchmark::State& state) {
  const platform::Json o = ourObject();
  std::size_t bytes = 0;
  for (auto _ : state) {
    // The string is created and destroyed inside the loop, so its allocation counts here just as
    // it does in the baseline.
    std::string text = platform::writeJson(o);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  // The object never changes, so the size left by the last pass stands for them all.
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_OurWriter);

void BM_Baseline_NlohmannDump(benchmark::State& state) {
  const nlohmann::json o = theirObject();
  for (auto _ : state) {
    std::string text = o.dump();
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_Baseline_NlohmannDump);

void BM_OurReader(benchmark::State& state) {
  // Written once before the loop, so only the parsing is timed.
  const std::string text = platform::writeJson(ourObject());
  for (auto _ : state) {
    auto parsed = platform::parseJson(text);
    benchmark::DoNotOptimize(parsed);
  }
}
BENCHMARK(BM_OurReader);

void BM_Baseline_NlohmannParse(benchmark::State& state) {
  const std::string text = platform::writeJson(ourObject());
  for (auto _ : state) {
    auto parsed = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(parsed);
  }
}
BENCHMARK(BM_Baseline_NlohmannParse);

}  // namespace

int main(int argc, char** argv) {
  // The benchmark names must match the registered function names exactly. The first is divided by
  // the second: 900 ns against 1000 ns gives 0.9, within "at most 1".
  return bench::runBenchmarks(argc, argv,
                              {{"JSON text form writer / nlohmann dump of the same object",
                                "BM_OurWriter", "BM_Baseline_NlohmannDump", "at most 1"},
                               {"JSON reader into our value / nlohmann parse", "BM_OurReader",
                                "BM_Baseline_NlohmannParse", ""}});
}
