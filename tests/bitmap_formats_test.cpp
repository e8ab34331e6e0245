// Every pixel form the reader decodes to 24 bits: colour tables, RLE, 16 and 32-bit fields,
// OS/2 headers; and the hostile variants of each.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "read_fixture.h"

namespace {

using fixture::Picture;
using fixture::RawBmp;
using fixture::Read;
using fixture::ReadOutcome;
using varnelith::ReadResult;

using Colour = std::array<std::uint8_t, 3>;  // blue, green, red

// With entryBytes 3 the table is bare blue, green, red triples; with 4, each triple is followed by
// a non-zero filler byte, so a decoder stepping or reading wrongly gives visibly different
// colours.
std::vector<std::uint8_t> TableBytes(const std::vector<Colour>& colours, int entryBytes) {
    std::vector<std::uint8_t> t;
    for (const Colour& c : colours) {
        t.insert(t.end(), c.begin(), c.end());
        if (entryBytes == 4) t.push_back(0x77);  // the reserved byte is not a colour
    }
    return t;
}

std::vector<Colour> RandomColours(std::size_t n, std::mt19937& g) {
    std::vector<Colour> colours(n);
    for (Colour& c : colours)
        for (auto& b : c) b = static_cast<std::uint8_t>(g());
    return colours;
}

// The picture an indexed image shows: each index's colour, black past the table.
Picture Indexed(const std::vector<std::vector<unsigned>>& rows, const std::vector<Colour>& table) {
    // The size comes from rows[0], so rows must not be empty and its rows must be equally long.
    // Row 0 is the first row stored in the file, whichever way up the image is.
    Picture p = fixture::Filled(static_cast<std::int32_t>(rows[0].size()), static_cast<std::int32_t>(rows.size()), 0);
    for (std::int32_t y = 0; y < p.rows; ++y)
        for (std::int32_t x = 0; x < p.width; ++x)
            for (int c = 0; c < 3; ++c) p.At(x, y, c) = rows[y][x] < table.size() ? table[rows[y][x]][c] : 0;
    return p;
}

// The limit itself is excluded. Passing the full range of a depth, not the table's size, is what
// yields indices past a short table.
std::vector<std::vector<unsigned>> RandomIndices(int width, int rows, unsigned limit, std::mt19937& g) {
    std::vector<std::vector<unsigned>> r(rows, std::vector<unsigned>(width));
    for (auto& row : r)
        for (auto& i : row) i = g() % limit;
    return r;
}

TEST(IndexedBitmaps, EveryDepthAndTableSizeDecodesToItsColours) {
    std::mt19937 g(1);
    for (int bits : {1, 2, 4, 8}) {
        const unsigned full = 1u << bits;
        // A count of 0 in the header stands for a full table of 2^bits entries. At 4 bits the two
        // passes therefore write 16 entries with count 0, then 8 entries with count 8, where
        // indices 8 to 15 have no colour.
        for (unsigned used : {0u, full / 2 == 0 ? 1u : full / 2}) {
            for (int height : {5, -5}) {  // bottom-up and top-down
                const std::size_t entries = used == 0 ? full : used;
                const std::vector<Colour> table = RandomColours(entries, g);
                // Indices up to the full range: those past a short table are black.
                const auto rows = RandomIndices(13, 5, full, g);
                // Thirteen pixels end in the middle of a byte at 1, 2 and 4 bits (13, 26 and 52
                // bits), so the decoder must stop partway through the last one.
                RawBmp raw{.width = 13, .height = height, .bitCount = static_cast<std::uint16_t>(bits),
                           .clrUsed = used, .afterHeader = TableBytes(table, 4),
                           .pixels = fixture::PackIndices(rows, bits)};
                const ReadOutcome out = Read(fixture::EncodeRaw(raw));
                ASSERT_EQ(out.result, ReadResult::kOk) << bits << " bits: " << out.reason;
                // The expected picture is the same for both heights, because rows are compared in
                // stored order; only the sign of biHeight tells which way up they go.
                EXPECT_EQ(out.picture, Indexed(rows, table)) << bits << " bits, " << used << " used";
                EXPECT_EQ(out.info.biHeight, height);
                // The returned header describes the decoded pixels, not the file: 24 bits and no
                // colour table.
                EXPECT_EQ(out.info.biBitCount, 24);
                EXPECT_EQ(out.info.biClrUsed, 0u);
                // This test sets no resolution, so these are the fixture's own values carried
                // through the read. They differ, so swapping the two axes would fail.
                EXPECT_EQ(out.info.biXPelsPerMeter, 2835);
                EXPECT_EQ(out.info.biYPelsPerMeter, 3780);
            }
        }
    }
}

TEST(IndexedBitmaps, Os2HeadersWithTheirTables) {
    std::mt19937 g(2);
    // Indices below 256 with a 256-entry table: none is past the end, so a wrong entry size shows
    // up as wrong colours.
    const auto rows = RandomIndices(7, 3, 256, g);
    const std::vector<Colour> table = RandomColours(256, g);
    // OS/2 1.x: 16-bit sizes and 3-byte table entries.
    ReadOutcome out = Read(fixture::EncodeRaw({.infoSize = 12, .width = 7, .height = 3, .bitCount = 8,
                                               .afterHeader = TableBytes(table, 3),
                                               .pixels = fixture::PackIndices(rows, 8)}));
    ASSERT_EQ(out.result, ReadResult::kOk) << out.reason;
    EXPECT_EQ(out.picture, Indexed(rows, table));
    // OS/2 2.x, 16-byte header: 4-byte entries.
    out = Read(fixture::EncodeRaw({.infoSize = 16, .width = 7, .height = 3, .bitCount = 8,
                                   .afterHeader = TableBytes(table, 4),
                                   .pixels = fixture::PackIndices(rows, 8)}));
    ASSERT_EQ(out.result, ReadResult::kOk) << out.reason;
    EXPECT_EQ(out.picture, Indexed(rows, table));
    // A 24-bit OS/2 1.x file, and OS/2 2.x compressions that are not read.
    const Picture p = fixture::Random(5, 2, 3);
    std::vector<std::uint8_t> pixels = fixture::EncodeBmp(p);
    // Only the stored rows are kept, since EncodeRaw puts its own 12-byte header before them.
    pixels.erase(pixels.begin(), pixels.begin() + 54);
    out = Read(fixture::EncodeRaw({.infoSize = 12, .width = 5, .height = 2, .bitCount = 24, .pixels = pixels}));
    ASSERT_EQ(out.result, ReadResult::kOk) << out.reason;
    EXPECT_EQ(out.picture, p);
    // The header size decides what a compression number means. In a Windows header 3 is bit
    // fields, but in this 64-byte OS/2 header it is Huffman 1D, so the reader must look at the
    // size first.
    EXPECT_EQ(Read(fixture::EncodeRaw({.infoSize = 64, .width = 5, .height = 2, .bitCount = 1,
                                       .compression = 3, .afterHeader = std::vector<std::uint8_t>(8)})).reason,
              "Huffman 1D compression");
    // No pixels are supplied, yet the reason names the compression: that check has to come before
    // the one for enough pixel data.
    EXPECT_EQ(Read(fixture::EncodeRaw({.infoSize = 64, .width = 5, .height = 2, .bitCount = 24, .compression = 4})).reason,
              "RLE24 compression");
}

// Tables that bfOffBits cuts short, as OS/2 1.x writers store them (pal8os2sp.bmp: 252 of its
// 256 entries, bfOffBits 14 + 12 + 252 x 3): the stored entries give the colours of their
// indices, and an index past them the colour of the pixel bytes where the table's declared
// length runs on, as Pillow and ImageMagick read such files.
TEST(IndexedBitmaps, TablesThatThePixelOffsetCutsShortAreReadAsThePeersReadThem) {
    struct Case {
        const char* name;
        std::uint32_t infoSize;
        int bits;
        std::uint32_t clrUsed;
        std::size_t stored;  // the entries before bfOffBits
    };
    const Case cases[] = {
        {"OS/2 1.x, 8 bits, 252 entries", 12, 8, 0, 252},
        {"OS/2 1.x, 4 bits, 1 entry", 12, 4, 0, 1},
        {"OS/2 1.x, 1 bit, 1 entry", 12, 1, 0, 1},
        {"OS/2 2.x, 8 bits, 200 entries", 16, 8, 0, 200},
        {"40 bytes, 2 bits, 3 entries", 40, 2, 0, 3},
        {"40 bytes, 8 bits, 16 of 256 declared", 40, 8, 256, 16},
        {"40 bytes, 8 bits, 16 of 100 declared", 40, 8, 100, 16},
    };
    std::mt19937 g(5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t entryBytes = c.infoSize == 12 ? 3 : 4;
        const unsigned declared = c.clrUsed == 0 ? 1u << c.bits : c.clrUsed;
        const std::vector<Colour> table = RandomColours(c.stored, g);
        for (unsigned limit : {static_cast<unsigned>(c.stored), 1u << c.bits}) {
            const auto rows = RandomIndices(64, 16, limit, g);
            const RawBmp raw{.infoSize = c.infoSize, .width = 64, .height = 16,
                             .bitCount = static_cast<std::uint16_t>(c.bits), .clrUsed = c.clrUsed,
                             .afterHeader = TableBytes(table, static_cast<int>(entryBytes)),
                             .pixels = fixture::PackIndices(rows, c.bits)};
            // The declared entries past the stored ones, from the first pixel bytes; black past them all.
            std::vector<Colour> peers = table;
            for (std::size_t k = c.stored; k < declared; ++k) {
                const std::size_t at = (k - c.stored) * entryBytes;
                peers.push_back({raw.pixels[at], raw.pixels[at + 1], raw.pixels[at + 2]});
            }
            const ReadOutcome out = Read(fixture::EncodeRaw(raw));
            ASSERT_EQ(out.result, ReadResult::kOk) << out.reason;
            EXPECT_EQ(out.picture, Indexed(rows, peers)) << "indices below " << limit;
        }
    }
}

TEST(IndexedBitmaps, ShortTablesThatHoldNoEntryOrRunPastTheFileAreRefused) {
    std::mt19937 g(6);
    const auto rows = RandomIndices(8, 1, 252, g);
    // Room for no whole entry before the pixels.
    EXPECT_EQ(Read(fixture::EncodeRaw({.infoSize = 12, .width = 8, .height = 1, .bitCount = 8,
                                       .afterHeader = std::vector<std::uint8_t>(2),
                                       .pixels = fixture::PackIndices(rows, 8)})).reason,
              "colour table does not fit before the pixels");
    // 252 entries stored, and a file that ends before the 256 it declares do.
    EXPECT_EQ(Read(fixture::EncodeRaw({.infoSize = 12, .width = 8, .height = 1, .bitCount = 8,
                                       .afterHeader = TableBytes(RandomColours(252, g), 3),
                                       .pixels = fixture::PackIndices(rows, 8)})).reason,
              "file ends inside the colour table");
}

// The expected byte of a field: round(v x 255 / (2^n - 1)), computed another way.
std::uint8_t Scaled(std::uint32_t pixel, std::uint32_t mask) {
    // The mask must be non-zero and without gaps, or the first loop would never find its lowest
    // bit. For 0x03E0 these loops give shift 5 and n 5.
    int shift = 0, n = 0;
    while (!((mask >> shift) & 1)) ++shift;
    while (shift + n < 32 && ((mask >> (shift + n)) & 1)) ++n;
    const double v = static_cast<double>((pixel & mask) >> shift);
    // A 5-bit value of 16 gives 16 x 255 / 31 = 131.6, so 132. An exact half cannot occur, because
    // 2^n - 1 is odd, so the way lround breaks ties does not matter.
    return static_cast<std::uint8_t>(std::lround(v * 255.0 / (std::ldexp(1.0, n) - 1.0)));
}

struct FieldCase {
    const char* name;
    std::uint32_t infoSize;
    std::uint16_t bits;
    std::uint32_t compression;
    // The a mask goes into the file but not into the expected picture, which has three channels:
    // alpha must not affect the colours.
    std::uint32_t r, g, b, a;
    // Matters only when compression is not 0. True writes the masks as bytes behind the info
    // header; false hands them to the fixture as header fields.
    bool masksAfterHeader;
};

TEST(BitFieldBitmaps, FieldsOfAnyWidthScaleToBytesByRounding) {
    // The fields run from 2 bits, which must be stretched to a byte, to 11 bits, which must be
    // reduced. With compression 0 no masks are written, so the reader has to supply the ones
    // listed here itself.
    const FieldCase cases[] = {
        {"16-bit default 5-5-5", 40, 16, 0, 0x7C00, 0x03E0, 0x001F, 0, false},
        {"16-bit 5-6-5 after the header", 40, 16, 3, 0xF800, 0x07E0, 0x001F, 0, true},
        {"16-bit 4-4-4-4 in a 56-byte header", 56, 16, 3, 0x0F00, 0x00F0, 0x000F, 0xF000, false},
        {"16-bit 1-5-5-5 alpha bit fields", 40, 16, 6, 0x7C00, 0x03E0, 0x001F, 0x8000, true},
        {"32-bit default 8-8-8", 40, 32, 0, 0xFF0000, 0xFF00, 0xFF, 0, false},
        {"32-bit 8-8-8 in a V4 header", 108, 32, 3, 0xFF000000, 0xFF0000, 0xFF00, 0xFF, false},
        {"32-bit 10-10-10 in a V5 header", 124, 32, 3, 0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000, false},
        {"32-bit 2-3-4 fields", 52, 32, 3, 0x00000600, 0x000001C0, 0x0000003C, 0, false},
        {"32-bit 11-11-10", 56, 32, 3, 0xFFE00000, 0x001FFC00, 0x000003FF, 0, false},
    };
    std::mt19937 gen(4);
    for (const FieldCase& c : cases) {
        for (int height : {3, -3}) {
            const int W = 5, bytes = c.bits / 8;
            // Rows are padded to a multiple of 4 bytes: five 16-bit pixels take 10 bytes and a
            // stride of 12, five 32-bit pixels exactly 20.
            const int stride = (W * bytes + 3) / 4 * 4;
            std::vector<std::uint8_t> pixels(stride * 3, 0);
            std::vector<std::uint32_t> values;
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < W; ++x) {
                    // Random values also set bits outside the masks, such as the top bit of 5-5-5,
                    // which the decoder must ignore.
                    std::uint32_t v = gen();
                    if (c.bits == 16) v &= 0xFFFF;
                    if (x == 0) v = 0xFFFFFFFFu >> (32 - c.bits);  // every field at its largest
                    if (x == 1) v = 0;
                    values.push_back(v);
                    // Bytes are written lowest first by shifting, so the file is the same whatever
                    // the byte order of the machine running the test.
                    for (int k = 0; k < bytes; ++k) pixels[y * stride + x * bytes + k] = static_cast<std::uint8_t>(v >> (8 * k));
                }
            RawBmp raw{.infoSize = c.infoSize, .width = W, .height = height, .bitCount = c.bits,
                       .compression = c.compression, .pixels = pixels};
            // Masks are stored red first, while the picture's channels start with blue; the
            // expected values below therefore pair channel 0 with c.b.
            const std::vector<std::uint32_t> masks = {c.r, c.g, c.b, c.a};
            if (c.compression != 0 && c.masksAfterHeader) {
                // Compression 6 puts four masks after the header (16 bytes), compression 3 only
                // three (12 bytes). Writing the wrong number would shift the pixels away from
                // where the reader expects them.
                for (std::size_t k = 0; k < (c.compression == 6 ? 4u : 3u); ++k)
                    for (int s = 0; s < 32; s += 8) raw.afterHeader.push_back(static_cast<std::uint8_t>(masks[k] >> s));
            } else if (c.compression != 0) {
                raw.headerMasks = masks;
            }
            const ReadOutcome out = Read(fixture::EncodeRaw(raw));
            ASSERT_EQ(out.result, ReadResult::kOk) << c.name << ": " << out.reason;
            Picture expected = fixture::Filled(W, 3, 0);
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < W; ++x) {
                    const std::uint32_t v = values[y * W + x];
                    expected.At(x, y, 0) = Scaled(v, c.b);
                    expected.At(x, y, 1) = Scaled(v, c.g);
                    expected.At(x, y, 2) = Scaled(v, c.r);
                }
            EXPECT_EQ(out.picture, expected) << c.name;
            EXPECT_EQ(out.info.biHeight, height) << c.name;
        }
    }
}

