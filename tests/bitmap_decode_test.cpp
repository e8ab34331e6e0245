// The row decoder's tables and stores against the pixel-by-pixel reference, for every indexed
// and bit-field form on thousands of random rows; and the whole-image read, which decodes in
// chunks of rows, against the reference row by row.
#include <gtest/gtest.h>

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
