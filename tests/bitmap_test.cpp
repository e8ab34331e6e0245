// Reading and writing 24-bit BMP files, and addressing their pixels.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "bitmap/bitmap.h"
#include "bmp_fixture.h"
#include "read_fixture.h"

namespace {

using fixture::BmpLayout;
using fixture::EncodeBmp;
using fixture::Picture;
using fixture::Read;
using fixture::ReadOutcome;
using namespace varnelith;

// Reads a valid file into an image the caller frees.
bool Load(std::vector<std::uint8_t>& bytes, BitmapImage* image) {
    // The view lives only for this call, so a loaded image must not depend on it. The reason is
    // dropped because callers only need success, after which they release the image with
    // FreeBitmap.
    const MemoryBytes memory{bytes.data(), bytes.size()};
    char reason[256];
    return ReadBitmap(MemorySource(&memory), image, reason, sizeof reason) == ReadResult::kOk;
}

TEST(PixelAddressing, RowsArePaddedToFourBytes) {
    // Width 3 needs 9 bytes and is padded to 12; width 4 needs exactly 12, hence the repeated
    // value.
    const std::int64_t strides[] = {4, 8, 12, 12, 16};
    for (std::int64_t w = 1; w <= 5; ++w) EXPECT_EQ(RowStride(w), strides[w - 1]) << w;
    EXPECT_EQ(PixelOffset(0, 1, 5, 0), 16);
    EXPECT_EQ(PixelOffset(2, 3, 5, 0) + 1, PixelOffset(2, 3, 5, 1));
    EXPECT_EQ(PixelOffset(2, 3, 5, 1) + 1, PixelOffset(2, 3, 5, 2));
}

TEST(PixelAddressing, OffsetsStayExactBeyondSixteenMebibytes) {
    // A row of 2999 pixels is 8997 bytes, padded to 9000. Past 2^24 = 16777216 binary32 holds
    // only even numbers, and these offsets are odd: a sum done in floats would be off by one.
    const std::int64_t W = 2999;
    EXPECT_EQ(RowStride(W), 9000);
    // Row 1998 starts at 1998 x 9000 = 17982000; pixel 2998 is 8994 bytes into it, green 1 more.
    EXPECT_EQ(PixelOffset(2998, 1998, W, 1), 17990995);
    // Row 5600 starts at 50400000; pixel 2 is 6 bytes into it.
    EXPECT_EQ(PixelOffset(2, 5600, W, 1), 50400007);
    EXPECT_NE(static_cast<std::int64_t>(static_cast<float>(17990995)), 17990995);
}

TEST(ReadBitmap, FindsThePixelsAtTheirOffsetWhateverTheHeaderLength) {
    const Picture picture = fixture::Random(5, 3, 1);
    // Pixels begin after the 14-byte file header, the info header and the gap, for example at 14 +
    // 40 + 1024 = 1078. A reader that assumed byte 54 would pass only with size 40 and no gap.
    for (std::uint32_t infoSize : {40u, 52u, 56u, 64u, 108u, 124u}) {
        for (std::uint32_t gap : {0u, 12u, 1024u}) {  // nothing, bit-field masks, a colour table
            const ReadOutcome outcome = Read(EncodeBmp(picture, {.infoSize = infoSize, .gap = gap}));
            ASSERT_EQ(outcome.result, ReadResult::kOk) << infoSize << " " << gap << outcome.reason;
            EXPECT_EQ(outcome.picture, picture) << infoSize << " " << gap;
        }
    }
}

TEST(ReadBitmap, SizesTheArrayFromTheGeometryNotFromBiSizeImage) {
    const Picture picture = fixture::Random(7, 4, 2);  // stride 24, 96 bytes
    // Values just below and above the true 96, plus 0 and one far past the end of the file: none
    // may shorten the read or refuse the file.
    for (std::int64_t sizeImage : {0, 1, 95, 96, 97, 100000}) {
        const ReadOutcome outcome = Read(EncodeBmp(picture, {.sizeImage = sizeImage}));
        ASSERT_EQ(outcome.result, ReadResult::kOk) << sizeImage;
        EXPECT_EQ(outcome.picture, picture) << sizeImage;
    }
}

TEST(ReadBitmap, AcceptsAMissingLastRowPaddingButNothingShorter) {
    const Picture picture = fixture::Random(5, 3, 3);  // 15 colour bytes and 1 padding byte a row
    std::vector<std::uint8_t> bytes = EncodeBmp(picture);
    // Drops the final padding byte: 48 pixel bytes become 47, still two full strides plus the last
    // row's 15 colour bytes. The next pop leaves 46 and cuts into the last pixel.
    bytes.pop_back();
    ReadOutcome outcome = Read(bytes);
    ASSERT_EQ(outcome.result, ReadResult::kOk) << outcome.reason;
    EXPECT_EQ(outcome.picture, picture);
    bytes.pop_back();
    outcome = Read(bytes);
    EXPECT_EQ(outcome.result, ReadResult::kUnsupported);
    EXPECT_EQ(outcome.reason, "file ends inside the pixel data");
}

TEST(ReadBitmap, RefusesATruncatedFileAtEveryLength) {
    // Rows of 4 pixels are exactly 12 bytes, so there is no padding to lose and even one missing
    // byte cuts into colour. A padded width would still load one byte short.
    const std::vector<std::uint8_t> whole = EncodeBmp(fixture::Random(4, 3, 4), {.infoSize = 124});
    const std::size_t headersEnd = 14 + 124;
    for (std::size_t length = 0; length < whole.size(); ++length) {
        const ReadOutcome outcome = Read({whole.begin(), whole.begin() + length});
        ASSERT_EQ(outcome.result, ReadResult::kUnsupported) << length;
        // The limit follows the declared 124 bytes: 54 to 137 bytes hold a whole 40-byte header,
        // yet still count as ending in the headers. At 138 the pixel offset equals the file
        // length, which either of the other reasons fits.
        if (length < headersEnd)
            EXPECT_EQ(outcome.reason, "file ends inside the headers") << length;
        else
            EXPECT_TRUE(outcome.reason == "file ends inside the pixel data" ||
                        outcome.reason == "pixel data offset past the end of the file")
                << length << ": " << outcome.reason;
    }
}

struct Hostile {
    const char* name;
    std::size_t offset;  // of the field to overwrite
    // The bit depth at 28 is a 2-byte field directly before the compression at 30; a 4-byte write
    // there would change both.
    int bytes;           // 2 or 4
    std::uint32_t value;
    const char* reason;
};

TEST(ReadBitmap, RefusesWhatItDoesNotSupportWithAReason) {
    // The base file is 3 x 2: headers to byte 54, then two 12-byte rows. Header size 12 makes the
    // fields 16 bits wide, so the depth comes from byte 24, the upper half of the 32-bit height 2,
    // and is 0. The height, now at byte 20, would be 0 too, so the expected reason also fixes that
    // the depth is checked first. Height INT32_MIN means 2147483648 top-down rows, a count that
    // does not fit in int32_t.
    const Hostile cases[] = {
        {"palette without its table", 28, 2, 8, "colour table does not fit before the pixels"},
        {"64 bits", 28, 2, 64, "64 bits per pixel"},
        {"no bits", 28, 2, 0, "bit depth 0"},
        {"odd bits", 28, 2, 12, "bit depth 12"},
        {"RLE8 on 24 bits", 30, 4, 1, "RLE8 compression with bit depth 24"},
        {"RLE4 on 24 bits", 30, 4, 2, "RLE4 compression with bit depth 24"},
        {"bit fields on 24 bits", 30, 4, 3, "bit fields with bit depth 24"},
        {"JPEG", 30, 4, 4, "embedded JPEG"},
        {"PNG", 30, 4, 5, "embedded PNG"},
        {"CMYK", 30, 4, 11, "CMYK compression"},
        {"unknown compression", 30, 4, 77, "compression 77"},
        {"OS/2 1.x header read from 40-byte fields", 14, 4, 12, "bit depth 0"},
        {"odd header", 14, 4, 41, "info header size 41"},
        {"huge header", 14, 4, 0xFFFFFFFF, "info header size 4294967295"},
        {"width 0", 18, 4, 0, "width 0"},
        {"width -1", 18, 4, 0xFFFFFFFF, "width -1"},
        {"width INT32_MIN", 18, 4, 0x80000000, "width -2147483648"},
        {"height 0", 22, 4, 0, "height 0"},
        {"offset 0", 10, 4, 0, "pixel data offset inside the headers"},
        {"offset inside the info header", 10, 4, 53, "pixel data offset inside the headers"},
        {"offset past the end", 10, 4, 0xFFFFFFFF, "pixel data offset past the end of the file"},
        {"width INT32_MAX", 18, 4, 0x7FFFFFFF, "file ends inside the pixel data"},
        {"height INT32_MAX", 22, 4, 0x7FFFFFFF, "file ends inside the pixel data"},
        {"height INT32_MIN", 22, 4, 0x80000000, "file ends inside the pixel data"},
        {"100000 wide", 18, 4, 100000, "file ends inside the pixel data"},
    };
    const std::vector<std::uint8_t> valid = EncodeBmp(fixture::Random(3, 2, 5));
    for (const Hostile& h : cases) {
        std::vector<std::uint8_t> bytes = valid;
        if (h.bytes == 2)
            fixture::SetField16(bytes, h.offset, static_cast<std::uint16_t>(h.value));
        else
            fixture::SetField32(bytes, h.offset, h.value);
        const ReadOutcome outcome = Read(bytes);
        EXPECT_EQ(outcome.result, ReadResult::kUnsupported) << h.name;
        EXPECT_EQ(outcome.reason, h.reason) << h.name;
    }
}

TEST(ReadBitmap, NamesOtherKindsOfImageButDoesNotRequireTheBmType) {
    // Only the first 24 bytes of a PNG. Bytes 14 to 17 are 'D', 'R', 0, 0, which would read as an
    // info header size of 21060, but the reason must name the wrong kind of file instead.
    const std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0x0D,
                                           'I', 'H', 'D', 'R', 0, 0, 0, 0x40, 0, 0, 0, 0x30};
    ReadOutcome outcome = Read(png);
    EXPECT_EQ(outcome.result, ReadResult::kUnsupported);
    EXPECT_EQ(outcome.reason, "not a BMP file");