TEST(BitFieldBitmaps, MasksThatCannotDescribeAColourAreRefused) {
    // Each case breaks a single rule, so the reason does not depend on the order of the checks.
    // 0x0FE0 shares bit 11 with 0xF800, 0x0011 sets bits 0 and 4 only, and 0x1F800 reaches bit 16
    // of a 16-bit pixel.
    const struct {
        std::uint32_t r, g, b;
        const char* reason;
    } cases[] = {
        {0xF800, 0x07E0, 0, "empty bit-field mask"},
        {0xF800, 0x0FE0, 0x001F, "bit-field masks overlap"},
        {0xF000, 0x07E0, 0x0011, "bit-field mask 0x00000011 has gaps"},
        {0x1F800, 0x07E0, 0x001F, "bit-field mask 0x0001F800 wider than the pixel"},
    };
    for (const auto& c : cases) {
        // Two 16-bit pixels fill one 4-byte row, so the pixel data is complete and only the masks
        // can cause the refusal.
        RawBmp raw{.infoSize = 52, .width = 2, .height = 1, .bitCount = 16, .compression = 3,
                   .headerMasks = {c.r, c.g, c.b}, .pixels = std::vector<std::uint8_t>(4)};
        const ReadOutcome out = Read(fixture::EncodeRaw(raw));
        EXPECT_EQ(out.result, ReadResult::kUnsupported) << c.reason;
        EXPECT_EQ(out.reason, c.reason);
    }
    // Masks after a 40-byte header must be there before the pixels.
    RawBmp raw{.width = 2, .height = 1, .bitCount = 16, .compression = 3, .afterHeader = {0, 0xF8, 0, 0},
               .pixels = std::vector<std::uint8_t>(4)};
    // Only the red mask, 0x0000F800, is present: 4 of the 12 bytes that compression 3 needs.
    EXPECT_EQ(Read(fixture::EncodeRaw(raw)).reason, "bit-field masks do not fit before the pixels");
}

