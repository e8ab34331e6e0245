// The image API's entry points for embedders: the version, a write into the caller's fixed
// memory after a size query, the headers' size and form without decoding, UTF-8 paths.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bmp_fixture.h"
#include "varnelith/image.h"

namespace {

using fixture::Picture;

// The result borrows the picture's bytes without copying them, so the picture must outlive it and
// keep its vector unresized. Rows are packed with no padding: a width of 7 gives a stride of 21,
// not the 24 a BMP file stores.
VarnelithImage Over(Picture& picture) {
    return {picture.width, picture.rows, 3 * static_cast<std::size_t>(picture.width), picture.bgr.data(), 0};
}

TEST(ImageVersion, MacrosFunctionsAndTheProjectAgree) {
    char text[64];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", VARNELITH_IMAGE_VERSION_MAJOR, VARNELITH_IMAGE_VERSION_MINOR,
                  VARNELITH_IMAGE_VERSION_PATCH, VARNELITH_IMAGE_VERSION_TWEAK);
    EXPECT_STREQ(text, VARNELITH_PROJECT_VERSION);  // CMake's project version
    EXPECT_STREQ(VARNELITH_IMAGE_VERSION_TEXT, VARNELITH_PROJECT_VERSION);
    EXPECT_STREQ(varnelith_image_version_text(), VARNELITH_IMAGE_VERSION_TEXT);
    EXPECT_EQ(varnelith_image_version(), VARNELITH_IMAGE_VERSION);
    EXPECT_EQ(varnelith_image_version(), VARNELITH_IMAGE_VERSION_MAJOR * 1000000L + VARNELITH_IMAGE_VERSION_MINOR * 10000L +
                                             VARNELITH_IMAGE_VERSION_PATCH * 100L + VARNELITH_IMAGE_VERSION_TWEAK);
}

// The fixed write gives write_memory's bytes within the memory given and touches nothing
// around it; too little memory is told with the size needed and left as it was.
TEST(ImageWriteFixed, TheGrowingBuffersBytesWithinTheCallersMemoryAlone) {
    // The widths cover different row paddings, since BMP rows end on a multiple of four bytes: 1
    // pixel takes 3 bytes and 1 of padding, 3 take 9 and 3, 4 take 12 and none, 131 take 393 and
    // 3.
    for (const auto& [width, rows] : std::vector<std::pair<int, int>>{{1, 1}, {3, 2}, {4, 5}, {131, 7}}) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(rows));
        Picture picture = fixture::Random(width, rows, 7 + width);
        const VarnelithImage image = Over(picture);
        VarnelithImageBuffer grown{};
        ASSERT_EQ(varnelith_image_write_memory(&image, &grown, nullptr), VARNELITH_IMAGE_OK);
        // Copied out before the free below, because the grown buffer's memory goes away with it;
        // the copy is the reference for the fixed write.
        const std::vector<std::uint8_t> file(grown.data, grown.data + grown.size);
        varnelith_image_buffer_free(&grown);

        std::size_t size = 0;
        ASSERT_EQ(varnelith_image_encoded_size(&image, &size, nullptr), VARNELITH_IMAGE_OK);
        EXPECT_EQ(size, file.size());
        // 54 is the 14-byte file header plus the 40-byte info header. For 3 x 2 the rows take 12
        // bytes each, so the size is 54 + 24 = 78.
        EXPECT_EQ(size, 54 + static_cast<std::size_t>(fixture::Stride(width)) * rows);

        constexpr std::size_t kGuard = 16;
        // The file's place lies between two guards of 16 bytes, all filled with 0xCD, so a write
        // before or past it shows up as a changed guard byte.
        std::vector<std::uint8_t> memory(size + 2 * kGuard, 0xCD);
        VarnelithImageError error{};
        std::size_t written = 0;
        // One byte less than needed, the closest failing size. The call must still report the full
        // size in written, which lets a caller allocate and try again, and must not leave part of
        // a file behind.
        EXPECT_EQ(varnelith_image_write_fixed(&image, memory.data() + kGuard, size - 1, &written, &error),
                  VARNELITH_IMAGE_ERR_BUFFER_TOO_SMALL);
        EXPECT_EQ(written, size);
        EXPECT_EQ(memory, std::vector<std::uint8_t>(size + 2 * kGuard, 0xCD));
        // The size given runs up to the very end of the vector, so the back guard is memory the
        // call may use but does not need. A writer that cleared or filled all it was given, not
        // just the file's bytes, would fail the back guard's check.
        ASSERT_EQ(varnelith_image_write_fixed(&image, memory.data() + kGuard, size + kGuard, &written, &error),
                  VARNELITH_IMAGE_OK) << error.reason;
        EXPECT_EQ(written, size);
        EXPECT_EQ(std::vector<std::uint8_t>(memory.begin() + kGuard, memory.begin() + kGuard + size), file);
        EXPECT_EQ(std::vector<std::uint8_t>(memory.begin(), memory.begin() + kGuard), std::vector<std::uint8_t>(kGuard, 0xCD));
        EXPECT_EQ(std::vector<std::uint8_t>(memory.end() - kGuard, memory.end()), std::vector<std::uint8_t>(kGuard, 0xCD));
    }
}

