// Client CPU of runtime services on the fetch path: UTF-8 to UTF-16 text
// conversion and the record sort that orders catalog and cached rows.
#include "vo/charset/VoCharConv.h"
#include "vo/VoError.h"
#include "vo/containers/VoSort.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

void utf8ToUtf16(benchmark::State& state)
{
    std::string text;
    while (text.size() < static_cast<std::size_t>(state.range(0)))
        text += "Grüße, 世界 and plain ASCII ";
    std::vector<char16_t> out(text.size() + 1);
    for (auto _ : state) {
        std::size_t units = 0;
        voConvertFromUtf8(out.data(), out.size(), text.data(), static_cast<std::ptrdiff_t>(text.size()), &units, 0);
        benchmark::DoNotOptimize(units);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(utf8ToUtf16)->Arg(64)->Arg(4096);

void recordSort(benchmark::State& state)
{
    VoErrorListScope errors;
    const uint32_t count = static_cast<uint32_t>(state.range(0));
    std::mt19937 rng(7);
    std::vector<uint32_t> source(count);
    for (auto& v : source)
        v = rng();
    std::vector<uint32_t> work(count);
    for (auto _ : state) {
        std::memcpy(work.data(), source.data(), count * sizeof(uint32_t));
        VoSort sorter(sizeof(uint32_t));
        sorter.addKey(0, 0, sizeof(uint32_t));
        sorter.setRecords(count, work.data());
        sorter.sort();
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(recordSort)->Arg(1000)->Arg(100000);

} // namespace