// An RLE file: 8-colour table, the given stream.
std::vector<std::uint8_t> RleFile(int bits, int width, int height, std::vector<std::uint8_t> stream,
                                  const std::vector<Colour>& table) {
    // The height is passed on as given, so a negative one makes a top-down file. The colour count
    // is the table's real size, which lets tests use indices past its end.
    return fixture::EncodeRaw({.width = width, .height = height, .bitCount = static_cast<std::uint16_t>(bits),
                               .compression = bits == 8 ? 1u : 2u,
                               .clrUsed = static_cast<std::uint32_t>(table.size()),
                               .afterHeader = TableBytes(table, 4), .pixels = std::move(stream)});
}

// Rows of colour indices, -1 for pixels the stream never sets.
Picture Expect(const std::vector<std::vector<int>>& rows, const std::vector<Colour>& table) {
    // The first row listed is the first one the stream draws, which is the bottom of the image.
    Picture p = fixture::Filled(static_cast<std::int32_t>(rows[0].size()), static_cast<std::int32_t>(rows.size()), 0);
    for (std::int32_t y = 0; y < p.rows; ++y)
        for (std::int32_t x = 0; x < p.width; ++x)
            for (int c = 0; c < 3; ++c)
                p.At(x, y, c) = rows[y][x] < 0 || rows[y][x] >= static_cast<int>(table.size()) ? 0 : table[rows[y][x]][c];
    return p;
}

