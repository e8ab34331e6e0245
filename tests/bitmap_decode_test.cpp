// The row decoder's tables, vector decoders and stores against the pixel-by-pixel reference,
// for every indexed and bit-field form on thousands of random rows, and the bit fields through
// each decode path by name; and the whole-image read, which decodes in chunks of rows, against
// the reference row by row.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <random>

#include "bitmap/bitmap_decode.h"
#include "decode_reference.h"
#include "read_fixture.h"

namespace {

using namespace varnelith;

// Fields of random widths (a total of at most pixelBits), in a random order, with unused bits
// between them now and then; or every so often one of the forms files really use.
void RandomFields(int pixelBits, std::mt19937& g, BitmapLayout* layout) {
    static const std::uint32_t kCommon[][3] = {
        {0x001F, 0x03E0, 0x7C00}, {0x001F, 0x07E0, 0xF800},                       // 16 bits
        {0xFF, 0xFF00, 0xFF0000}, {0xFF0000, 0xFF00, 0xFF}, {0xFF00, 0xFF0000, 0xFF000000},
        {0x3FF, 0xFFC00, 0x3FF00000}};                                             // 32 bits
    const auto fieldOf = [](std::uint32_t mask) {
        ColourField f{mask, 0, 0};
        while (((mask >> f.shift) & 1u) == 0) ++f.shift;
        while (f.shift + f.bits < 32 && ((mask >> (f.shift + f.bits)) & 1u) != 0) ++f.bits;
        return f;
    };
    if (g() % 3 == 0) {
        const auto& common = kCommon[pixelBits == 16 ? g() % 2 : 2 + g() % 4];
        for (int c = 0; c < 3; ++c) layout->fields[c] = fieldOf(common[c]);
        return;
    }
    int order[3] = {0, 1, 2};
    std::shuffle(order, order + 3, g);
    int at = 0;
    for (int k = 0; k < 3; ++k) {
        const int room = pixelBits - at - (2 - k);  // leave a bit for each field still to come
        const int bits = 1 + static_cast<int>(g() % static_cast<unsigned>(room < 16 ? room : 16));
        const std::uint32_t mask = (bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1) << at;
        layout->fields[order[k]] = fieldOf(mask);
        at += bits;
        const int spare = pixelBits - at - (2 - k);
        if (spare > 0 && g() % 2 == 0) at += static_cast<int>(g() % static_cast<unsigned>(spare + 1)) / 2;
    }
}

TEST(RowDecoding, EveryFormGivesTheReferenceBytesOnRandomRows) {
    std::mt19937 g(21);
    const int kForms[] = {1, 2, 4, 8, 16, 32};
    for (int round = 0; round < 6000; ++round) {
        BitmapLayout layout{};
        layout.bitCount = kForms[round % 6];
        layout.form = layout.bitCount <= 8 ? PixelForm::kIndexed : PixelForm::kBitFields;
        layout.width = static_cast<std::int32_t>(1 + g() % (g() % 5 == 0 ? 700 : 40));
        for (auto& entry : layout.palette)
            for (auto& b : entry) b = static_cast<std::uint8_t>(g());
        if (layout.form == PixelForm::kBitFields) RandomFields(layout.bitCount, g, &layout);
        std::vector<std::uint8_t> row(StoredRowBytes(layout.width, layout.bitCount));
        for (auto& b : row) b = static_cast<std::uint8_t>(g());
        if (round % 7 == 0) std::fill(row.begin(), row.end(), round % 2 ? 0xFF : 0x00);

        const std::size_t colourBytes = 3 * static_cast<std::size_t>(layout.width);
        std::vector<std::uint8_t> expected(colourBytes);
        DecodeRowReference(row.data(), layout, expected.data());
        // Bytes past the colour bytes keep their value: the row padding is the caller's.
        std::vector<std::uint8_t> got(colourBytes + 8, 0xA5);
        // The decoder for a few rows, and (for 16 bits, the whole-pixel table) for many.
        RowDecoder decoder;
        PrepareRowDecoder(layout, round % 2 == 0 ? layout.width : std::int64_t{1} << 24, &decoder);
        DecodeRow(row.data(), layout, decoder, got.data());
        FinishRowDecoder(&decoder);
        const std::string form = std::to_string(layout.bitCount) + " bits, width " + std::to_string(layout.width) +
                                 ", masks " + std::to_string(layout.fields[0].mask) + " " +
                                 std::to_string(layout.fields[1].mask) + " " + std::to_string(layout.fields[2].mask);
        ASSERT_TRUE(std::equal(expected.begin(), expected.end(), got.begin())) << form;
        ASSERT_EQ(std::vector<std::uint8_t>(got.begin() + static_cast<std::ptrdiff_t>(colourBytes), got.end()),
                  std::vector<std::uint8_t>(8, 0xA5))
            << form;
    }
}

// A mask of bits bits from shift.
ColourField Field(int shift, int bits) {
    const std::uint32_t mask = (bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1) << shift;
    return ColourField{mask, shift, bits};
}

std::string Masks(const BitmapLayout& layout) {
    char text[64];
    std::snprintf(text, sizeof text, "masks %08X %08X %08X", static_cast<unsigned>(layout.fields[0].mask),
                  static_cast<unsigned>(layout.fields[1].mask), static_cast<unsigned>(layout.fields[2].mask));
    return text;
}

// Every way bit fields are decoded that the build should hold on this architecture:
// each vector decoder by name, and "tables", the scalar path, everywhere.
std::vector<std::string> ExpectedFieldPaths() {
#if defined(__x86_64__) || defined(__i386__)
    return {"avx2", "tables"};
#else
    return {"tables"};
#endif
}

// One path per test: a vector decoder this processor lacks is skipped by name, so the report
// says which ran.
class FieldDecodingOn : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        if (GetParam() == "tables") return;
        int count = 0;
        const FieldRowDecoder* const* compiled = CompiledFieldRowDecoders(&count);
        for (int k = 0; k < count; ++k)
            if (GetParam() == compiled[k]->name) vector = compiled[k];
        ASSERT_NE(vector, nullptr) << GetParam() << " is not compiled into this build";
        if (!FieldRowDecoderRunsHere(*vector)) GTEST_SKIP() << "this processor lacks " << GetParam();
    }

    // Decodes row as this path does, checks that the path was the one taken where it applies
    // (the vector decoders take fields of up to kScaledFieldBits bits), and compares the bytes
    // with the reference; nothing past the row's colour bytes may change.
    void ExpectReferenceBytes(const BitmapLayout& layout, const std::vector<std::uint8_t>& row, std::int64_t pixels) {
        const std::size_t colourBytes = 3 * static_cast<std::size_t>(layout.width);
        std::vector<std::uint8_t> expected(colourBytes);
        DecodeRowReference(row.data(), layout, expected.data());
        std::vector<std::uint8_t> got(colourBytes + 40, 0xA5);
        RowDecoder decoder;
        PrepareRowDecoderWith(layout, pixels, vector, &decoder);
        bool scaled = vector != nullptr;
        for (const ColourField& field : layout.fields) scaled &= field.bits <= kScaledFieldBits;
        EXPECT_EQ(decoder.fieldRowDecoder, scaled ? vector : nullptr) << Masks(layout);
        DecodeRow(row.data(), layout, decoder, got.data());
        FinishRowDecoder(&decoder);
        const std::string form = std::to_string(layout.bitCount) + " bits, width " + std::to_string(layout.width) +
                                 ", " + Masks(layout);
        ASSERT_TRUE(std::equal(expected.begin(), expected.end(), got.begin())) << form;
        ASSERT_EQ(std::vector<std::uint8_t>(got.begin() + static_cast<std::ptrdiff_t>(colourBytes), got.end()),
                  std::vector<std::uint8_t>(40, 0xA5))
            << form;
    }

    const FieldRowDecoder* vector = nullptr;
};

