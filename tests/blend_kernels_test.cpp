// Every fast path of the blend pass, one test per instruction set the build compiles, against
// the reference pass: identical bytes on thousands of random geometries. A set this processor
// lacks is skipped by name, so the report says which ran. On x86 the AVX-512 kernels' source
// built over SIMDe ("avx512_simde") runs too, on every processor.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>

#include "blend/pass/blend_pass.h"
#include "pass_reference.h"
#include "bmp_fixture.h"
#if defined(VARNELITH_AVX512_OVER_SIMDE)
#include "blend_kernels_avx512_simde.h"
#endif

namespace {

using namespace varnelith;

struct Image {
    BitmapImage bitmap;
    std::vector<std::uint8_t> pixels;
};

Image Make(std::int32_t width, std::int32_t rows, std::mt19937& generator) {
    Image image{};
    image.bitmap.info.biWidth = width;
    image.bitmap.info.biHeight = rows;
    image.pixels.resize(static_cast<std::size_t>(PixelArrayBytes(image.bitmap.info)));
    for (auto& b : image.pixels) b = static_cast<std::uint8_t>(generator());
    // Now and then long runs of extremes, where truncation and clamping are most tested.
    if (generator() % 4 == 0)
        for (std::size_t k = 0; k < image.pixels.size(); ++k) image.pixels[k] = (k / 7) % 2 ? 255 : 0;
    image.bitmap.pixels = image.pixels.data();
    return image;
}

std::string Describe(const Image& base, const Image& other, bool firstIsBase, float ratio) {
    return std::to_string(base.bitmap.info.biWidth) + "x" + std::to_string(base.bitmap.info.biHeight) +
           " base with " + std::to_string(other.bitmap.info.biWidth) + "x" +
           std::to_string(other.bitmap.info.biHeight) + (firstIsBase ? ", first is base" : "") +
           ", ratio " + std::to_string(ratio);
}

// Every kernel set the build should hold on this architecture, and the test build's own.
std::vector<std::string> ExpectedKernelNames() {
#if defined(__x86_64__) || defined(__i386__)
    return {"avx512", "avx2", "sse41", "baseline", "avx512_simde"};
#else
    return {"baseline"};
#endif
}

// The kernels that run on this processor, and the AVX-512 ones over SIMDe where the test
// build has them.
std::vector<const BlendKernels*> KernelsToTest() {
    int count = 0;
    const BlendKernels* const* available = AvailableKernels(&count);
    std::vector<const BlendKernels*> kernels(available, available + count);
#if defined(VARNELITH_AVX512_OVER_SIMDE)
    kernels.push_back(&kAvx512KernelsOverSimde);
#endif
    return kernels;
}

class BlendKernelsOn : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
#if defined(VARNELITH_AVX512_OVER_SIMDE)
        if (GetParam() == kAvx512KernelsOverSimde.name) {
            kernels = &kAvx512KernelsOverSimde;
            return;
        }
#endif
        int count = 0;
        const BlendKernels* const* compiled = CompiledKernels(&count);
        for (int k = 0; k < count; ++k)
            if (GetParam() == compiled[k]->name) kernels = compiled[k];
        ASSERT_NE(kernels, nullptr) << GetParam() << " is not compiled into this build";
        if (!KernelsRunHere(*kernels)) GTEST_SKIP() << "this processor lacks " << GetParam();
    }
    const BlendKernels* kernels = nullptr;
};