TEST(RleBitmaps, Rle8RunsAbsoluteRunsJumpsAndEarlyEnds) {
    std::mt19937 g(5);
    const std::vector<Colour> table = RandomColours(8, g);
    // The first two records already fill the row of 6, so the run of nines starts at the edge and
    // writes nothing. It must not spill into row 1 either: the end of line that follows moves to
    // (0, 1), and the jump from there lands on (2, 2).
    const std::vector<std::uint8_t> stream = {
        3, 1,          // row 0: three of colour 1
        0, 3, 2, 3, 4, 0,  // an absolute run of 3 (2, 3, 4), padded to a word
        9, 5,          // a run past the end of the row: cut off at the edge
        0, 0,          // end of line
        0, 2, 2, 1,    // row 1 untouched; jump right 2 and up 1, to (2, 2)
        2, 6,          // row 2: colour 6 at 2 and 3
        0, 0,          // end of line: the rest of row 2 is black
        1, 7,          // row 3: one pixel of 7 ...
        0, 1,          // ... and the end of the bitmap: the rest is black
    };
    const ReadOutcome out = Read(RleFile(8, 6, 5, stream, table));
    ASSERT_EQ(out.result, ReadResult::kOk) << out.reason;
    // Pixels the stream skips are black, not colour 0 of the table, which this stream never uses.
    EXPECT_EQ(out.picture, Expect({{1, 1, 1, 2, 3, 4},
                                   {-1, -1, -1, -1, -1, -1},
                                   {-1, -1, 6, 6, -1, -1},
                                   {7, -1, -1, -1, -1, -1},
                                   {-1, -1, -1, -1, -1, -1}}, table));
    EXPECT_EQ(out.info.biBitCount, 24);
    EXPECT_EQ(out.info.biCompression, 0u);
}

