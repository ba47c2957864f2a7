// SPDX-License-Identifier: GPL-3.0-or-later
// Reading positions files of many members: the time should grow with the file's length, not
// with its square. A "game" object of N file records (the widest object a positions file
// holds), each about 100 bytes, for N up to 600,000 (some 63 MB, about the most a positions file may hold).
#include <benchmark/benchmark.h>

#include <string>

#include "host/positions.h"

namespace {

using namespace mirotel;

std::string ManyGameFiles(std::size_t count) {
  std::string text = "{\"format\": \"mirotel positions\", \"version\": 1,\n \"game\": {";
  const std::string digest(64, 'a');
  for (std::size_t i = 0; i < count; ++i) {
    text += i ? ",\n  \"" : "\n  \"";
    text += "file" + std::to_string(i) + ".bin\": {\"size\": " + std::to_string(i * 2048) + ", \"sha256\": \"" + digest +
            "\"}";
  }
  return text + "\n },\n \"entries\": []\n}\n";
}

void ReadGameFiles(benchmark::State& state) {
  const std::string text = ManyGameFiles(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    host::PositionsFile file;
    std::string error;
    if (!host::ParsePositions(text, file, error)) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(file);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["members"] = static_cast<double>(state.range(0));
}
BENCHMARK(ReadGameFiles)->Arg(12500)->Arg(25000)->Arg(50000)->Arg(100000)->Arg(200000)->Arg(600000)->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