INSTANTIATE_TEST_SUITE_P(EachPath, FieldDecodingOn, testing::ValuesIn(ExpectedFieldPaths()),
                         [](const testing::TestParamInfo<std::string>& path) { return path.param; });

TEST_P(FieldDecodingOn, RandomMasksAndWidthsGiveTheReferenceBytes) {
    // 32-bit pixels with mostly fields of 9 to 12 bits, the 10-10-10 form among them; then any
    // widths up to 16 bits and now and then wider ones, which no vector decoder takes; the
    // fields in bytes 0, 1 and 2; and 16-bit pixels. Widths 1 to 70 cover every way a row's last
    // pixels fall after the vector steps; a few hundred, long rows.
    std::mt19937 g(23);
    for (int round = 0; round < 6000; ++round) {
        BitmapLayout layout{};
        layout.bitCount = round % 6 == 5 ? 16 : 32;
        layout.form = PixelForm::kBitFields;
        layout.width = round % 10 == 9 ? static_cast<std::int32_t>(100 + g() % 400) : 1 + round % 70;
        const int kind = round % 6 == 4 ? 4 : g() % 4;
        if (layout.bitCount == 16) {
            RandomFields(16, g, &layout);
        } else if (kind == 0) {
            layout.fields[0] = Field(0, 10), layout.fields[1] = Field(10, 10), layout.fields[2] = Field(20, 10);
        } else if (kind == 4) {
            layout.fields[0] = Field(0, 8), layout.fields[1] = Field(8, 8), layout.fields[2] = Field(16, 8);
        } else {
            int order[3] = {0, 1, 2};
            std::shuffle(order, order + 3, g);
            const int widest = kind == 3 && round % 3 == 0 ? 20 : kind == 3 ? 16 : 12;
            const int narrowest = kind == 3 ? 1 : 9;
            int bits[3], total = 0;
            for (int& b : bits) total += b = narrowest + static_cast<int>(g() % static_cast<unsigned>(widest - narrowest + 1));
            // Fields too wide together are narrowed until they fit, spare bits scattered between.
            for (int k = 0; total > 32; k = (k + 1) % 3)
                if (bits[k] > 1) --bits[k], --total;
            int at = 0;
            for (int k = 0; k < 3; ++k) {
                at += static_cast<int>(g() % static_cast<unsigned>(32 - total + 1)) / 3;
                layout.fields[order[k]] = Field(at, bits[k]);
                at += bits[k];
            }
        }
        std::vector<std::uint8_t> row(StoredRowBytes(layout.width, layout.bitCount));
        for (auto& b : row) b = static_cast<std::uint8_t>(g());
        if (round % 11 == 0) std::fill(row.begin(), row.end(), round % 2 ? 0xFF : 0x00);
        // The decoder for one row and for many.
        ExpectReferenceBytes(layout, row, round % 2 == 0 ? layout.width : std::int64_t{1} << 24);
        if (HasFatalFailure()) return;
    }
}