TEST(RleBitmaps, Rle4AlternatesNibblesInRunsAndAbsoluteRuns) {
    std::mt19937 g(6);
    const std::vector<Colour> table = RandomColours(16, g);
    // Absolute data is padded to an even number of bytes: 3 nibbles take 2 bytes, 5 nibbles take 3
    // and a filler. Reading the filler as a record would put everything after it out of step.
    const std::vector<std::uint8_t> stream = {
        5, 0x12,             // 1 2 1 2 1
        0, 3, 0x34, 0x50,    // absolute: 3 4 5 (2 bytes, already a word)
        0, 0,
        0, 5, 0x67, 0x89, 0xA0, 0,  // absolute: 6 7 8 9 10 (3 bytes, padded to 4)
        4, 0xBC,             // B C B C, of which three fit
        0, 2, 1, 5,          // a jump past the top of the image: the rest is dropped
        3, 0xDD,
        0, 1,
    };
    const ReadOutcome out = Read(RleFile(4, 8, 2, stream, table));
    ASSERT_EQ(out.result, ReadResult::kOk) << out.reason;
    // Row 1 has five pixels before the run of 0xBC, leaving room for 11, 12, 11. Colour 13 is in
    // the table, so it would show if the run after the jump were drawn.
    EXPECT_EQ(out.picture, Expect({{1, 2, 1, 2, 1, 3, 4, 5}, {6, 7, 8, 9, 10, 11, 12, 11}}, table));
}