TEST_P(BlendKernelsOn, RandomGeometriesGiveTheReferenceBytes) {
    std::mt19937 generator(7);
    const auto size = [&](std::uint32_t most) {
        return static_cast<std::int32_t>(1 + generator() % (generator() % 6 == 0 ? 300 : most));
    };
    for (int round = 0; round < 3000; ++round) {
        const std::int32_t W = size(60);
        // Equal widths (with equal and other heights) and narrower resampled images.
        const int shape = round % 4;
        const std::int32_t w = shape == 3 ? W : static_cast<std::int32_t>(1 + generator() % W);
        const std::int32_t H = size(40);
        const std::int32_t h = shape == 0 ? H : size(40);
        const Image base = Make(W, H, generator), other = Make(w, h, generator);
        const bool firstIsBase = w < W && generator() % 2 == 0;
        const float ratio = round % 5 == 0   ? 0.0f
                            : round % 5 == 1 ? 1.0f
                                             : std::uniform_real_distribution<float>(0, 1)(generator);
        std::vector<std::uint8_t> expected(base.pixels.size(), 0);
        BlendPassReference(base.bitmap, other.bitmap, firstIsBase, ratio, expected.data());
        std::vector<std::uint8_t> got(base.pixels.size(), 0);
        BlendPassWith(*kernels, base.bitmap, other.bitmap, firstIsBase, ratio, got.data());
        ASSERT_EQ(got, expected) << Describe(base, other, firstIsBase, ratio);
    }
}

TEST_P(BlendKernelsOn, StripsMeetExactlyOnWideImages) {
    // Wider than several strips, with a source a little narrower and one much narrower.
    std::mt19937 generator(8);
    for (std::int32_t w : {1, 2, 3, 127, 128, 129, 500, 1023}) {
        const Image base = Make(1024, 5, generator), other = Make(w, 9, generator);
        std::vector<std::uint8_t> expected(base.pixels.size(), 0);
        BlendPassReference(base.bitmap, other.bitmap, false, 0.37f, expected.data());
        std::vector<std::uint8_t> got(base.pixels.size(), 0);
        BlendPassWith(*kernels, base.bitmap, other.bitmap, false, 0.37f, got.data());
        ASSERT_EQ(got, expected) << "width " << w;
    }
}

// The rows of whole images in memory, for BlendRowsWith.
struct Rows {
    const Image* base;
    const Image* other;
    std::vector<std::uint8_t>* out;
};

const std::uint8_t* BaseRow(const void* context, std::int64_t y) {
    const auto* rows = static_cast<const Rows*>(context);
    return rows->base->pixels.data() + y * RowStride(rows->base->bitmap.info.biWidth);
}

const std::uint8_t* OtherRow(const void* context, std::int64_t y) {
    const auto* rows = static_cast<const Rows*>(context);
    return rows->other->pixels.data() + y * RowStride(rows->other->bitmap.info.biWidth);
}

std::uint8_t* OutRow(const void* context, std::int64_t y) {
    const auto* rows = static_cast<const Rows*>(context);
    return rows->out->data() + y * RowStride(rows->base->bitmap.info.biWidth);
}

TEST_P(BlendKernelsOn, PiecesOfRowsAndColumnBlocksGiveTheReferenceBytes) {
    // The streamed blend runs the pass on bands of rows and on blocks of columns, in any
    // order: each piece must start its row groups and strips where it starts.
    std::mt19937 generator(12);
    for (int round = 0; round < 300; ++round) {
        const auto W = static_cast<std::int32_t>(1 + generator() % 700);
        const std::int32_t w = round % 3 == 0 ? W : static_cast<std::int32_t>(1 + generator() % W);
        const auto H = static_cast<std::int32_t>(1 + generator() % 120);
        const auto h = static_cast<std::int32_t>(1 + generator() % 150);
        const Image base = Make(W, H, generator), other = Make(w, h, generator);
        const bool firstIsBase = generator() % 2 == 0;
        const float ratio = std::uniform_real_distribution<float>(0, 1)(generator);
        std::vector<std::uint8_t> expected(base.pixels.size(), 0);
        BlendPassReference(base.bitmap, other.bitmap, firstIsBase, ratio, expected.data());

        std::vector<std::uint8_t> got(base.pixels.size(), 0);
        const Rows images{&base, &other, &got};
        const PassRows rows{BaseRow, OtherRow, OutRow, &images};
        const PassShape shape = ShapeOf(base.bitmap.info, other.bitmap.info, firstIsBase, ratio);
        const std::int64_t blocks = (W + kPassColumnBlock - 1) / kPassColumnBlock;
        // Bands of random heights, each split at a random column block, done last band first.
        std::vector<std::int64_t> cuts{0};
        while (cuts.back() < H) cuts.push_back(std::min<std::int64_t>(H, cuts.back() + 1 + generator() % 50));
        for (std::size_t b = cuts.size() - 1; b > 0; --b) {
            const std::int64_t split = kPassColumnBlock * static_cast<std::int64_t>(generator() % (blocks + 1));
            const std::int64_t middle = std::min<std::int64_t>(split, W);
            if (middle < W) BlendRowsWith(*kernels, shape, rows, cuts[b - 1], cuts[b], middle, W);
            if (middle > 0) BlendRowsWith(*kernels, shape, rows, cuts[b - 1], cuts[b], 0, middle);
        }
        ASSERT_EQ(got, expected) << Describe(base, other, firstIsBase, ratio);
    }
}

