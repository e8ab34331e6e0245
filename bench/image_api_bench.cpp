// The image API's costs beside the whole call: a blend of two pictures in memory (BMP-strided,
// and with other strides), reading and writing in memory, and BMPBlend on the same two
// pictures as files. Run: build/bench/image_api_bench --benchmark_min_time=1
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "varnelith.h"
#include "varnelith/image.h"

namespace {

constexpr int kBaseWidth = 3000, kBaseHeight = 2000, kOtherWidth = 2000, kOtherHeight = 1500;

struct Owned {
    std::vector<std::uint8_t> bytes;
    VarnelithImage image{};
};

Owned Random(int width, int height, std::size_t stride, unsigned seed) {
    Owned owned;
    owned.bytes.resize(stride * height);
    std::mt19937 random(seed);
    for (auto& b : owned.bytes) b = static_cast<std::uint8_t>(random());
    owned.image = {width, height, stride, owned.bytes.data(), 0};
    return owned;
}

std::size_t BmpStride(int width) { return (3 * std::size_t(width) + 3) / 4 * 4; }

void BlendNew(benchmark::State& state) {
    Owned a = Random(kBaseWidth, kBaseHeight, BmpStride(kBaseWidth), 1);
    Owned b = Random(kOtherWidth, kOtherHeight, BmpStride(kOtherWidth), 2);
    for (auto _ : state) {
        VarnelithImage out{};
        if (varnelith_image_blend(&a.image, &b.image, 0.3f, &out, nullptr) != VARNELITH_IMAGE_OK) std::abort();
        benchmark::DoNotOptimize(out.pixels);
        varnelith_image_free(&out);
    }
}
BENCHMARK(BlendNew)->Unit(benchmark::kMillisecond);

void BlendIntoOtherStrides(benchmark::State& state) {
    Owned a = Random(kBaseWidth, kBaseHeight, 3 * kBaseWidth + 16, 1);
    Owned b = Random(kOtherWidth, kOtherHeight, 3 * kOtherWidth + 16, 2);
    const std::size_t stride = 3 * kBaseWidth + 16;
    std::vector<std::uint8_t> memory(stride * kBaseHeight);
    for (auto _ : state) {
        VarnelithImage out{0, 0, stride, memory.data(), 0};
        if (varnelith_image_blend_into(&a.image, &b.image, 0.3f, &out, memory.size(), nullptr) != VARNELITH_IMAGE_OK)
            std::abort();
        benchmark::DoNotOptimize(memory.data());
    }
}
BENCHMARK(BlendIntoOtherStrides)->Unit(benchmark::kMillisecond);

// Two pictures of width x 3000 in packed rows (3 x width bytes, as numpy and OpenCV hold
// them) blended into a packed canvas: 4000 wide, rows that are also BMP-strided; 3999 wide,
// rows that are not. The two should cost the same.
void BlendIntoPacked(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0)), height = 3000;
    const std::size_t stride = 3 * std::size_t(width);
    Owned a = Random(width, height, stride, 1), b = Random(width, height, stride, 2);
    std::vector<std::uint8_t> memory(stride * height);
    for (auto _ : state) {
        VarnelithImage out{0, 0, stride, memory.data(), 0};
        if (varnelith_image_blend_into(&a.image, &b.image, 0.3f, &out, memory.size(), nullptr) != VARNELITH_IMAGE_OK)
            std::abort();
        benchmark::DoNotOptimize(memory.data());
    }
}
BENCHMARK(BlendIntoPacked)->Arg(4000)->Arg(3999)->Unit(benchmark::kMillisecond);

void WriteAndReadMemory(benchmark::State& state) {
    Owned a = Random(kBaseWidth, kBaseHeight, BmpStride(kBaseWidth), 1);
    VarnelithImageBuffer buffer{};
    for (auto _ : state) {
        buffer.size = 0;
        VarnelithImage back{};
        if (varnelith_image_write_memory(&a.image, &buffer, nullptr) != VARNELITH_IMAGE_OK ||
            varnelith_image_read_memory(buffer.data, buffer.size, &back, nullptr) != VARNELITH_IMAGE_OK)
            std::abort();
        varnelith_image_free(&back);
    }
    varnelith_image_buffer_free(&buffer);
}
BENCHMARK(WriteAndReadMemory)->Unit(benchmark::kMillisecond);

// The whole call on the same pictures as files in the temporary folder.
void CallOnFiles(benchmark::State& state) {
    char folder[] = "/tmp/varnelith-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) std::abort();
    const std::string dir = folder;
    Owned a = Random(kBaseWidth, kBaseHeight, BmpStride(kBaseWidth), 1);
    Owned b = Random(kOtherWidth, kOtherHeight, BmpStride(kOtherWidth), 2);
    if (varnelith_image_write_file(&a.image, (std::wstring(dir.begin(), dir.end()) + L"/a.bmp").c_str(), nullptr) ||
        varnelith_image_write_file(&b.image, (std::wstring(dir.begin(), dir.end()) + L"/b.bmp").c_str(), nullptr))
        std::abort();
    const std::wstring wdir(dir.begin(), dir.end());
    for (auto _ : state)
        if (BMPBlend((wdir + L"/a.bmp").c_str(), (wdir + L"/b.bmp").c_str(), (wdir + L"/out.bmp").c_str(), L"0.3") !=
            BLEND_SUCCESS)
            std::abort();
    for (const char* name : {"/a.bmp", "/b.bmp", "/out.bmp"}) std::remove((dir + name).c_str());
    rmdir(folder);
}
BENCHMARK(CallOnFiles)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