TEST_P(FieldDecodingOn, EveryValueOfEachFieldWidthGivesTheReferenceBytes) {
    // Blue of each width from 1 to 16 bits in the lowest bits, taking every value in turn;
    // green and red above it, with values that vary along the row.
    for (int bits = 1; bits <= kScaledFieldBits; ++bits) {
        BitmapLayout layout{};
        layout.bitCount = 32;
        layout.form = PixelForm::kBitFields;
        const int greenBits = std::min(bits, (32 - bits) / 2), redBits = std::min(bits, 32 - bits - greenBits);
        layout.fields[0] = Field(0, bits);
        layout.fields[1] = Field(bits, greenBits);
        layout.fields[2] = Field(32 - redBits, redBits);
        // A few pixels more than the values, so that the last ones fall past the vector steps.
        layout.width = (1 << bits) + 5;
        std::vector<std::uint8_t> row(StoredRowBytes(layout.width, 32));
        for (std::int32_t x = 0; x < layout.width; ++x) {
            const std::uint32_t v = static_cast<std::uint32_t>(x) & ((1u << bits) - 1);
            const std::uint32_t pixel = v | ((static_cast<std::uint32_t>(x) * 2654435761u) & ~((1u << bits) - 1));
            std::memcpy(row.data() + 4 * static_cast<std::size_t>(x), &pixel, 4);
        }
        if (std::endian::native == std::endian::big)
            for (std::size_t k = 0; k < row.size(); k += 4) std::reverse(row.begin() + static_cast<std::ptrdiff_t>(k),
                                                                         row.begin() + static_cast<std::ptrdiff_t>(k + 4));
        ExpectReferenceBytes(layout, row, layout.width);
        if (HasFatalFailure()) return;
    }
}