TEST_P(BlendKernelsOn, RowsPastTwoToTheTwentyFourGiveTheReferenceBytes) {
    // Row numbers there are no longer whole in binary32; both passes round them alike.
    std::mt19937 generator(9);
    const Image base = Make(1, (1 << 24) + 3, generator), other = Make(1, 7, generator);
    std::vector<std::uint8_t> expected(base.pixels.size(), 0);
    BlendPassReference(base.bitmap, other.bitmap, false, 0.61f, expected.data());
    std::vector<std::uint8_t> got(base.pixels.size(), 0);
    BlendPassWith(*kernels, base.bitmap, other.bitmap, false, 0.61f, got.data());
    EXPECT_TRUE(got == expected);
}

// Widths where the binary32 position of one output column rounds across a power of two and
// skips a source column (19663 from 19657: 16383.999, then 16385), so that some neighbouring
// lanes read source lanes further apart than the lanes themselves are.
struct SkippingWidths {
    std::int32_t W, w;
};
constexpr SkippingWidths kSkippingWidths[] = {{19663, 19657}, {21842, 21838}, {37444, 37436}, {136553, 136528}};

// The source column under output column j, as the pass finds it below 2^24 columns.
std::int64_t SourceColumn(std::int32_t W, std::int32_t w, std::int64_t j) {
    const float scaleX = static_cast<float>(w) / static_cast<float>(W);
    return std::min<std::int64_t>(static_cast<std::int64_t>(scaleX * static_cast<float>(j)), w - 1);
}

bool SkipsASourceColumn(std::int32_t W, std::int32_t w) {
    for (std::int64_t j = 1; j < W; ++j)
        if (SourceColumn(W, w, j) - SourceColumn(W, w, j - 1) > 1) return true;
    return false;
}

TEST_P(BlendKernelsOn, PositionsThatSkipASourceColumnGiveTheReferenceBytes) {
    std::mt19937 generator(13);
    for (const SkippingWidths& c : kSkippingWidths) {
        ASSERT_TRUE(SkipsASourceColumn(c.W, c.w)) << c.W << " from " << c.w;
        const Image base = Make(c.W, 2, generator), other = Make(c.w, 3, generator);
        for (float ratio : {1.0f, 0.37f}) {
            std::vector<std::uint8_t> expected(base.pixels.size(), 0);
            BlendPassReference(base.bitmap, other.bitmap, false, ratio, expected.data());
            std::vector<std::uint8_t> got(base.pixels.size(), 0);
            BlendPassWith(*kernels, base.bitmap, other.bitmap, false, ratio, got.data());
            EXPECT_TRUE(got == expected) << Describe(base, other, false, ratio);
        }
    }
}

