// The Exif orientation reader on blocks and files made here: both byte orders, offsets and
// counts at the edges of the block and of 32 bits, where each container holds its block, and
// the cover cut of --fit with its rounding.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fit.h"
#include "forms/exif_orientation.h"

namespace {

using quorvantile::ExifContainer;
using quorvantile::ExifOrientation;
using Bytes = std::vector<std::uint8_t>;

void Put16(Bytes* b, std::uint32_t v, bool big) {
    if (big) b->insert(b->end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
    else b->insert(b->end(), {std::uint8_t(v), std::uint8_t(v >> 8)});
}

void Put32(Bytes* b, std::uint32_t v, bool big) {
    Put16(b, big ? v >> 16 : v & 0xFFFF, big);
    Put16(b, big ? v & 0xFFFF : v >> 16, big);
}

// A TIFF header whose first directory is at directory, with count entries declared and the
// orientation entry (type, values, value) as its last of entries written.
Bytes Tiff(bool big, std::uint32_t directory, std::uint32_t count, std::uint16_t type, std::uint32_t values,
           std::uint16_t value, int written = 1) {
    Bytes b = big ? Bytes{'M', 'M'} : Bytes{'I', 'I'};
    Put16(&b, 42, big);
    Put32(&b, directory, big);
    if (directory >= 8 && directory < 64) b.resize(directory, 0);
    Put16(&b, count, big);
    for (int k = 0; k + 1 < written; ++k) {
        Put16(&b, 0x0100, big);  // ImageWidth, a LONG
        Put16(&b, 4, big);
        Put32(&b, 1, big);
        Put32(&b, 4032, big);
    }
    Put16(&b, 0x0112, big);
    Put16(&b, type, big);
    Put32(&b, values, big);
    Put16(&b, value, big);
    Put16(&b, 0, big);
    return b;
}

ExifOrientation Read(const Bytes& block) {
    const varnelith::MemoryBytes memory{block.data(), block.size()};
    return quorvantile::TiffOrientation(varnelith::MemorySource(&memory), 0, block.size());
}

ExifOrientation ReadFile(const Bytes& file, ExifContainer container) {
    const varnelith::MemoryBytes memory{file.data(), file.size()};
    return quorvantile::FileOrientation(varnelith::MemorySource(&memory), container);
}

TEST(ExifOrientation, TiffBlocksAtTheirEdges) {
    struct Case {
        const char* what;
        Bytes block;
        int orientation;
        bool damaged;
    };
    Bytes cutShort = Tiff(false, 8, 1, 3, 1, 6);
    cutShort.pop_back();  // the entry's last byte missing
    const Case cases[] = {
        {"little-endian", Tiff(false, 8, 1, 3, 1, 6), 6, false},
        {"big-endian", Tiff(true, 8, 1, 3, 1, 8), 8, false},
        {"third entry", Tiff(true, 8, 3, 3, 1, 2, 3), 2, false},
        {"directory further in", Tiff(false, 40, 1, 3, 1, 7), 7, false},
        {"no entries", Tiff(false, 8, 0, 3, 1, 6), 1, false},
        {"entry cut short", cutShort, 1, true},
        {"count past the block", Tiff(false, 8, 2, 3, 1, 6), 1, true},
        {"count 65535", Tiff(false, 8, 65535, 3, 1, 6), 1, true},
        {"directory at 2^32 - 1", Tiff(false, 0xFFFFFFFF, 1, 3, 1, 6), 1, true},
        {"directory at 2^32 - 2", Tiff(true, 0xFFFFFFFE, 1, 3, 1, 6), 1, true},
        {"directory inside the header", Tiff(false, 4, 1, 3, 1, 6), 1, true},
        {"values 2^32 - 1", Tiff(false, 8, 1, 3, 0xFFFFFFFF, 6), 1, true},
        {"type LONG", Tiff(false, 8, 1, 4, 1, 6), 1, true},
        {"value 0", Tiff(false, 8, 1, 3, 1, 0), 1, true},
        {"value 9", Tiff(false, 8, 1, 3, 1, 9), 1, true},
        {"value 0xFFFF", Tiff(true, 8, 1, 3, 1, 0xFFFF), 1, true},
        {"header of 7 bytes", Bytes{'I', 'I', 42, 0, 8, 0, 0}, 1, true},
        {"mixed byte order mark", Bytes{'I', 'M', 42, 0, 8, 0, 0, 0, 0, 0}, 1, true},
        {"empty", Bytes{}, 1, true},
    };
    for (const Case& c : cases) {
        const ExifOrientation found = Read(c.block);
        EXPECT_EQ(found.orientation, c.orientation) << c.what;
        EXPECT_EQ(found.damage != nullptr, c.damaged) << c.what;
    }
}

Bytes Png(const Bytes& before, const Bytes& after) {
    Bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const auto chunk = [&](const char* type, const Bytes& data) {
        Put32(&file, static_cast<std::uint32_t>(data.size()), true);
        file.insert(file.end(), type, type + 4);
        file.insert(file.end(), data.begin(), data.end());
        Put32(&file, 0, true);  // the CRC, which the PNG reader checks, not this one
    };
    chunk("IHDR", Bytes(13, 0));
    if (!before.empty()) chunk("eXIf", before);
    chunk("IDAT", Bytes(4, 0));
    if (!after.empty()) chunk("eXIf", after);
    chunk("IEND", Bytes{});
    return file;
}

TEST(ExifOrientation, WhereEachContainerHoldsItsBlock) {
    const Bytes block = Tiff(true, 8, 1, 3, 1, 6);
    Bytes prefixed = {'E', 'x', 'i', 'f', 0, 0};
    prefixed.insert(prefixed.end(), block.begin(), block.end());
    EXPECT_EQ(ReadFile(Png(block, {}), ExifContainer::kPng).orientation, 6);
    EXPECT_EQ(ReadFile(Png(prefixed, {}), ExifContainer::kPng).orientation, 6);
    // After the image data it is not looked for.
    EXPECT_EQ(ReadFile(Png({}, block), ExifContainer::kPng).orientation, 1);
    // A chunk that declares more than the file holds.
    Bytes cut = Png(block, {});
    cut.resize(8 + 25 + 8 + 4);
    EXPECT_NE(ReadFile(cut, ExifContainer::kPng).damage, nullptr);

    // JPEG: SOI, fill bytes, an APP0, an APP1 that is XMP, then the Exif APP1, before SOS.
    Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xFF, 0xE0};
    Put16(&jpeg, 2 + 5, true);
    jpeg.insert(jpeg.end(), {'J', 'F', 'I', 'F', 0});
    jpeg.insert(jpeg.end(), {0xFF, 0xE1});
    Put16(&jpeg, 2 + 4, true);
    jpeg.insert(jpeg.end(), {'h', 't', 't', 'p'});
    jpeg.insert(jpeg.end(), {0xFF, 0xE1});
    Put16(&jpeg, static_cast<std::uint32_t>(2 + prefixed.size()), true);
    jpeg.insert(jpeg.end(), prefixed.begin(), prefixed.end());
    jpeg.insert(jpeg.end(), {0xFF, 0xDA, 0, 2, 0xFF, 0xD9});
    EXPECT_EQ(ReadFile(jpeg, ExifContainer::kJpeg).orientation, 6);
    // The same segment after SOS is not a header's.
    Bytes late = {0xFF, 0xD8, 0xFF, 0xDA, 0, 2};
    late.insert(late.end(), jpeg.begin() + 2, jpeg.end());
    EXPECT_EQ(ReadFile(late, ExifContainer::kJpeg).orientation, 1);
    // A segment length below 2 ends the search.
    EXPECT_EQ(ReadFile(Bytes{0xFF, 0xD8, 0xFF, 0xE1, 0, 1, 0, 0}, ExifContainer::kJpeg).orientation, 1);

    // WebP: VP8X, an odd-sized chunk (padded), then EXIF.
    Bytes chunks = {'V', 'P', '8', 'X'};
    Put32(&chunks, 10, false);
    chunks.resize(chunks.size() + 10, 0);
    chunks.insert(chunks.end(), {'A', 'B', 'C', 'D'});
    Put32(&chunks, 3, false);
    chunks.insert(chunks.end(), {1, 2, 3, 0});
    chunks.insert(chunks.end(), {'E', 'X', 'I', 'F'});
    Put32(&chunks, static_cast<std::uint32_t>(block.size()), false);
    chunks.insert(chunks.end(), block.begin(), block.end());
    Bytes webp = {'R', 'I', 'F', 'F'};
    Put32(&webp, static_cast<std::uint32_t>(4 + chunks.size()), false);
    webp.insert(webp.end(), {'W', 'E', 'B', 'P'});
    webp.insert(webp.end(), chunks.begin(), chunks.end());
    EXPECT_EQ(ReadFile(webp, ExifContainer::kWebp).orientation, 6);
    // A RIFF size that ends before the EXIF chunk hides it.
    Bytes short_riff = webp;
    short_riff[4] = 4 + 18 + 12;
    short_riff[5] = short_riff[6] = short_riff[7] = 0;
    EXPECT_EQ(ReadFile(short_riff, ExifContainer::kWebp).orientation, 1);
}

TEST(CoverCut, KeepsOneSideAndRoundsTheOther) {
    struct Case {
        std::int32_t baseWidth, baseHeight, width, height;
        quorvantile::Rectangle cut;
    };
    const Case cases[] = {
        {4032, 3024, 3024, 4032, {0, 882, 3024, 2268}},  // a portrait onto a landscape
        {3024, 4032, 4032, 3024, {882, 0, 2268, 3024}},
        {64, 48, 32, 24, {0, 0, 32, 24}},                  // the same shape: no cut
        {64, 48, 40, 50, {0, 10, 40, 30}},
        {100, 3, 10, 10, {0, 4, 10, 1}},                   // 0.3 rows rounds up to 1
        {10, 10, 7, 2, {2, 0, 2, 2}},                      // 2 of 7 columns, 2 cut left, 3 right
        {3, 2, 5, 5, {0, 1, 5, 3}},                        // 3.33 rows: 3, the odd row cut at the bottom
        {2, 1, 5, 1, {1, 0, 2, 1}},
    };
    for (const Case& c : cases) {
        const quorvantile::Rectangle r = quorvantile::CoverRectangle(c.baseWidth, c.baseHeight, c.width, c.height);
        EXPECT_EQ((std::vector<int>{r.left, r.top, r.width, r.height}),
                  (std::vector<int>{c.cut.left, c.cut.top, c.cut.width, c.cut.height}))
            << c.baseWidth << "x" << c.baseHeight << " <- " << c.width << "x" << c.height;
    }
    EXPECT_FALSE(quorvantile::ShapesDiffer(64, 48, 63, 48));
    EXPECT_TRUE(quorvantile::ShapesDiffer(64, 48, 61, 48));
    EXPECT_FALSE(quorvantile::ShapesDiffer(4032, 3024, 1, 1));
}

}  // namespace