TEST(RleBitmaps, AStreamWithoutItsEndIsRefusedAtEveryLength) {
    std::mt19937 g(7);
    const std::vector<Colour> table = RandomColours(4, g);
    // The stream has a run, a padded absolute run, an end of line, a jump and the end mark, so the
    // cuts fall inside each kind of record.
    const std::vector<std::uint8_t> stream = {2, 1, 0, 3, 1, 2, 3, 0, 0, 0, 0, 2, 1, 0, 1, 3, 0, 1};
    const std::vector<std::uint8_t> whole = RleFile(8, 5, 3, stream, table);
    // The uncut file must read, or the refusals below would prove nothing about the cut.
    ASSERT_EQ(Read(whole).result, ReadResult::kOk);
    // This holds because the stream is the last thing in the file.
    const std::size_t pixelsAt = whole.size() - stream.size();
    for (std::size_t length = 0; length < whole.size(); ++length) {
        const ReadOutcome out = Read({whole.begin(), whole.begin() + length});
        ASSERT_EQ(out.result, ReadResult::kUnsupported) << length;
        // From here on the headers and table are complete and only the stream is short, down to an
        // empty one when length equals pixelsAt. Shorter files fail earlier: within the table
        // either of two reasons is accepted, and below 54 bytes only the result is checked.
        if (length >= pixelsAt) {
            EXPECT_EQ(out.reason, "RLE data ends before its end-of-bitmap mark") << length;
        } else if (length >= 54) {
            EXPECT_TRUE(out.reason == "colour table does not fit before the pixels" ||
                        out.reason == "pixel data offset past the end of the file") << length << out.reason;
        }
    }
}