TEST_P(BlendKernelsOn, EveryPlannedStripMixesWhatItsPlanSays) {
    // Each strip of a few geometries planned over windows and offsets that point at values no
    // strip has, then mixed as the pass would (by horizontalMix where the plan says it can, by
    // horizontalMixSpread elsewhere) and compared with the arithmetic lane by lane: a window
    // the plan leaves unwritten, or one said to hold lanes that it does not, gives other bytes.
    std::vector<SkippingWidths> cases{{1024, 1000}, {1000, 999}, {700, 3}, {389, 388}};
    cases.insert(cases.end(), std::begin(kSkippingWidths), std::end(kSkippingWidths));
    std::mt19937 generator(14);
    constexpr std::int32_t kPoisoned = 2000;  // where an unwritten window reads
    std::vector<float> column(4096 + kColumnSlack);
    for (std::size_t k = 0; k < column.size(); ++k)
        column[k] = k < kPoisoned ? static_cast<float>(generator() % 256) : 1000.0f;
    int windowed = 0, spread = 0;
    for (const SkippingWidths& c : cases) {
        const float scaleX = static_cast<float>(c.w) / static_cast<float>(c.W);
        for (std::int64_t s0 = 0; s0 < c.W; s0 += kPassColumnBlock) {
            const std::int64_t columns = std::min<std::int64_t>(kPassColumnBlock, c.W - s0);
            const auto lanes = static_cast<std::size_t>(3 * columns);
            StripPlan plan;
            std::fill(std::begin(plan.window), std::end(plan.window), kPoisoned);
            std::fill(std::begin(plan.offset), std::end(plan.offset), 1);
            plan.windowed = true;
            const std::int64_t first = SourceColumn(c.W, c.w, s0);
            for (std::int64_t j = 0; j < columns; ++j) {
                const float v = scaleX * static_cast<float>(s0 + j);
                const float f = v - static_cast<float>(static_cast<std::int64_t>(v));
                for (int ch = 0; ch < 3; ++ch) {
                    plan.at[3 * j + ch] = static_cast<std::int32_t>(3 * (SourceColumn(c.W, c.w, s0 + j) - first) + ch);
                    plan.fx[3 * j + ch] = f;
                }
            }
            kernels->layOutStrip(lanes, &plan);
            std::vector<std::uint8_t> base(lanes), got(lanes), expected(lanes);
            for (auto& b : base) b = static_cast<std::uint8_t>(generator());
            const MixWeights mix{0.25f, 0.75f, false};
            if (plan.windowed) {
                kernels->horizontalMix(column.data(), plan, base.data(), lanes, mix, got.data());
                ++windowed;
            } else {
                kernels->horizontalMixSpread(column.data(), plan.at, plan.fx, base.data(), lanes, mix, got.data());
                ++spread;
            }
            for (std::size_t k = 0; k < lanes; ++k) {
                const float a = column[plan.at[k] + 3] * plan.fx[k], b = column[plan.at[k]] * (1.0f - plan.fx[k]);
                const float resampled = static_cast<float>(static_cast<std::int32_t>(a + b));
                const float mixed = resampled * mix.ratio + base[k] * mix.g;
                expected[k] = static_cast<std::uint8_t>(static_cast<std::int32_t>(mixed));
            }
            ASSERT_EQ(got, expected) << c.W << " base with " << c.w << ", strip from column " << s0;
        }
    }
    // Both ways were taken: the skipping widths have strips of each.
    EXPECT_GT(windowed, 0);
    EXPECT_GT(spread, 0);
}

INSTANTIATE_TEST_SUITE_P(EachInstructionSet, BlendKernelsOn, testing::ValuesIn(ExpectedKernelNames()),
                         [](const testing::TestParamInfo<std::string>& set) { return set.param; });

// The pass itself takes the fastest set this processor runs.
TEST(BlendKernels, ThePassUsesTheFastestSetThatRunsHere) {
    int compiled = 0, available = 0;
    const BlendKernels* const* all = CompiledKernels(&compiled);
    const BlendKernels* const* usable = AvailableKernels(&available);
    ASSERT_GE(available, 1);
    for (const BlendKernels* const* k = all; k != usable; ++k) EXPECT_FALSE(KernelsRunHere(**k)) << (*k)->name;
    for (int k = 0; k < available; ++k) EXPECT_TRUE(KernelsRunHere(*usable[k])) << usable[k]->name;
    EXPECT_EQ(usable + available, all + compiled);
}