TEST(FieldScaling, EveryWidthUpToTheVectorLimitHasAnExactFactorAndTheCheckRejectsWrongOnes) {
    for (int bits = 1; bits <= kScaledFieldBits; ++bits) {
        const std::uint32_t factor = ScaledFieldFactor(bits);
        ASSERT_NE(factor, 0u) << bits << " bits";
        EXPECT_TRUE(ScalesExactly(bits, factor)) << bits << " bits";
        // A factor a little low misses the top values; the next width's, most of them.
        EXPECT_FALSE(ScalesExactly(bits, factor - factor / 64)) << bits << " bits";
        if (bits < kScaledFieldBits) {
            EXPECT_FALSE(ScalesExactly(bits, ScaledFieldFactor(bits + 1))) << bits << " bits";
        }
    }
    EXPECT_EQ(ScaledFieldFactor(kScaledFieldBits + 1), 0u);
}

// Rows are decoded with the fastest vector decoder this processor runs, where there is one.
TEST(FieldScaling, PreparedDecodersUseTheFastestVectorDecoderThatRunsHere) {
    int count = 0;
    const FieldRowDecoder* const* compiled = CompiledFieldRowDecoders(&count);
    const FieldRowDecoder* fastest = nullptr;
    for (int k = count - 1; k >= 0; --k)
        if (FieldRowDecoderRunsHere(*compiled[k])) fastest = compiled[k];
    BitmapLayout layout{};
    layout.bitCount = 32;
    layout.form = PixelForm::kBitFields;
    layout.width = 4000;
    layout.fields[0] = Field(0, 10), layout.fields[1] = Field(10, 10), layout.fields[2] = Field(20, 10);
    RowDecoder decoder;
    PrepareRowDecoder(layout, 4000, &decoder);
    EXPECT_EQ(decoder.fieldRowDecoder, fastest) << (fastest != nullptr ? fastest->name : "no vector decoder");
    FinishRowDecoder(&decoder);
}

TEST(RowDecoding, WholeImagesReadInChunksGiveTheReferenceRows) {
    // Images of several chunks of rows, and one whose single row is larger than a chunk.
    struct Case {
        std::uint16_t bits;
        std::int32_t width, height;
    };
    const Case cases[] = {{1, 3001, 700}, {4, 1003, 600}, {8, 999, 300}, {16, 701, 400}, {32, 70001, 3}, {32, 333, -900}};
    std::mt19937 g(22);
    for (const Case& c : cases) {
        const std::int64_t rows = c.height < 0 ? -std::int64_t{c.height} : c.height;
        const std::uint64_t rowBytes = StoredRowBytes(c.width, c.bits);
        fixture::RawBmp raw{.width = c.width, .height = c.height, .bitCount = c.bits};
        if (c.bits <= 8)
            for (unsigned k = 0; k < 4u << c.bits; ++k) raw.afterHeader.push_back(static_cast<std::uint8_t>(g()));
        raw.pixels.resize(static_cast<std::size_t>(rowBytes * static_cast<std::uint64_t>(rows)));
        for (auto& b : raw.pixels) b = static_cast<std::uint8_t>(g());
        const std::vector<std::uint8_t> file = fixture::EncodeRaw(raw);
        const fixture::ReadOutcome out = fixture::Read(file);
        ASSERT_EQ(out.result, ReadResult::kOk) << c.bits << " bits: " << out.reason;

        BitmapLayout layout{};
        const MemoryBytes bytes{file.data(), file.size()};
        char reason[128];
        ASSERT_EQ(ReadLayout(MemorySource(&bytes), &layout, reason, sizeof reason), LayoutResult::kOk) << reason;
        std::vector<std::uint8_t> expected(3 * static_cast<std::size_t>(c.width) * static_cast<std::size_t>(rows));
        for (std::int64_t y = 0; y < rows; ++y)
            DecodeRowReference(file.data() + layout.pixelOffset + static_cast<std::uint64_t>(y) * rowBytes, layout,
                               expected.data() + 3 * static_cast<std::size_t>(c.width) * static_cast<std::size_t>(y));
        EXPECT_TRUE(out.picture.bgr == expected) << c.bits << " bits, " << c.width << " x " << c.height;
    }
}

}  // namespace