    const Picture picture = fixture::Random(2, 2, 10);
    std::vector<std::uint8_t> marked = EncodeBmp(picture);
    marked[0] = 'X';
    outcome = Read(marked);
    ASSERT_EQ(outcome.result, ReadResult::kOk) << outcome.reason;
    EXPECT_EQ(outcome.picture, picture);
}

TEST(ReadBitmap, RefusesAGeometryTooLargeForAnOutputFile) {
    // 65536 x 65536 pixels need 12 GiB: more than a BMP's 32-bit sizes can describe, even
    // when the file is that long.
    std::vector<std::uint8_t> bytes = EncodeBmp(fixture::Random(1, 1, 6));
    fixture::SetField32(bytes, 18, 65536);
    fixture::SetField32(bytes, 22, 65536);
    // The second argument claims the full length without allocating it; otherwise the file would
    // be refused for ending inside the pixel data. The ull suffix is needed because 65536 x 65536
    // wraps to 0 in 32 bits. Rows of 196608 bytes need no padding.
    const ReadOutcome outcome = Read(bytes, 54 + 65536ull * 65536 * 3);
    EXPECT_EQ(outcome.result, ReadResult::kUnsupported);
    EXPECT_EQ(outcome.reason, "image too large for a BMP file");
}

TEST(OutputHeaders, AreTheHeadersOfItsBaseWithTheRealSizes) {
    std::vector<std::uint8_t> input = EncodeBmp(fixture::Random(5, 2, 7), {.infoSize = 124, .gap = 4});
    input[0] = 'X';  // the type is not tested on reading, and is always "BM" on writing
    fixture::SetField16(input, 6, 0x1234);
    fixture::SetField16(input, 8, 0x5678);
    // Distinct values in these four fields expose a swapped or dropped one. 0xFFFFFFFE is -2 as a
    // signed resolution and must keep its bits.
    fixture::SetField32(input, 38, 3779);
    fixture::SetField32(input, 42, 0xFFFFFFFE);
    fixture::SetField32(input, 46, 7);
    fixture::SetField32(input, 50, 9);
    BitmapImage image;
    ASSERT_TRUE(Load(input, &image));

    BITMAPFILEHEADER file;
    BITMAPINFOHEADER info;
    MakeOutputHeaders(image, &file, &info);
    std::vector<std::uint8_t> output(54);
    EncodeHeaders(file, info, output.data());
    output.insert(output.end(), image.pixels, image.pixels + PixelArrayBytes(info));
    FreeBitmap(&image);

    EXPECT_EQ(output.size(), 54u + 32);
    // Starting from the input's own first 54 bytes makes each field not rewritten below a check
    // that it is carried over, reserved words and resolution included.
    const std::vector<std::uint8_t> expectedHeader = [&] {
        std::vector<std::uint8_t> h(input.begin(), input.begin() + 54);
        h[0] = 'B';
        fixture::SetField32(h, 2, 54 + 32);  // bfSize: the real length
        fixture::SetField32(h, 10, 54);      // bfOffBits
        fixture::SetField32(h, 14, 40);      // biSize: cut to the 40-byte form
        fixture::SetField32(h, 34, 32);      // biSizeImage: the bytes written
        return h;
    }();
    EXPECT_EQ(std::vector<std::uint8_t>(output.begin(), output.begin() + 54), expectedHeader);
    const std::size_t inputPixels = 14 + 124 + 4;
    EXPECT_EQ(std::vector<std::uint8_t>(output.begin() + 54, output.end()),
              std::vector<std::uint8_t>(input.begin() + inputPixels, input.end()));
}

TEST(FlipRows, ReversesTheStoredRows) {
    const Picture picture = fixture::Random(3, 5, 9);
    std::vector<std::uint8_t> bytes = EncodeBmp(picture);
    BitmapImage image;
    ASSERT_TRUE(Load(bytes, &image));
    // Works in place. Of the five rows, 0 swaps with 4 and 1 with 3, while row 2 must stay where
    // it is.
    FlipRows(&image);
    const Picture flipped = fixture::Flipped(picture);
    for (std::int32_t y = 0; y < 5; ++y)
        for (std::int32_t x = 0; x < 3; ++x)
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(FetchChannel(image.pixels, x, y, 3, c), flipped.At(x, y, c));
    FreeBitmap(&image);
}

}  // namespace