TEST(ImageWriteFixed, Refusals) {
    Picture picture = fixture::Random(4, 4, 1);
    const VarnelithImage image = Over(picture);
    std::vector<std::uint8_t> memory(200);
    std::size_t size = 0;
    EXPECT_EQ(varnelith_image_write_fixed(&image, nullptr, 200, &size, nullptr), VARNELITH_IMAGE_ERR_NULL);
    // The written size is a required output, even when the memory would hold the file.
    EXPECT_EQ(varnelith_image_write_fixed(&image, memory.data(), 200, nullptr, nullptr), VARNELITH_IMAGE_ERR_NULL);
    EXPECT_EQ(varnelith_image_encoded_size(&image, nullptr, nullptr), VARNELITH_IMAGE_ERR_NULL);
    EXPECT_EQ(varnelith_image_encoded_size(nullptr, &size, nullptr), VARNELITH_IMAGE_ERR_NULL);
    // Four pixels need 12 bytes a row, so a stride of 11 is the largest that is too small.
    const VarnelithImage narrow{4, 4, 11, picture.bgr.data(), 0};
    EXPECT_EQ(varnelith_image_encoded_size(&narrow, &size, nullptr), VARNELITH_IMAGE_ERR_STRIDE);
    // Pixels inside the memory written would be overwritten before they are read.
    std::vector<std::uint8_t> shared(400);
    std::memcpy(shared.data() + 100, picture.bgr.data(), picture.bgr.size());
    // The file would take 54 + 4 * 12 = 102 bytes, from 0 to 101, and the pixels start at 100. So
    // the two overlap even if only the bytes needed are counted and not the whole 400.
    const VarnelithImage inside{4, 4, 12, shared.data() + 100, 0};
    // Taken before the call, to show that the refusal comes before the first byte is written.
    const std::vector<std::uint8_t> before = shared;
    EXPECT_EQ(varnelith_image_write_fixed(&inside, shared.data(), shared.size(), &size, nullptr), VARNELITH_IMAGE_ERR_OVERLAP);
    EXPECT_EQ(shared, before);
}

struct InfoCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    // What both info calls must give for bytes. The initialisers below follow the order width,
    // height, bits per pixel, top-down flag, form, info header size.
    VarnelithImageInfo info;
};