TEST(RleBitmaps, HostileStreamsEndInAStatus) {
    std::mt19937 g(8);
    const std::vector<Colour> table = RandomColours(2, g);
    // Indices past the table are black; jumps and runs far outside write nothing.
    ReadOutcome out = Read(RleFile(8, 3, 2, {3, 200, 0, 2, 255, 255, 255, 9, 0, 0, 0, 1}, table));
    ASSERT_EQ(out.result, ReadResult::kOk) << out.reason;
    // Colour 200 fills row 0 but is not in the two-entry table, so it is black. The jump of 255 by
    // 255 then leaves the image, and the run of 255 pixels has nowhere to land.
    EXPECT_EQ(out.picture, fixture::Filled(3, 2, 0));
    // A tiny file that declares a giant image allocates nothing and is refused.
    out = Read(RleFile(8, 100000, 100000, {0, 1}, table));
    EXPECT_EQ(out.result, ReadResult::kUnsupported);
    // The size is 10,000,000,000 pixels, far over the limit of 2^28 and too large for a 32-bit
    // count, which would wrap.
    EXPECT_EQ(out.reason, "compressed image of more than 268435456 pixels");
    // RLE belongs to bottom-up images of its own depth.
    EXPECT_EQ(Read(RleFile(8, 3, -2, {0, 1}, table)).reason, "top-down RLE image");
    std::vector<std::uint8_t> wrongDepth = RleFile(8, 3, 2, {0, 1}, table);
    // Offset 28 is the bit depth. It is changed after encoding because RleFile picks the
    // compression from the depth and would never produce this mismatch.
    fixture::SetField16(wrongDepth, 28, 4);
    EXPECT_EQ(Read(wrongDepth).reason, "RLE8 compression with bit depth 4");
}

TEST(IndexedBitmaps, TablesAndRowsThatDoNotFitAreRefused) {
    std::mt19937 g(9);
    const auto rows = RandomIndices(9, 4, 16, g);
    const std::vector<std::uint8_t> whole = fixture::EncodeRaw(
        {.width = 9, .height = 4, .bitCount = 4, .afterHeader = TableBytes(RandomColours(16, g), 4),
         .pixels = fixture::PackIndices(rows, 4)});
    // 4-bit rows of 9 pixels are 5 bytes and 3 of padding; only the last row's may be missing.
    for (std::size_t cut = 1; cut <= 4; ++cut) {
        const ReadOutcome out = Read({whole.begin(), whole.end() - static_cast<std::ptrdiff_t>(cut)});
        EXPECT_EQ(out.result, cut <= 3 ? ReadResult::kOk : ReadResult::kUnsupported) << cut;
    }
    for (std::size_t length = 0; length < whole.size() - 3; ++length)
        ASSERT_EQ(Read({whole.begin(), whole.begin() + length}).result, ReadResult::kUnsupported) << length;
    // Pixels that start before the table's first entry ends.
    std::vector<std::uint8_t> overlapping = whole;
    fixture::SetField32(overlapping, 10, 54 + 3);
    EXPECT_EQ(Read(overlapping).reason, "colour table does not fit before the pixels");
}

}  // namespace
