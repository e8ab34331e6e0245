// The blend pass in process: the reference pass and the fast pass on each instruction set,
// for the same size, equal widths with other heights, and narrower resampled images; and
// beside them the memory's own speed for the same bytes: the resampled image read and the
// base copied into the output.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "blend/pass/blend_pass.h"
#include "pass_reference.h"

namespace {

using namespace varnelith;

// bitmap.pixels points into the pixels vector beside it, so the vector must outlive each use of
// bitmap and must not be resized after Make. Moving an Image keeps the pointer valid, because a
// moved vector hands over its array.
struct Image {
    BitmapImage bitmap{};
    std::vector<std::uint8_t> pixels;
};

// The seed comes from the dimensions, so a size gets the same bytes in each run: 640 x 480 seeds
// with 640 * 31 + 480 = 20320. Two images of equal size are therefore identical.
Image Make(std::int32_t width, std::int32_t rows) {
    Image image;
    image.bitmap.info.biWidth = width;
    image.bitmap.info.biHeight = rows;
    image.pixels.resize(static_cast<std::size_t>(PixelArrayBytes(image.bitmap.info)));
    std::mt19937 generator(static_cast<std::uint32_t>(width * 31 + rows));
    for (auto& b : image.pixels) b = static_cast<std::uint8_t>(generator());
    image.bitmap.pixels = image.pixels.data();
    return image;
}

// args: base width, base height, resampled width, resampled height, kernel index (-1: reference)
void BM_BlendPass(benchmark::State& state) {
    const Image base = Make(static_cast<std::int32_t>(state.range(0)), static_cast<std::int32_t>(state.range(1)));
    const Image other = Make(static_cast<std::int32_t>(state.range(2)), static_cast<std::int32_t>(state.range(3)));
    std::vector<std::uint8_t> out(base.pixels.size());
    int count = 0;
    const BlendKernels* const* kernels = AvailableKernels(&count);
    const int which = static_cast<int>(state.range(4));
    // Must come before kernels[which] is read. The reference's -1 passes, since it is below any
    // count.
    if (which >= count) {
        state.SkipWithError("instruction set not available");
        return;
    }
    state.SetLabel(which < 0 ? "reference" : kernels[which]->name);
    for (auto _ : state) {
        if (which < 0)
            BlendPassReference(base.bitmap, other.bitmap, false, 0.5f, out.data());
        else
            BlendPassWith(*kernels[which], base.bitmap, other.bitmap, false, 0.5f, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(out.size()));
}

// The same bytes moved without pixel work: the resampled image read (summed, so that it is)
// and the base copied into the output. args as BM_BlendPass without the kernel index.
void BM_CopyOfTheSameBytes(benchmark::State& state) {
    const Image base = Make(static_cast<std::int32_t>(state.range(0)), static_cast<std::int32_t>(state.range(1)));
    const Image other = Make(static_cast<std::int32_t>(state.range(2)), static_cast<std::int32_t>(state.range(3)));
    std::vector<std::uint8_t> out(base.pixels.size());
    for (auto _ : state) {
        std::uint64_t sum = 0;
        const std::size_t words = other.pixels.size() / 8;
        for (std::size_t k = 0; k < words; ++k) {
            std::uint64_t word;
            std::memcpy(&word, other.pixels.data() + 8 * k, sizeof word);
            sum += word;
        }
        std::memcpy(out.data(), base.pixels.data(), out.size());
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(out.size()));
}

// Base width and height, resampled width and height: the same size, equal widths with other
// heights, and a narrower resampled image, at three sizes.
std::vector<std::array<int, 4>> Shapes() {
    std::vector<std::array<int, 4>> shapes;
    const int sizes[][2] = {{640, 480}, {1920, 1080}, {4000, 3000}};
    for (const auto& s : sizes) {
        const int W = s[0], H = s[1];
        const int others[][2] = {{W, H}, {W, H * 2 / 3}, {W * 3 / 4 - 1, H * 2 / 3 - 1}};
        for (const auto& o : others) shapes.push_back({W, H, o[0], o[1]});
    }
    return shapes;
}

void Sizes(benchmark::internal::Benchmark* b) {
    for (const auto& s : Shapes())
        for (int k = -1; k < 4; ++k) b->Args({s[0], s[1], s[2], s[3], k});
}

void CopySizes(benchmark::internal::Benchmark* b) {
    for (const auto& s : Shapes()) b->Args({s[0], s[1], s[2], s[3]});
}

BENCHMARK(BM_BlendPass)->Apply(Sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyOfTheSameBytes)->Apply(CopySizes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