std::vector<InfoCase> InfoCases() {
    const Picture picture = fixture::Random(7, 3, 2);
    // Three rows of five pixels, all with index 1, to be packed at one bit each.
    std::vector<std::vector<unsigned>> indices(3, std::vector<unsigned>(5, 1));
    // A colour table of two entries at four bytes each, as a 1-bit picture with two colours used
    // needs.
    std::vector<std::uint8_t> table(2 * 4, 0x40);
    std::vector<std::uint8_t> cutShort = fixture::EncodeBmp(picture);
    // A row of 7 pixels takes 24 bytes, so dropping 5 bytes damages the last stored row and leaves
    // the headers whole.
    cutShort.resize(cutShort.size() - 5);
    // The bit field case stores its masks little-endian after the header: 0xF800, 0x07E0 and
    // 0x001F, which is 5, 6 and 5 bits. Their 12 bytes are not counted in the header size, which
    // stays 40. Its 8 pixel bytes are two rows of two 16-bit pixels, which need no padding.
    return {
        {"24-bit, bottom-up", fixture::EncodeBmp(picture), {7, 3, 24, 0, VARNELITH_IMAGE_FORM_DIRECT, 40}},
        {"24-bit, top-down", fixture::EncodeBmp(picture, {.topDown = true}), {7, 3, 24, 1, VARNELITH_IMAGE_FORM_DIRECT, 40}},
        {"24-bit, V5 header", fixture::EncodeBmp(picture, {.infoSize = 124}), {7, 3, 24, 0, VARNELITH_IMAGE_FORM_DIRECT, 124}},
        {"1-bit indexed", fixture::EncodeRaw({.width = 5, .height = 3, .bitCount = 1, .clrUsed = 2, .afterHeader = table,
                                             .pixels = fixture::PackIndices(indices, 1)}),
         {5, 3, 1, 0, VARNELITH_IMAGE_FORM_INDEXED, 40}},
        {"16-bit bit fields", fixture::EncodeRaw({.width = 2, .height = 2, .bitCount = 16, .compression = 3,
                                                 .afterHeader = {0x00, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0, 0, 0}, .pixels = std::vector<std::uint8_t>(8)}),
         {2, 2, 16, 0, VARNELITH_IMAGE_FORM_BIT_FIELDS, 40}},
        // Only the headers are read: rows cut short are the reader's to refuse.
        {"24-bit, rows cut short", cutShort, {7, 3, 24, 0, VARNELITH_IMAGE_FORM_DIRECT, 40}},
    };
}

// Compares field by field with EXPECT rather than ASSERT, so one wrong field does not hide the
// others in the report.
void ExpectInfo(const VarnelithImageInfo& got, const VarnelithImageInfo& want) {
    EXPECT_EQ(got.width, want.width);
    EXPECT_EQ(got.height, want.height);
    EXPECT_EQ(got.bits_per_pixel, want.bits_per_pixel);
    EXPECT_EQ(got.top_down, want.top_down);
    EXPECT_EQ(got.form, want.form);
    EXPECT_EQ(got.header_bytes, want.header_bytes);
}

TEST(ImageInfo, TheHeadersSizeAndFormFromMemoryAndFiles) {
    fixture::TempDir dir;
    for (const InfoCase& c : InfoCases()) {
        SCOPED_TRACE(c.name);
        VarnelithImageInfo info{};
        VarnelithImageError error{};
        ASSERT_EQ(varnelith_image_info_memory(c.bytes.data(), c.bytes.size(), &info, &error), VARNELITH_IMAGE_OK) << error.reason;
        ExpectInfo(info, c.info);
        const std::filesystem::path path = dir / "in.bmp";
        fixture::WriteFile(path, c.bytes);
        // Cleared so that the values checked next come from the file call and are not left over
        // from the memory call.
        info = {};
        ASSERT_EQ(varnelith_image_info_file(path.wstring().c_str(), &info, &error), VARNELITH_IMAGE_OK) << error.reason;
        ExpectInfo(info, c.info);
    }
}

