// Client CPU of runtime services on the fetch path: UTF-8 to UTF-16 text
// conversion (the converter's and the driver's own decoder) and the record
// sort that orders catalog and cached rows.
#include "base/conv/BaseUtf16.h"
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

// The driver's decoder over 1 MB of one kind of text (items: characters),
// with the processor's best vector unit and with the 128-bit one (what a
// processor without the 256-bit unit takes).
void utf8Decode(benchmark::State& state)
{
    static const char* const kPatterns[] = {
        "plain ascii text ",
        "caf\xc3\xa9 na\xc3\xafve r\xc3\xa9sum\xc3\xa9 ",                      // accented Latin
        "abc\xc3\xa9" "def\xc3\xb6gh\xe2\x82\xac" "ij",                            // the long-value case's text
        "\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 ",                    // Cyrillic and a blank
        "\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97",                                // Chinese
        "Hello \xf0\x9f\x98\x80 world, caf\xc3\xa9 and \xe4\xb8\xad text ",     // a four-byte character now and then
        "the \xe4\xb8\xad\xe6\x96\x87 word and \xe6\xb1\x89\xe5\xad\x97 here ",   // Chinese words among English ones
        // Korean and Hindi words (three-byte characters between blanks)
        "\xec\x95\x88\xeb\x85\x95\xed\x95\x98\xec\x84\xb8\xec\x9a\x94 \xec\x84\xb8\xea\xb3\x84 ",
        "\xe0\xa4\xa8\xe0\xa4\xae\xe0\xa4\xb8\xe0\xa5\x8d\xe0\xa4\xa4\xe0\xa5\x87 "
        "\xe0\xa4\xa6\xe0\xa5\x81\xe0\xa4\xa8\xe0\xa4\xbf\xe0\xa4\xaf\xe0\xa4\xbe ",
        // Emoji: three and a blank, a run of them, one between English words
        "\xf0\x9f\x98\x80\xf0\x9f\x98\x83\xf0\x9f\x98\x84 ",
        "\xf0\x9f\x98\x80\xf0\x9f\x8e\x89\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd"
        "\xf0\x9f\x9a\x80\xf0\xa0\x80\x8b\xf4\x8f\xbf\xbd",
        "ok \xf0\x9f\x98\x80 see you \xf0\x9f\x8e\x89 at nine \xf0\x9f\x91\x8d ",
    };
    static const char* const kNames[] = {"ascii",  "latin", "mixed", "cyrillic",  "chinese",    "four-byte",
                                         "chinese-words", "korean", "hindi", "emoji", "emoji-run", "emoji-words"};
    const BaseUtf8Way way = state.range(1) == 0 ? BaseUtf8Way::best : BaseUtf8Way::shuffles;
    const std::string pattern = kPatterns[state.range(0)];
    std::string text;
    while (text.size() + pattern.size() <= (1u << 20))
        text += pattern;
    int64_t chars = 0;
    for (unsigned char b : text)
        chars += (b & 0xC0) != 0x80 ? 1 : 0;
    std::vector<uint8_t> out(2 * text.size() + 16);
    for (auto _ : state) {
        std::size_t written = 0;
        benchmark::DoNotOptimize(
            baseDecodeUtf8(reinterpret_cast<const uint8_t*>(text.data()), text.size(), out.data(), &written, way));
        benchmark::DoNotOptimize(written);
    }
    state.SetItemsProcessed(state.iterations() * chars);
    state.SetLabel(std::string(kNames[state.range(0)]) + (state.range(1) == 0 ? "" : " 128-bit"));
}
BENCHMARK(utf8Decode)->ArgsProduct({benchmark::CreateDenseRange(0, 11, 1), {0, 1}});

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
