// The blend pass in process: the reference pass and the fast pass on each instruction set,
// for the same size, equal widths with other heights, and narrower resampled images.
#include <benchmark/benchmark.h>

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

void Sizes(benchmark::internal::Benchmark* b) {
    const int sizes[][2] = {{640, 480}, {1920, 1080}, {4000, 3000}};
    for (const auto& s : sizes) {
        const int W = s[0], H = s[1];
        // For 640 x 480 these are 640 x 480, 640 x 320 and 479 x 319. No shape is wider than W, so
        // the first image stays the base and out can take its size.
        const int shapes[][2] = {{W, H}, {W, H * 2 / 3}, {W * 3 / 4 - 1, H * 2 / 3 - 1}};
        // k = -1 is the reference, 0 to 2 are kernel indices; an index this machine lacks ends as
        // a skipped run.
        for (const auto& o : shapes)
            for (int k = -1; k < 3; ++k) b->Args({W, H, o[0], o[1], k});
    }
}

BENCHMARK(BM_BlendPass)->Apply(Sizes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