TEST(ImageInfo, RefusalsAsTheReaderRefuses) {
    fixture::TempDir dir;
    // The eight signature bytes of a PNG file and the start of its IHDR chunk: enough to name the
    // form, though no complete picture.
    const std::uint8_t png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0, 1};
    VarnelithImageInfo info{};
    VarnelithImageError error{};
    EXPECT_EQ(varnelith_image_info_memory(png, sizeof png, &info, &error), VARNELITH_IMAGE_ERR_FORMAT);
    EXPECT_STREQ(error.reason, "not a BMP file: a PNG file");
    // The refused call leaves no width behind; info was zero before it.
    EXPECT_EQ(info.width, 0);
    // The pointer is good here, so the refusal is about the length alone. The next call turns this
    // round, with a length but no pointer.
    EXPECT_EQ(varnelith_image_info_memory(png, 0, &info, nullptr), VARNELITH_IMAGE_ERR_SIZE);
    EXPECT_EQ(varnelith_image_info_memory(nullptr, 4, &info, nullptr), VARNELITH_IMAGE_ERR_NULL);
    EXPECT_EQ(varnelith_image_info_file((dir / "none.bmp").wstring().c_str(), &info, &error), VARNELITH_IMAGE_ERR_OPEN);
    // The system's own error number comes along with the status, so a caller can tell a missing
    // file from other failures to open.
    EXPECT_EQ(error.system_error, ENOENT);
    // The path exists but is a directory, which has a status of its own apart from the failure to
    // open.
    EXPECT_EQ(varnelith_image_info_file(dir.path.wstring().c_str(), &info, &error), VARNELITH_IMAGE_ERR_NOT_A_FILE);
}

// UTF-8 names reach the same files as the wide ones; on Linux bytes that are not UTF-8 are
// the file name's own bytes, as everywhere in the library.
TEST(ImageUtf8Paths, NameTheSameFilesAsTheWideOnes) {
    fixture::TempDir dir;
    Picture picture = fixture::Random(6, 4, 9);
    const VarnelithImage image = Over(picture);
    // The first name has characters of two and three UTF-8 bytes, the second one of four bytes,
    // which is a single wchar_t on Linux. In the third, the stray byte 0xE9 stands in the wide
    // name as 0xDC00 + 0xE9 = 0xDCE9, a lone surrogate that no valid UTF-8 text gives, so the two
    // kinds of name cannot be confused.
    const std::vector<std::pair<std::string, std::wstring>> names{
        {"caf\xc3\xa9 \xe2\x9c\x93.bmp", L"caf\u00e9 \u2713.bmp"},
        {"\xf0\x9f\x8c\xb8.bmp", L"\U0001F338.bmp"},
        {"caf\xe9.bmp", L"caf\xDCE9.bmp"},  // the byte 0xE9, which is no UTF-8
    };
    for (const auto& [name, wide] : names) {
        SCOPED_TRACE(name);
        const std::string path = dir.path.string() + "/" + name;
        VarnelithImageError error{};
        ASSERT_EQ(varnelith_image_write_file_utf8(&image, path.c_str(), &error), VARNELITH_IMAGE_OK) << error.reason;
        EXPECT_EQ(fixture::OtherEntries(dir.path, {name}), std::vector<std::string>{});
        VarnelithImage back{};
        ASSERT_EQ(varnelith_image_read_file_utf8(path.c_str(), &back, &error), VARNELITH_IMAGE_OK) << error.reason;
        // Checks stride times height: 6 pixels take 18 bytes, padded to 20, so four rows make 80.
        EXPECT_EQ(std::vector<std::uint8_t>(back.pixels, back.pixels + back.stride * back.height).size(),
                  static_cast<std::size_t>(fixture::Stride(6)) * 4);
        // The picture's rows are 18 bytes apart and those read back are a stride apart, so each
        // row is compared by itself and its padding left out.
        for (int y = 0; y < 4; ++y)
            EXPECT_EQ(0, std::memcmp(back.pixels + y * back.stride, picture.bgr.data() + 18 * y, 18));
        varnelith_image_free(&back);
        VarnelithImageInfo info{};
        ASSERT_EQ(varnelith_image_info_file_utf8(path.c_str(), &info, &error), VARNELITH_IMAGE_OK);
        EXPECT_EQ(info.width, 6);
        // The wide name of the same file.
        std::wstring widePath;
        // Each byte becomes one wide character, which gives the right name only while the
        // directory's path is ASCII. The cast through unsigned char keeps a byte of 0x80 or more
        // from becoming a negative value.
        for (const char c : dir.path.string()) widePath += static_cast<wchar_t>(static_cast<unsigned char>(c));
        widePath += L"/" + wide;
        info = {};
        ASSERT_EQ(varnelith_image_info_file(widePath.c_str(), &info, &error), VARNELITH_IMAGE_OK) << error.reason;
        EXPECT_EQ(info.height, 4);
        // Removed so that the next round's look at the directory does not meet this round's file.
        std::filesystem::remove(path);
    }
    VarnelithImage none{};
    EXPECT_EQ(varnelith_image_read_file_utf8(nullptr, &none, nullptr), VARNELITH_IMAGE_ERR_NULL);
    EXPECT_EQ(varnelith_image_write_file_utf8(&image, nullptr, nullptr), VARNELITH_IMAGE_ERR_NULL);
    // Both the path and the output are null here; the call must return the status without using
    // either.
    EXPECT_EQ(varnelith_image_info_file_utf8(nullptr, nullptr, nullptr), VARNELITH_IMAGE_ERR_NULL);
}

}  // namespace

