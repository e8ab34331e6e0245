// Decoding the stored rows of each BMP form into the 24-bit form, in process: a band of 87
// rows of 4000 pixels (what the streamed blend reads at that width) from a file in memory,
// through ReadStoredRows as the blend calls it, beside the 24-bit form's plain read and the
// per-pixel reference decode. Bytes per second count the 24-bit rows made.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "bitmap/bitmap_decode.h"
#include "decode_reference.h"

namespace {

using namespace varnelith;

constexpr std::int32_t kWidth = 4000;
constexpr std::int32_t kRows = 87;

struct Form {
    const char* name;
    int bits;
    PixelForm form;
    std::uint32_t masks[3];  // blue, green, red
};

const Form kForms[] = {
    {"24-bit", 24, PixelForm::kDirect24, {}},
    {"32-bit 8-8-8", 32, PixelForm::kBitFields, {0xFF, 0xFF00, 0xFF0000}},
    {"32-bit 10-10-10", 32, PixelForm::kBitFields, {0x3FF, 0xFFC00, 0x3FF00000}},
    {"16-bit 5-5-5", 16, PixelForm::kBitFields, {0x1F, 0x3E0, 0x7C00}},
    {"16-bit 5-6-5", 16, PixelForm::kBitFields, {0x1F, 0x7E0, 0xF800}},
    {"8-bit palette", 8, PixelForm::kIndexed, {}},
    {"4-bit palette", 4, PixelForm::kIndexed, {}},
    {"1-bit palette", 1, PixelForm::kIndexed, {}},
};

ColourField FieldOf(std::uint32_t mask) {
    ColourField f{mask, 0, 0};
    while (((mask >> f.shift) & 1u) == 0) ++f.shift;
    while (f.shift + f.bits < 32 && ((mask >> (f.shift + f.bits)) & 1u) != 0) ++f.bits;
    return f;
}

struct Band {
    BitmapLayout layout{};
    std::vector<std::uint8_t> file, raw, out;
    MemoryBytes bytes{};
    ByteSource source{};
};

void Prepare(const Form& form, Band* band) {
    std::mt19937 g(5);
    BitmapLayout& layout = band->layout;
    layout.width = kWidth;
    layout.height = kRows;
    layout.info.biWidth = kWidth;
    layout.info.biHeight = kRows;
    layout.bitCount = form.bits;
    layout.form = form.form;
    for (int c = 0; c < 3; ++c)
        if (form.masks[c] != 0) layout.fields[c] = FieldOf(form.masks[c]);
    for (auto& entry : layout.palette)
        for (auto& b : entry) b = static_cast<std::uint8_t>(g());
    const std::uint64_t rowBytes = StoredRowBytes(kWidth, form.bits);
    band->file.resize(static_cast<std::size_t>(rowBytes * kRows));
    for (auto& b : band->file) b = static_cast<std::uint8_t>(g());
    band->raw.assign(band->file.size(), 0);
    band->out.assign(static_cast<std::size_t>(RowStride(kWidth) * kRows), 0);
    band->bytes = MemoryBytes{band->file.data(), band->file.size()};
    band->source = MemorySource(&band->bytes);
}

// args: form index, 1 for the per-pixel reference
void BM_DecodeBand(benchmark::State& state) {
    const Form& form = kForms[state.range(0)];
    const bool reference = state.range(1) != 0;
    if (reference && form.form == PixelForm::kDirect24) {
        state.SkipWithError("the 24-bit form has no decode");
        return;
    }
    Band band;
    Prepare(form, &band);
    state.SetLabel(std::string(form.name) + (reference ? ", reference" : ""));
    const std::uint64_t rowBytes = StoredRowBytes(kWidth, form.bits);
    for (auto _ : state) {
        if (reference) {
            // The same read, then the decode pixel by pixel.
            ReadExactly(band.source, 0, band.raw.data(), band.file.size());
            for (std::int32_t y = 0; y < kRows; ++y)
                DecodeRowReference(band.raw.data() + y * rowBytes, band.layout, band.out.data() + y * RowStride(kWidth));
        } else {
            ReadStoredRows(band.source, band.file.size(), band.layout, 0, kRows, band.raw.data(), band.out.data());
        }
        benchmark::DoNotOptimize(band.out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(band.out.size()));
}

void Forms(benchmark::internal::Benchmark* b) {
    for (int k = 0; k < static_cast<int>(std::size(kForms)); ++k) {
        b->Args({k, 0});
        if (kForms[k].form != PixelForm::kDirect24) b->Args({k, 1});
    }
}

BENCHMARK(BM_DecodeBand)->Apply(Forms)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