TEST(BlendKernels, ColumnsPastTwoToTheTwentyFourGiveTheReferenceBytes) {
    // Column numbers there are rounded to binary32 steps of 2, then 4: equal widths no longer
    // map column onto column, and neighbouring lanes may read source columns far apart.
    const std::vector<const BlendKernels*> kernels = KernelsToTest();
    std::mt19937 generator(10);
    struct Case {
        std::int32_t W, w;
    };
#if defined(VARNELITH_UNDER_EMULATOR)
    GTEST_SKIP() << "hundreds of MB through the byte-by-byte reference: minutes under an emulator";
#endif
    const Case cases[] = {{(1 << 24) + 5, (1 << 24) + 5}, {(1 << 25) + 7, (1 << 25) + 1}};
    for (const Case& c : cases) {
        const Image base = Make(c.W, 1, generator), other = Make(c.w, 2, generator);
        std::vector<std::uint8_t> expected(base.pixels.size(), 0);
        BlendPassReference(base.bitmap, other.bitmap, false, 0.43f, expected.data());
        for (const BlendKernels* k : kernels) {
            std::vector<std::uint8_t> got(base.pixels.size(), 0);
            BlendPassWith(*k, base.bitmap, other.bitmap, false, 0.43f, got.data());
            EXPECT_TRUE(got == expected) << k->name << ": " << Describe(base, other, false, 0.43f);
        }
    }
}

TEST(BlendKernels, TheSpreadMixReadsSourceColumnsWhereverTheyLie) {
    // Past 2^28 columns, binary32 steps of 16 and more put the source columns of neighbouring
    // output columns far apart; an image that wide is too large for a test, so the kernel is
    // fed such positions directly and compared with the arithmetic lane by lane.
    const std::vector<const BlendKernels*> kernels = KernelsToTest();
    std::mt19937 generator(11);
    constexpr int kColumns = 128, kLanes = 3 * kColumns;
    // Up to 26 jumps of up to 39 source columns.
    std::vector<float> column(3 * 1100 + kColumnSlack);
    for (float& v : column) v = static_cast<float>(generator() % 256);
    std::vector<std::int32_t> at0(kLanes), at1(kLanes);
    std::vector<float> fx(kLanes), gx(kLanes);
    std::vector<std::uint8_t> base(kLanes);
    std::int32_t source = 0;
    for (int j = 0; j < kColumns; ++j) {
        if (j % 5 == 0) source += static_cast<std::int32_t>(generator() % 40);  // a jump
        const float f = static_cast<float>(generator() % 1000) / 1000.0f;
        for (int c = 0; c < 3; ++c) {
            at0[3 * j + c] = 3 * source + c;
            at1[3 * j + c] = 3 * (source + 1) + c;
            fx[3 * j + c] = f;
            gx[3 * j + c] = 1.0f - f;
            base[3 * j + c] = static_cast<std::uint8_t>(generator());
        }
    }
    const MixWeights mix{0.3f, 0.7f, true};
    std::vector<std::uint8_t> expected(kLanes);
    for (int k = 0; k < kLanes; ++k) {
        const float a = column[at1[k]] * fx[k], b = column[at0[k]] * gx[k];
        const float resampled = static_cast<float>(static_cast<std::int32_t>(a + b));
        const float first = base[k] * mix.ratio, second = resampled * mix.g;
        expected[k] = static_cast<std::uint8_t>(static_cast<std::int32_t>(first + second));
    }
    for (const BlendKernels* k : kernels) {
        std::vector<std::uint8_t> got(kLanes);
        k->horizontalMixSpread(column.data(), at0.data(), fx.data(), base.data(), kLanes, mix, got.data());
        EXPECT_EQ(got, expected) << k->name;
    }
}

}  // namespace