namespace {

// Pixels of a layout in memory the test owns, rows padded with 0xAB past their pixels.
struct Layout {
    std::vector<std::uint8_t> bytes;
    // Points into bytes above. Moving a Layout keeps that memory in place, but a copy's pixels
    // would still point at the first one's bytes, so both must stay together.
    VarnelithPixels pixels{};
};

Layout Laid(std::int32_t width, std::int32_t height, int bytesPerPixel, std::uint32_t seed,
            std::size_t padding = 5) {
    Layout laid;
    // The default padding of 5 makes strides that are often no multiple of four: 13 pixels of 4
    // bytes give 57. Code that assumes packed or BMP-aligned rows reads the wrong bytes.
    const std::size_t stride = static_cast<std::size_t>(bytesPerPixel) * width + padding;
    laid.bytes.assign(stride * height, 0xAB);
    // The fixture makes pictures of three bytes a pixel, so this one is asked for with one pixel
    // per byte needed. Its rows are three times too long, and the copy below takes the first third
    // of each: for 13 pixels of 4 bytes, 52 of 156.
    const Picture random = fixture::Random(width * bytesPerPixel, height, seed);
    for (std::int32_t y = 0; y < height; ++y)
        std::memcpy(laid.bytes.data() + y * stride, random.bgr.data() + y * 3 * std::size_t(width) * bytesPerPixel,
                    std::size_t(width) * bytesPerPixel);
    laid.pixels = {width, height, stride, laid.bytes.data(), bytesPerPixel};
    return laid;
}

// An output for the blend to fill. Width and height stay 0, since the blend is to set them; the
// caller gives only the stride, the memory and the bytes per pixel. The 3 spare bytes a row and
// the 0x5A everywhere let a test see what was written: 4 x 4 at 4 bytes has a stride of 19 and 76
// bytes in all.
Layout Empty(std::int32_t width, std::int32_t height, int bytesPerPixel) {
    Layout laid;
    laid.pixels.stride = static_cast<std::size_t>(bytesPerPixel) * width + 3;
    laid.bytes.assign(laid.pixels.stride * height, 0x5A);
    laid.pixels.pixels = laid.bytes.data();
    laid.pixels.bytes_per_pixel = bytesPerPixel;
    return laid;
}

// One channel of a layout as a three-byte picture with that channel in all three.
Picture Channel(const VarnelithPixels& p, int channel) {
    // Three equal bytes a pixel let a grey or alpha channel go through the colour blend and be
    // compared as a whole picture.
    Picture picture = fixture::Filled(p.width, p.height, 0);
    for (std::int32_t y = 0; y < p.height; ++y)
        for (std::int32_t x = 0; x < p.width; ++x)
            for (int c = 0; c < 3; ++c) picture.At(x, y, c) = p.pixels[y * p.stride + x * p.bytes_per_pixel + channel];
    return picture;
}

// Takes its pictures by value because Over needs pixels it can point to without const. The copies
// live until the return, which covers the blend.
Picture ColourBlend(Picture first, Picture second, float ratio) {
    const VarnelithImage a = Over(first), b = Over(second);
    VarnelithImage out{};
    // EXPECT, since gtest's ASSERT macros can only be used in functions that return void.
    EXPECT_EQ(varnelith_image_blend(&a, &b, ratio, &out, nullptr), VARNELITH_IMAGE_OK);
    Picture picture{out.width, out.height, {}};
    // Drops the row padding, so that the result is packed as Channel's pictures are and the two
    // can be compared directly.
    for (std::int32_t y = 0; y < out.height; ++y)
        picture.bgr.insert(picture.bgr.end(), out.pixels + y * out.stride, out.pixels + y * out.stride + 3 * out.width);
    // The library allocated these pixels, so it frees them, after the rows are copied out.
    varnelith_image_free(&out);
    return picture;
}

// Every channel of a layout, each blended on its own through the three-byte blend: what the
// layouts must give, channel by channel, at every pixel.
TEST(ImageLayouts, EveryChannelBlendsAsAColourChannelDoes) {
    struct Case {
        // Bytes per pixel of the two inputs and the output: 1 grey, 3 colour, 4 colour with alpha.
        int first, second, out;
        std::int32_t w1, h1, w2, h2;
    };
    for (const Case& c : std::vector<Case>{{4, 4, 4, 13, 7, 9, 11},   // RGBA, the second resampled
                                           {4, 3, 4, 6, 5, 17, 4},    // RGB without alpha: 255
                                           {1, 4, 4, 8, 8, 8, 3},     // grey as every colour channel
                                           {1, 1, 1, 5, 9, 12, 6},    // grey to grey
                                           {4, 1, 3, 20, 3, 7, 7}}) { // alpha dropped
        SCOPED_TRACE(std::to_string(c.first) + " + " + std::to_string(c.second) + " -> " + std::to_string(c.out));
        for (const float ratio : {0.0f, 0.3f, 1.0f}) {
            const Layout first = Laid(c.w1, c.h1, c.first, 3 + c.w1), second = Laid(c.w2, c.h2, c.second, 5 + c.w2);
            // The wider input sets the output's size, and on equal widths the second does: 8 x 8
            // with 8 x 3 gives 8 x 3. The output's stride is made from this width, so a wrong
            // choice here would give the blend the wrong memory.
            const VarnelithPixels& base = c.w1 > c.w2 ? first.pixels : second.pixels;
            Layout out = Empty(base.width, base.height, c.out);
            VarnelithImageError error{};
            ASSERT_EQ(varnelith_image_blend_pixels(&first.pixels, &second.pixels, ratio, &out.pixels, out.bytes.size(), &error),
                      VARNELITH_IMAGE_OK) << error.reason;
            ASSERT_EQ(out.pixels.width, base.width);
            ASSERT_EQ(out.pixels.height, base.height);
            // Each output channel against the blend of the inputs' same channel (grey in all,
            // a missing alpha 255), taken from any of the three colour bytes of that blend.
            auto input = [](const VarnelithPixels& p, int channel) {
                // An input without alpha counts as opaque, so its channel 3 is 255 at every pixel.
                if (channel == 3 && p.bytes_per_pixel != 4) return fixture::Filled(p.width, p.height, 255);
                // A grey input has one byte a pixel, which stands for all the colour channels;
                // reading channel 1 or 2 from it would take a neighbouring pixel's byte.
                return Channel(p, p.bytes_per_pixel == 1 ? 0 : channel);
            };
            for (int channel = 0; channel < c.out; ++channel) {
                const int from = c.out == 1 ? 0 : channel;
                // The expected values come from the three-byte blend, so this test shows that the
                // layouts agree with it, not that its arithmetic is right.
                const Picture want = ColourBlend(input(first.pixels, from), input(second.pixels, from), ratio);
                EXPECT_EQ(Channel(out.pixels, channel), want) << "channel " << channel << ", ratio " << ratio;
            }
            // Nothing but the pixels is written.
            for (std::int32_t y = 0; y < out.pixels.height; ++y)
                for (std::size_t k = std::size_t(c.out) * out.pixels.width; k < out.pixels.stride; ++k)
                    ASSERT_EQ(out.bytes[y * out.pixels.stride + k], 0x5A);
        }
    }
}

TEST(ImageLayouts, Refusals) {
    const Layout grey = Laid(4, 4, 1, 1), rgba = Laid(4, 4, 4, 2);
    // Shared by most of the refusals below, and checked at the end to be still all 0x5A.
    Layout out = Empty(4, 4, 4);
    VarnelithImageError error{};
    // Copies only the description; it still points at rgba's bytes, and changing its fields leaves
    // rgba as it was.
    VarnelithPixels odd = rgba.pixels;
    odd.bytes_per_pixel = 2;
    EXPECT_EQ(varnelith_image_blend_pixels(&odd, &grey.pixels, 0.5f, &out.pixels, out.bytes.size(), &error),
              VARNELITH_IMAGE_ERR_FORMAT);
    VarnelithPixels narrow = rgba.pixels;
    // Four pixels of 4 bytes need 16 bytes a row, so this is one too few.
    narrow.stride = 15;
    EXPECT_EQ(varnelith_image_blend_pixels(&narrow, &grey.pixels, 0.5f, &out.pixels, out.bytes.size(), &error),
              VARNELITH_IMAGE_ERR_STRIDE);
    Layout greyOut = Empty(4, 4, 1);
    EXPECT_EQ(varnelith_image_blend_pixels(&rgba.pixels, &grey.pixels, 0.5f, &greyOut.pixels, greyOut.bytes.size(), &error),
              VARNELITH_IMAGE_ERR_FORMAT);
    EXPECT_STREQ(error.reason, "a grey output needs grey inputs");
    EXPECT_EQ(varnelith_image_blend_pixels(&rgba.pixels, &grey.pixels, 1.5f, &out.pixels, out.bytes.size(), &error),
              VARNELITH_IMAGE_ERR_RATIO);
    // The last row needs its 16 pixel bytes, so the stride of 19 asks for at least 3 * 19 + 16 =
    // 73 bytes. This gives 72.
    EXPECT_EQ(varnelith_image_blend_pixels(&rgba.pixels, &grey.pixels, 0.5f, &out.pixels, out.pixels.stride * 3 + 15, &error),
              VARNELITH_IMAGE_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(varnelith_image_blend_pixels(&rgba.pixels, &grey.pixels, 0.5f, nullptr, 100, &error), VARNELITH_IMAGE_ERR_NULL);
    // The output over an input's pixels: refused before anything is written.
    VarnelithPixels over = rgba.pixels;
    const std::vector<std::uint8_t> before = rgba.bytes;
    // Output and first input are the same memory with the same layout, so even an exact in-place
    // blend is refused.
    EXPECT_EQ(varnelith_image_blend_pixels(&rgba.pixels, &grey.pixels, 0.5f, &over, rgba.bytes.size(), &error),
              VARNELITH_IMAGE_ERR_OVERLAP);
    EXPECT_EQ(rgba.bytes, before);
    EXPECT_EQ(out.bytes, std::vector<std::uint8_t>(out.bytes.size(), 0x5A));
}

}  // namespace
