// The image API against BMPBlend itself: the same pixels for the same two pictures on random
// geometries, every form and every refusal of the reader, the caller's strides and buffers,
// and one case per status of its error table.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bmp_fixture.h"
#include "varnelith.h"
#include "varnelith/image.h"

namespace {

using fixture::Picture;

// An image record over memory the test owns, stride x height bytes and no more, so that the
// sanitizers see any access past it.
struct Held {
    // The memory that image.pixels points into, so it must live as long as the record is used.
    // Returning or moving a Held keeps the vector's heap block and so the pointer; a copy would
    // still point into the original's bytes.
    std::vector<std::uint8_t> bytes;
    VarnelithImage image{};
};

// picture (rows top first) laid out with the given stride; the bytes past each row are 0xAB.
Held Hold(const Picture& picture, std::size_t stride) {
    // The stride must be at least 3 x width, or the copy of the last row would run past the
    // vector. For 5 x 3 pixels and stride 17 the vector holds 51 bytes: the last row starts at
    // byte 34, its colours end at byte 48, and bytes 49 and 50 stay 0xAB.
    Held held;
    held.bytes.assign(stride * static_cast<std::size_t>(picture.rows), 0xAB);
    for (std::int32_t y = 0; y < picture.rows; ++y)
        std::memcpy(held.bytes.data() + y * stride, picture.bgr.data() + 3 * std::size_t(picture.width) * y,
                    3 * std::size_t(picture.width));
    // The closing 0 is owns_pixels: the memory belongs to the vector, so varnelith_image_free
    // would only clear the record and not release it.
    held.image = {picture.width, picture.rows, stride, held.bytes.data(), 0};
    return held;
}

// The colour bytes of an image record, rows top first.
Picture Pixels(const VarnelithImage& image) {
    // Finds each row by the record's own stride but takes only its 3 x width colour bytes. Two
    // images with different strides or padding therefore compare equal when their colours do,
    // which the comparisons below rely on.
    Picture picture{image.width, image.height, {}};
    for (std::int32_t y = 0; y < image.height; ++y) {
        const std::uint8_t* row = image.pixels + y * image.stride;
        picture.bgr.insert(picture.bgr.end(), row, row + 3 * std::size_t(image.width));
    }
    return picture;
}

// A file of the picture (rows top first) in the given row order.
std::vector<std::uint8_t> File(const Picture& picture, bool topDown) {
    // EncodeBmp stores rows in the order it is given them. A top-down file takes the picture as it
    // stands, while a bottom-up file must be given the flipped one, so that its last stored row is
    // the picture's top. Both results describe the same picture.
    return topDown ? fixture::EncodeBmp(picture, {.topDown = true}) : fixture::EncodeBmp(fixture::Flipped(picture));
}

// Uses EXPECT, as the fatal ASSERT macros of GoogleTest cannot be used in a function that returns
// a value; after a failed read the caller goes on with whatever the record holds. On success the
// record owns its pixels, and the caller must pass it to varnelith_image_free.
VarnelithImage ReadBytes(const std::vector<std::uint8_t>& bytes) {
    VarnelithImage image{};
    VarnelithImageError error{};
    EXPECT_EQ(varnelith_image_read_memory(bytes.data(), bytes.size(), &image, &error), VARNELITH_IMAGE_OK)
        << error.reason;
    return image;
}

std::string RatioText(float ratio) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(ratio));
    return text;
}

// What BMPBlend writes for two files, as a picture rows top first.
Picture CallBlend(const fixture::TempDir& dir, const std::vector<std::uint8_t>& first,
                  const std::vector<std::uint8_t>& second, float ratio) {
    // The three file names are fixed, so each call overwrites the files of the one before. Calls
    // that share a dir must therefore run one after the other, never in several threads.
    fixture::WriteFile(dir / "a.bmp", first);
    fixture::WriteFile(dir / "b.bmp", second);
    const fixture::CallResult call = fixture::Blend(dir / "a.bmp", dir / "b.bmp", dir / "out.bmp", RatioText(ratio));
    EXPECT_EQ(call.status, BLEND_SUCCESS) << call.output;
    const std::vector<std::uint8_t> out = fixture::ReadFile(dir / "out.bmp");
    const Picture stored = fixture::DecodeOutput(out);
    // Bytes 22 to 25 of a BMP file hold the height as a signed number, negative when the rows are
    // stored top first. Stored as 0xFFFFFFFD it reads as -3 and the decoded rows are already in
    // order; any positive height means they must be flipped.
    return static_cast<std::int32_t>(fixture::Field32(out, 22)) < 0 ? stored : fixture::Flipped(stored);
}

struct Geometry {
    std::int32_t w1, h1, w2, h2;
    bool topDown1, topDown2;
    float ratio;
};

// Random pairs: the first wider, the second wider, equal widths (the second is the base);
// the resampled one taller or shorter; each file in either row order.
std::vector<Geometry> RandomGeometries(int count) {
    // The seed is fixed, so every run of the same build draws the same cases and a failure can be
    // repeated. Adding or removing a draw changes all the cases after it.
    std::mt19937 random(20261218);
    auto size = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    std::vector<Geometry> cases;
    for (int k = 0; k < count; ++k) {
        // The values in a braced list are evaluated from left to right, so the draws happen in a
        // defined order: sizes of the first, sizes of the second, then the two row orders.
        Geometry g{size(1, 70), size(1, 40), size(1, 70), size(1, 40), size(0, 1) == 1, size(0, 1) == 1, 0.0f};
        // Forces equal widths in every third case, 80 of 240; chance alone would give them only
        // about once in 70.
        if (k % 3 == 2) g.w2 = g.w1;
        const float ratios[] = {0.0f, 1.0f, 0.5f, std::uniform_real_distribution<float>(0.0f, 1.0f)(random)};
        // When k % 4 is 3 the freely drawn ratio is used; otherwise one of the four is picked, so
        // the ends 0 and 1 and the middle come up often. As 3 and 4 share no factor, the free
        // ratio also meets equal widths, first at k = 11.
        g.ratio = ratios[k % 4 == 3 ? 3 : size(0, 3)];
        cases.push_back(g);
    }
    // The smallest pictures there are, one pixel each, in files of opposite row order.
    cases.push_back({1, 1, 1, 1, false, true, 0.25f});
    cases.push_back({97, 3, 2, 61, true, false, 0.7f});   // a tall thin image stretched onto a wide flat one
    cases.push_back({3, 61, 131, 2, false, false, 0.3f});
    return cases;
}

// Each geometry is blended three times: once in memory and twice by the program, first from
// top-down files and then from files in the drawn row orders. The in-memory result is compared
// with the first program result, and that one with the second, so all three must agree byte for
// byte.
TEST(ImageBlend, SamePixelsAsBMPBlendForTheSamePictures) {
    fixture::TempDir dir;
    std::uint32_t seed = 1;
    for (const Geometry& g : RandomGeometries(240)) {
        SCOPED_TRACE(testing::Message() << g.w1 << "x" << g.h1 << (g.topDown1 ? " top-down" : " bottom-up") << " and "
                                        << g.w2 << "x" << g.h2 << (g.topDown2 ? " top-down" : " bottom-up")
                                        << " at " << RatioText(g.ratio));
        // The two declarations are evaluated in order, so case k, counted from 0, uses the seeds
        // 2k + 1 and 2k + 2. That is enough to build a failing pair again on its own.
        const Picture first = fixture::Random(g.w1, g.h1, seed++), second = fixture::Random(g.w2, g.h2, seed++);
        const std::vector<std::uint8_t> firstFile = File(first, g.topDown1), secondFile = File(second, g.topDown2);
        VarnelithImage a = ReadBytes(firstFile), b = ReadBytes(secondFile);
        // Checks the reader before anything is blended, so that a wrong picture further down
        // points at the blending and not at the input.
        ASSERT_EQ(Pixels(a), first);
        ASSERT_EQ(Pixels(b), second);

        // The output record must start out cleared: a record that still owns pixels is refused
        // with VARNELITH_IMAGE_ERR_OWNED, as a row of the error table shows.
        VarnelithImage out{};
        ASSERT_EQ(varnelith_image_blend(&a, &b, g.ratio, &out, nullptr), VARNELITH_IMAGE_OK);
        EXPECT_EQ(out.owns_pixels, 1);
        // In memory, rows run top first: the pictures as top-down files store them.
        const Picture expected = CallBlend(dir, File(first, true), File(second, true), g.ratio);
        ASSERT_EQ(Pixels(out), expected);
        // The call blends pictures, whichever row order their files store: its own files give
        // the same picture.
        EXPECT_EQ(CallBlend(dir, firstFile, secondFile, g.ratio), expected);

        // Each of the three records owns its pixels here. Without these calls the memory of all
        // 243 cases would pile up, and a leak checker would report it.
        varnelith_image_free(&a);
        varnelith_image_free(&b);
        varnelith_image_free(&out);
    }
}

// The caller's strides on both inputs and on the output give the same colour bytes; nothing is
// written past the rows, nor past the buffer's end.
TEST(ImageBlend, CallerStridesAndBuffers) {
    std::mt19937 random(7);
    auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    for (int k = 0; k < 60; ++k) {
        const Picture first = fixture::Random(pick(1, 50), pick(1, 30), 100 + k);
        const Picture second = fixture::Random(pick(1, 50), pick(1, 30), 200 + k);
        // Steps of a thousandth, with both 0 and 1 within reach.
        const float ratio = static_cast<float>(pick(0, 1000)) / 1000.0f;
        // The strides run from packed rows to 9 bytes more and need not be a multiple of 4. A
        // picture 5 pixels wide gets a stride between 15 and 24, where a BMP row would always take
        // 16.
        Held a = Hold(first, 3 * first.width + pick(0, 9)), b = Hold(second, 3 * second.width + pick(0, 9));
        SCOPED_TRACE(testing::Message() << first.width << "x" << first.rows << " stride " << a.image.stride << ", "
                                        << second.width << "x" << second.rows << " stride " << b.image.stride);
        // Reference: the same pictures in BMP-strided records.
        Held plainA = Hold(first, fixture::Stride(first.width)), plainB = Hold(second, fixture::Stride(second.width));
        VarnelithImage expected{};
        ASSERT_EQ(varnelith_image_blend(&plainA.image, &plainB.image, ratio, &expected, nullptr), VARNELITH_IMAGE_OK);

        VarnelithImage made{};
        ASSERT_EQ(varnelith_image_blend(&a.image, &b.image, ratio, &made, nullptr), VARNELITH_IMAGE_OK);
        EXPECT_EQ(Pixels(made), Pixels(expected));

        // blend_size tells the result's size without blending, which is what a caller needs to
        // allocate memory for blend_into. Its answer is checked here against the size the blend
        // really gave.
        std::int32_t width = 0, height = 0;
        ASSERT_EQ(varnelith_image_blend_size(&a.image, &b.image, &width, &height, nullptr), VARNELITH_IMAGE_OK);
        EXPECT_EQ(width, expected.width);
        EXPECT_EQ(height, expected.height);
        const std::size_t bmpStride = static_cast<std::size_t>(fixture::Stride(width));
        // Packed rows, BMP rows, and each of them with some bytes added. For a width of 5 these
        // are 15, 16, 20 and 80; for a width that is a multiple of 4 the first two are the same.
        for (const std::size_t stride : {3 * std::size_t(width), bmpStride, 3 * std::size_t(width) + 5, bmpStride + 64}) {
            SCOPED_TRACE(testing::Message() << "output stride " << stride);
            const std::size_t size = stride * std::size_t(height);
            // The 16 bytes after size are a guard: the call is told only of size bytes, so the
            // guard must still read 0x5C afterwards.
            std::vector<std::uint8_t> memory(size + 16, 0x5C);
            // The caller supplies the stride and the pixels; width and height start at 0 and are
            // filled in by the call. The record does not own its memory, so there is nothing to
            // free.
            VarnelithImage into{0, 0, stride, memory.data(), 0};
            ASSERT_EQ(varnelith_image_blend_into(&a.image, &b.image, ratio, &into, size, nullptr), VARNELITH_IMAGE_OK);
            EXPECT_EQ(into.width, width);
            EXPECT_EQ(into.height, height);
            EXPECT_EQ(Pixels(into), Pixels(expected));
            // Looks only at the guard after the buffer. The bytes between one row and the next are
            // looked at by the canvas test below.
            EXPECT_EQ(std::vector<std::uint8_t>(memory.end() - 16, memory.end()), std::vector<std::uint8_t>(16, 0x5C));
        }
        varnelith_image_free(&expected);
        varnelith_image_free(&made);
    }
}

// The widths are chosen so that padding would show. A row of 223 pixels has 669 colour bytes,
// which BMP rounds up to 672, exactly the canvas stride. Code that took equal strides as leave to
// write whole padded rows would wipe out 3 bytes per row, a full pixel of the canvas next to the
// region.
TEST(ImageBlend, IntoARegionOfACanvasWritesOnlyThatRegion) {
    // A 224-wide canvas of packed rows (672 bytes, the BMP stride of 224 pixels), its bytes a
    // known pattern; the blend of 223-wide pictures goes into its left columns, its right
    // columns, and a region at the very end of an allocation that holds only the region's span.
    const Picture first = fixture::Random(223, 9, 31), second = fixture::Random(100, 40, 32);
    Held a = Hold(first, 3 * 223), b = Hold(second, 3 * 100);
    VarnelithImage expected{};
    ASSERT_EQ(varnelith_image_blend(&a.image, &b.image, 0.4f, &expected, nullptr), VARNELITH_IMAGE_OK);
    // The result has 9 rows, so 11 leave one canvas row above the region and one below it for
    // stray writes to show up in.
    const std::size_t canvasStride = 3 * 224, rows = 11;
    // Neighbouring bytes differ by 7 modulo 256, and bytes one row apart by 96 (672 x 7 = 4704,
    // which is 18 x 256 + 96). A stray copy from the next byte or the next row therefore shows, as
    // would padding filled with zeros.
    const auto pattern = [](std::size_t k) { return static_cast<std::uint8_t>(k * 7 + 3); };
    for (const std::size_t left : {std::size_t{0}, std::size_t{1}}) {
        SCOPED_TRACE(left == 0 ? "the left 223 columns" : "the right 223 columns");
        std::vector<std::uint8_t> canvas(canvasStride * rows);
        for (std::size_t k = 0; k < canvas.size(); ++k) canvas[k] = pattern(k);
        // Byte 672 for the left region and 675 for the right one. The size passed to the call
        // counts from here: 7392 - 672 = 6720 or 7392 - 675 = 6717 bytes, both more than the 6045
        // that the rows span.
        const std::size_t start = canvasStride + 3 * left;  // from the second row
        VarnelithImage into{0, 0, canvasStride, canvas.data() + start, 0};
        ASSERT_EQ(varnelith_image_blend_into(&a.image, &b.image, 0.4f, &into, canvas.size() - start, nullptr),
                  VARNELITH_IMAGE_OK);
        EXPECT_EQ(Pixels(into), Pixels(expected));
        // Every byte outside the region keeps its pattern.
        for (std::size_t k = 0; k < canvas.size(); ++k) {
            // The test k >= start must come first, as k - start is unsigned and would wrap below
            // it. After that the remainder is the column in bytes and the quotient is the row. For
            // the right region, byte 1344 gives 669, remainder 669: the canvas's first pixel in
            // the next row, and so outside.
            const bool inside = k >= start && (k - start) % canvasStride < 3 * 223 && (k - start) / canvasStride < 9;
            if (!inside) {
                ASSERT_EQ(canvas[k], pattern(k)) << "byte " << k << " outside the region";
            }
        }
    }
    // The span of 9 rows 672 bytes apart is 672 x 8 + 669 bytes: the exact size is enough, and
    // nothing past it is touched (the sanitizers see every byte of this allocation).
    const std::size_t span = canvasStride * 8 + 3 * 223;
    auto memory = std::make_unique<std::uint8_t[]>(span);
    VarnelithImage tight{0, 0, canvasStride, memory.get(), 0};
    ASSERT_EQ(varnelith_image_blend_into(&a.image, &b.image, 0.4f, &tight, span, nullptr), VARNELITH_IMAGE_OK);
    EXPECT_EQ(Pixels(tight), Pixels(expected));
    varnelith_image_free(&expected);
}

// Every form the call reads gives the picture the call itself writes for that file blended
// with itself at ratio 1; every file it refuses is refused with the call's own reason.
std::vector<std::filesystem::path> ReaderFiles() {
    std::vector<std::filesystem::path> files;
    // The order in which a directory is listed is not defined, so nothing may depend on it; each
    // file is tested on its own. Only this one folder is searched, not folders below it.
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(VARNELITH_SOURCE_DIR) / "fuzz/corpus/read"))
        if (entry.path().extension() == ".bmp") files.push_back(entry.path());  // not outcomes.tsv
    return files;
}

// Files the reader refuses, each built to break one rule.
std::vector<std::pair<const char*, std::vector<std::uint8_t>>> HostileFiles() {
    // A sound 24-bit file that most of the entries below are made from. Its rows have 15 colour
    // bytes and 1 of padding, so cutting 20 bytes off the end loses real pixels and not just
    // padding, which the reader may forgive.
    const std::vector<std::uint8_t> good = fixture::EncodeBmp(fixture::Random(5, 4, 3));
    // Each change works on a fresh copy, so the entries do not affect one another and a refusal
    // comes from that entry's change alone.
    auto with = [&](const std::function<void(std::vector<std::uint8_t>&)>& change) {
        std::vector<std::uint8_t> bytes = good;
        change(bytes);
        return bytes;
    };
    // The numbers passed to SetField are byte offsets in the file: 10 is the offset of the pixels,
    // 14 the info header's size, 18 and 22 width and height, 28 the bits per pixel and 30 the
    // compression. All values are stored little-endian.
    return {
        {"PNG", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0, 1}},
        {"headers cut", std::vector<std::uint8_t>(good.begin(), good.begin() + 30)},
        {"pixels cut", std::vector<std::uint8_t>(good.begin(), good.end() - 20)},
        {"info header size 41", with([](auto& b) { fixture::SetField32(b, 14, 41); })},
        {"zero width", with([](auto& b) { fixture::SetField32(b, 18, 0); })},
        {"huge declared size", with([](auto& b) { fixture::SetField32(b, 18, 0x7FFFFFFF); fixture::SetField32(b, 22, 0x7FFFFFFF); })},
        {"7 bits per pixel", with([](auto& b) { fixture::SetField16(b, 28, 7); })},
        {"embedded JPEG", with([](auto& b) { fixture::SetField32(b, 30, 4); })},
        {"pixels past the end", with([](auto& b) { fixture::SetField32(b, 10, 0x10000); })},
        {"RLE8 at 24 bits per pixel", with([](auto& b) { fixture::SetField32(b, 30, 1); })},
    };
}

// Takes the program as the measure for the API. A file blended with itself at ratio 1 must give
// back its own picture, so the program's output shows how it read the file. A failing ASSERT
// leaves only this function, and the caller goes on to its next file.
void ExpectReadLikeTheCall(const fixture::TempDir& dir, const std::string& name, const std::vector<std::uint8_t>& bytes) {
    SCOPED_TRACE(name);
    fixture::WriteFile(dir / "in.bmp", bytes);
    const fixture::CallResult call = fixture::Blend(dir / "in.bmp", dir / "in.bmp", dir / "out.bmp", "1");
    VarnelithImage fromMemory{}, fromFile{};
    VarnelithImageError error{};
    const VarnelithImageStatus status = varnelith_image_read_memory(bytes.data(), bytes.size(), &fromMemory, &error);
    // Reads the same bytes from disk, this time without an error record. The file and memory
    // functions must agree on the status whether the file is accepted or refused.
    EXPECT_EQ(varnelith_image_read_file((dir / "in.bmp").wstring().c_str(), &fromFile, nullptr), status);
    EXPECT_EQ(error.status, status);
    if (call.status == BLEND_SUCCESS) {
        ASSERT_EQ(status, VARNELITH_IMAGE_OK) << error.reason;
        const std::vector<std::uint8_t> out = fixture::ReadFile(dir / "out.bmp");
        const Picture stored = fixture::DecodeOutput(out);
        EXPECT_EQ(Pixels(fromMemory), static_cast<std::int32_t>(fixture::Field32(out, 22)) < 0 ? stored : fixture::Flipped(stored));
        EXPECT_EQ(Pixels(fromFile), Pixels(fromMemory));
        // A picture that was read has the row length of a BMP file, padded to 4 bytes, whatever
        // the bit depth of the file was.
        EXPECT_EQ(fromMemory.stride, std::size_t(fixture::Stride(fromMemory.width)));
        EXPECT_EQ(fromMemory.owns_pixels, 1);
    } else {
        // Both arguments name the same file, so the program meets the trouble in the first one and
        // its status must be the one for the first input.
        ASSERT_EQ(call.status, BLEND_ERR_FORMAT1) << call.output;
        ASSERT_EQ(status, VARNELITH_IMAGE_ERR_FORMAT);
        const std::string reason = error.reason;
        // The call's line ends in its reason; ours is the same, with the kind of file it is when known.
        const std::string line = call.output.substr(0, call.output.find('\n'));
        // Takes the first line after its first colon and blank. If the line has neither, find
        // returns npos, npos + 2 wraps to 1, and the comparison below fails or compares the wrong
        // text, so the program's message must keep this form.
        const std::string callReason = line.substr(line.find(": ") + 2);
        // Compares only as many characters as the program's reason has, so the API may say more.
        // "not a BMP file: a PNG file" passes against "not a BMP file".
        EXPECT_EQ(reason.substr(0, callReason.size()), callReason);
        // A refused read leaves no pixels behind, so the two calls of varnelith_image_free below
        // may be made on either path.
        EXPECT_EQ(fromMemory.pixels, nullptr);
    }
    varnelith_image_free(&fromMemory);
    varnelith_image_free(&fromFile);
}

TEST(ImageRead, EveryFormAndRefusalAsTheCallReadsIt) {
    fixture::TempDir dir;
    int read = 0, refused = 0;
    for (const auto& path : ReaderFiles()) {
        const std::vector<std::uint8_t> bytes = fixture::ReadFile(path);
        ExpectReadLikeTheCall(dir, path.filename().string(), bytes);
        // Reads the file once more only to count it, because ExpectReadLikeTheCall does not report
        // which way the file went.
        VarnelithImage image{};
        (varnelith_image_read_memory(bytes.data(), bytes.size(), &image, nullptr) == VARNELITH_IMAGE_OK ? read : refused)++;
        varnelith_image_free(&image);
    }
    for (const auto& [name, bytes] : HostileFiles()) {
        ExpectReadLikeTheCall(dir, name, bytes);
        VarnelithImage image{};
        EXPECT_EQ(varnelith_image_read_memory(bytes.data(), bytes.size(), &image, nullptr), VARNELITH_IMAGE_ERR_FORMAT) << name;
    }
    // Keeps the test from passing on an empty or misplaced folder, where the loop above would
    // check nothing.
    EXPECT_GT(read, 10);  // the corpus holds every form
}

TEST(ImageRead, AnOs2TableThatThePixelOffsetCutsShortAsTheCallReadsIt) {
    // An OS/2 1.x 8-bit file storing 252 of its 256 table entries, the pixels right after
    // them (pal8os2sp.bmp's layout); both faces share the reader and give the table's colours.
    std::vector<std::uint8_t> table;
    // The entries of an OS/2 1.x table are 3 bytes, blue, green and red, without the fourth byte
    // of later headers. The casts wrap: entry 100 is 100, 155 and 44, since 300 - 256 = 44. Each
    // entry differs from the others, so a table read at a wrong offset gives wrong colours.
    for (int k = 0; k < 252; ++k) table.insert(table.end(), {std::uint8_t(k), std::uint8_t(255 - k), std::uint8_t(3 * k)});
    std::vector<std::vector<unsigned>> rows(5, std::vector<unsigned>(9));
    // The indices must stay within the 252 stored entries, as the colours of absent ones are not
    // part of this test. The largest is 236, at y = 4 and x = 8.
    for (std::size_t y = 0; y < rows.size(); ++y)
        for (std::size_t x = 0; x < rows[y].size(); ++x) rows[y][x] = (37 * y + 11 * x) % 252;
    const std::vector<std::uint8_t> bytes = fixture::EncodeRaw(
        {.infoSize = 12, .width = 9, .height = 5, .bitCount = 8, .afterHeader = table, .pixels = fixture::PackIndices(rows, 8)});
    // Makes sure that the fixture built the layout in question: 14 + 12 + 756 = 782, where a full
    // table of 256 entries would push the pixels to 794. Without it the test could pass on an
    // ordinary file.
    ASSERT_EQ(fixture::Field32(bytes, 10), 14u + 12u + 252u * 3u);
    Picture expected = fixture::Filled(9, 5, 0);  // rows top first: the file's last row
    // The file stores its rows bottom-up, so picture row y is rows[4 - y]. The top left pixel has
    // index 4 x 37 = 148, which starts at byte 444 of the table and has the colours 148, 107 and
    // 188.
    for (std::int32_t y = 0; y < 5; ++y)
        for (std::int32_t x = 0; x < 9; ++x)
            for (int c = 0; c < 3; ++c) expected.At(x, y, c) = table[3 * rows[4 - y][x] + c];
    VarnelithImage image = ReadBytes(bytes);
    EXPECT_EQ(Pixels(image), expected);
    varnelith_image_free(&image);
    fixture::TempDir dir;
    ExpectReadLikeTheCall(dir, "OS/2 1.x, 252 entries", bytes);
}

TEST(ImageRead, AnotherKindOfImageIsNamed) {
    // Only the first 20 bytes of a PNG file: the signature, the length and name of the first
    // chunk, and the width. The kind must be told from the start of the data, as there is no
    // picture here to decode.
    const std::uint8_t png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0, 1};
    VarnelithImage image{};
    VarnelithImageError error{};
    EXPECT_EQ(varnelith_image_read_memory(png, sizeof png, &image, &error), VARNELITH_IMAGE_ERR_FORMAT);
    // Checks the whole text. The comparison with the program above allows the API's reason to be
    // longer, so it would not notice if the kind of file were missing.
    EXPECT_STREQ(error.reason, "not a BMP file: a PNG file");
}

// The written file: a 40-byte header, rows bottom-up with zero padding, the picture read back
// as it was; the same bytes to a file and to memory; a buffer grows by appending.
TEST(ImageWrite, FileAndMemoryHoldTheSameBmp) {
    fixture::TempDir dir;
    // The widths cover different paddings: 1 and 5 need 1 byte per row, 8 needs none and 131 needs
    // 3 (393 rounded up to 396).
    for (const auto& [width, rows] : std::vector<std::pair<int, int>>{{1, 1}, {5, 3}, {8, 2}, {131, 7}}) {
        const Picture picture = fixture::Random(width, rows, 40 + width);
        // None of these strides is the one of the file, for instance 17 against 16 for width 5 and
        // 395 against 396 for width 131. The writer must step through the picture by the record's
        // stride and lay out the file's rows by its own.
        Held held = Hold(picture, 3 * width + 2);
        VarnelithImageBuffer buffer{};
        ASSERT_EQ(varnelith_image_write_memory(&held.image, &buffer, nullptr), VARNELITH_IMAGE_OK);
        // A copy, because the second write below may move the buffer's memory as it grows.
        const std::vector<std::uint8_t> bytes(buffer.data, buffer.data + buffer.size);
        EXPECT_EQ(fixture::DecodeOutput(bytes), fixture::Flipped(picture));
        EXPECT_EQ(fixture::Field32(bytes, 14), 40u);
        EXPECT_EQ(static_cast<std::int32_t>(fixture::Field32(bytes, 22)), rows);
        VarnelithImage fromMemory = ReadBytes(bytes);
        EXPECT_EQ(Pixels(fromMemory), picture);
        varnelith_image_free(&fromMemory);

        const std::filesystem::path path = dir / "out.bmp";
        // Puts a short file at the target first, so the write has to replace an existing file and
        // leave none of its bytes.
        fixture::WriteFile(path, {1, 2, 3});
        ASSERT_EQ(varnelith_image_write_file(&held.image, path.wstring().c_str(), nullptr), VARNELITH_IMAGE_OK);
        EXPECT_EQ(fixture::ReadFile(path), bytes);
        // Nothing but out.bmp may remain in the folder, so a temporary file used on the way must
        // be gone after a successful write.
        EXPECT_TRUE(fixture::OtherEntries(dir.path, {"out.bmp"}).empty());

        VarnelithImage back{};
        ASSERT_EQ(varnelith_image_read_file(path.wstring().c_str(), &back, nullptr), VARNELITH_IMAGE_OK);
        EXPECT_EQ(Pixels(back), picture);
        varnelith_image_free(&back);

        // A second write appends a second file.
        ASSERT_EQ(varnelith_image_write_memory(&held.image, &buffer, nullptr), VARNELITH_IMAGE_OK);
        // ASSERT and not EXPECT, as the comparison below reads up to buffer.size and needs the
        // second half to be there.
        ASSERT_EQ(buffer.size, 2 * bytes.size());
        EXPECT_LE(buffer.size, buffer.capacity);
        EXPECT_EQ(std::vector<std::uint8_t>(buffer.data + bytes.size(), buffer.data + buffer.size), bytes);
        varnelith_image_buffer_free(&buffer);
        EXPECT_EQ(buffer.data, nullptr);
        EXPECT_EQ(buffer.size, 0u);
    }
}

// Many threads at once, each with its own records over shared inputs, give the one answer.
TEST(ImageBlend, ConcurrentCallsAgree) {
    const std::vector<std::uint8_t> firstFile = File(fixture::Random(301, 40, 5), false);
    const std::vector<std::uint8_t> secondFile = File(fixture::Random(97, 133, 6), true);
    VarnelithImage a = ReadBytes(firstFile), b = ReadBytes(secondFile), expected{};
    ASSERT_EQ(varnelith_image_blend(&a, &b, 0.3f, &expected, nullptr), VARNELITH_IMAGE_OK);
    // One int per thread, so that no two threads write the same object. A vector of bool would
    // pack several flags into one word and make the threads race.
    std::vector<int> agree(8, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop changes it while the threads run. Everything
        // else is taken by reference and must outlive the threads, which the join below ensures.
        threads.emplace_back([&, t] {
            for (int k = 0; k < 20; ++k) {
                VarnelithImage x{}, y{}, out{};
                VarnelithImageBuffer buffer{};
                // The chain stops at the first call that fails. The records after it are then
                // still cleared, and freeing them below does nothing, so one clean-up serves every
                // outcome.
                bool same = varnelith_image_read_memory(firstFile.data(), firstFile.size(), &x, nullptr) == VARNELITH_IMAGE_OK &&
                            varnelith_image_read_memory(secondFile.data(), secondFile.size(), &y, nullptr) == VARNELITH_IMAGE_OK &&
                            varnelith_image_blend(&x, &y, 0.3f, &out, nullptr) == VARNELITH_IMAGE_OK &&
                            varnelith_image_write_memory(&out, &buffer, nullptr) == VARNELITH_IMAGE_OK &&
                            Pixels(out) == Pixels(expected);
                agree[t] += same ? 1 : 0;
                varnelith_image_free(&x);
                varnelith_image_free(&y);
                varnelith_image_free(&out);
                varnelith_image_buffer_free(&buffer);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // Each of the 8 threads must have got the right picture in all of its 20 rounds, 160 in total;
    // the printed vector tells which thread did not.
    EXPECT_EQ(agree, std::vector<int>(8, 20));
    varnelith_image_free(&a);
    varnelith_image_free(&b);
    varnelith_image_free(&expected);
}

// The error table: one case per way to fail, each with the status it gives.
struct ErrorCase {
    const char* name;
    VarnelithImageStatus expected;
    // Makes the failing call with the error record it is given, which may be null. The table test
    // runs most rows twice, with and without a record, so a function must build its own records
    // each time and clean up after itself.
    std::function<VarnelithImageStatus(VarnelithImageError*)> call;
};

std::vector<ErrorCase> ErrorCases(const fixture::TempDir& dir) {
    // Static, as the functions in the table use it after ErrorCases has returned. For the same
    // reason the lambdas below capture by value and never by reference.
    static std::uint8_t pixels[4096];
    // Makes a record over the shared bytes without checking that it fits in them. Sizes beyond
    // 4096 bytes are only for cases that must be refused before any pixel is read, such as 40000 x
    // 40000, whose 4.8 billion bytes are more than a 32-bit file size can state.
    auto image = [](std::int32_t width, std::int32_t height, std::size_t stride) {
        return VarnelithImage{width, height, stride, pixels, 0};
    };
    // Varies the first picture only. The second one and the ratio are valid, so the status must
    // come from the first.
    auto blendWith = [image](VarnelithImage first) {
        return [first, image](VarnelithImageError* e) {
            VarnelithImage second = image(2, 2, 8), out{};
            return varnelith_image_blend(&first, &second, 0.5f, &out, e);
        };
    };
    auto blendAt = [image](float ratio) {
        return [ratio, image](VarnelithImageError* e) {
            VarnelithImage first = image(2, 2, 8), second = image(3, 1, 9), out{};
            return varnelith_image_blend(&first, &second, ratio, &out, e);
        };
    };
    // The first picture is the wider one, so the result is 4 x 3 pixels with rows of 12 bytes.
    // stride and size are what the call is told; the memory really has 8 bytes more, filled with
    // 0x77 to show a write past size.
    auto into = [image](std::size_t stride, std::size_t size, bool nullPixels = false) {
        return [=](VarnelithImageError* e) {
            VarnelithImage first = image(4, 3, 12), second = image(2, 5, 6);
            std::vector<std::uint8_t> memory(size + 8, 0x77);
            VarnelithImage out{0, 0, stride, nullPixels ? nullptr : memory.data(), 0};
            const VarnelithImageStatus status = varnelith_image_blend_into(&first, &second, 0.5f, &out, size, e);
            // Nothing past size is touched, whatever the outcome.
            for (std::size_t k = size; k < memory.size(); ++k)
                if (memory[k] != 0x77) ADD_FAILURE() << "byte " << k << " written";
            return status;
        };
    };
    // Decoded to 3 bytes per pixel the picture takes 768,000,000 bytes, far more than the 128 MiB
    // of headroom that WithLittleMemory leaves. The allocation must therefore fail, although the
    // file itself is small.
    const std::vector<std::uint8_t> rle = [] {
        // 16000 x 16000 pixels from a 2 MB file: end-of-line marks, enough that the stream could
        // draw nearly the whole picture (a stream that could not is refused as a bomb before
        // anything is allocated), then the end-of-bitmap mark.
        std::vector<std::uint8_t> bytes = fixture::EncodeBmp(fixture::Filled(1, 1, 0));
        fixture::SetField32(bytes, 18, 16000);
        fixture::SetField32(bytes, 22, 16000);
        fixture::SetField16(bytes, 28, 8);
        fixture::SetField32(bytes, 30, 1);
        // Drops the pixels of the 1 x 1 picture and keeps the two headers, 14 + 40 bytes. The
        // table's 8 bytes follow, which puts the pixel data at 62, the offset set below.
        bytes.resize(54);
        bytes.insert(bytes.end(), 8, 0);  // two black colour table entries
        fixture::SetField32(bytes, 10, 62);
        fixture::SetField32(bytes, 46, 2);
        // 2,097,152 zero bytes are 1,048,576 pairs of 0 0, each an end-of-line mark in RLE8, for a
        // picture of only 16000 rows.
        bytes.insert(bytes.end(), std::size_t{2} << 20, 0);
        bytes.insert(bytes.end(), {0, 1});
        return bytes;
    }();
    // The folder named missing is never created, so both reading and writing there fail with
    // ENOENT, the system error that the table test expects.
    const std::wstring missing = (dir / "missing" / "x.bmp").wstring(), folder = dir.path.wstring();
    const std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    return {
        {"read_file: null path", VARNELITH_IMAGE_ERR_NULL,
         [](VarnelithImageError* e) { VarnelithImage i{}; return varnelith_image_read_file(nullptr, &i, e); }},
        {"read_file: null image", VARNELITH_IMAGE_ERR_NULL,
         [](VarnelithImageError* e) { return varnelith_image_read_file(L"x.bmp", nullptr, e); }},
        {"read_file: no such file", VARNELITH_IMAGE_ERR_OPEN,
         [missing](VarnelithImageError* e) { VarnelithImage i{}; return varnelith_image_read_file(missing.c_str(), &i, e); }},
        {"read_file: a folder", VARNELITH_IMAGE_ERR_NOT_A_FILE,
         [folder](VarnelithImageError* e) { VarnelithImage i{}; return varnelith_image_read_file(folder.c_str(), &i, e); }},
        {"read_file: a device", VARNELITH_IMAGE_ERR_NOT_A_FILE,
         [](VarnelithImageError* e) { VarnelithImage i{}; return varnelith_image_read_file(L"/dev/null", &i, e); }},
        {"read_memory: null data", VARNELITH_IMAGE_ERR_NULL,
         [](VarnelithImageError* e) { VarnelithImage i{}; return varnelith_image_read_memory(nullptr, 10, &i, e); }},
        {"read_memory: null image", VARNELITH_IMAGE_ERR_NULL,
         [png](VarnelithImageError* e) { return varnelith_image_read_memory(png.data(), png.size(), nullptr, e); }},
        {"read_memory: zero bytes", VARNELITH_IMAGE_ERR_SIZE,
         [png](VarnelithImageError* e) { VarnelithImage i{}; return varnelith_image_read_memory(png.data(), 0, &i, e); }},
        {"read_memory: another kind of image", VARNELITH_IMAGE_ERR_FORMAT,
         [png](VarnelithImageError* e) { VarnelithImage i{}; return varnelith_image_read_memory(png.data(), png.size(), &i, e); }},
        {"blend: null first", VARNELITH_IMAGE_ERR_NULL,
         [image](VarnelithImageError* e) { VarnelithImage s = image(1, 1, 3), o{}; return varnelith_image_blend(nullptr, &s, 0.5f, &o, e); }},
        {"blend: null second", VARNELITH_IMAGE_ERR_NULL,
         [image](VarnelithImageError* e) { VarnelithImage f = image(1, 1, 3), o{}; return varnelith_image_blend(&f, nullptr, 0.5f, &o, e); }},
        {"blend: null out", VARNELITH_IMAGE_ERR_NULL,
         [image](VarnelithImageError* e) { VarnelithImage f = image(1, 1, 3); return varnelith_image_blend(&f, &f, 0.5f, nullptr, e); }},
        {"blend: null pixels", VARNELITH_IMAGE_ERR_NULL, blendWith(VarnelithImage{2, 2, 8, nullptr, 0})},
        {"blend: zero width", VARNELITH_IMAGE_ERR_SIZE, blendWith(image(0, 2, 8))},
        {"blend: zero height", VARNELITH_IMAGE_ERR_SIZE, blendWith(image(2, 0, 8))},
        {"blend: negative width", VARNELITH_IMAGE_ERR_SIZE, blendWith(image(-2, 2, 8))},
        {"blend: negative height", VARNELITH_IMAGE_ERR_SIZE, blendWith(image(2, -2, 8))},
        {"blend: stride smaller than a row", VARNELITH_IMAGE_ERR_STRIDE, blendWith(image(2, 2, 5))},
        {"blend: stride x height overflows", VARNELITH_IMAGE_ERR_TOO_LARGE,
         blendWith(image(2, 3, std::numeric_limits<std::size_t>::max() / 2))},
        {"blend: more than a BMP file holds", VARNELITH_IMAGE_ERR_TOO_LARGE, blendWith(image(40000, 40000, 120000))},
        {"blend: ratio below 0", VARNELITH_IMAGE_ERR_RATIO, blendAt(-0.0001f)},
        {"blend: ratio above 1", VARNELITH_IMAGE_ERR_RATIO, blendAt(1.0001f)},
        {"blend: ratio NaN", VARNELITH_IMAGE_ERR_RATIO, blendAt(std::nanf(""))},
        {"blend: ratio infinite", VARNELITH_IMAGE_ERR_RATIO, blendAt(std::numeric_limits<float>::infinity())},
        {"blend_into: null out", VARNELITH_IMAGE_ERR_NULL,
         [image](VarnelithImageError* e) { VarnelithImage f = image(1, 1, 3); return varnelith_image_blend_into(&f, &f, 0.5f, nullptr, 9, e); }},
        {"blend_into: null out pixels", VARNELITH_IMAGE_ERR_NULL, into(12, 36, true)},
        {"blend_into: output stride smaller than a row", VARNELITH_IMAGE_ERR_STRIDE, into(11, 100)},
        // 4 x 3 rows 13 bytes apart span 13 x 2 + 12 bytes: the last row needs no stride.
        {"blend_into: memory one byte short of the rows", VARNELITH_IMAGE_ERR_BUFFER_TOO_SMALL, into(13, 37)},
        {"blend_into: rows whose stride overflows", VARNELITH_IMAGE_ERR_BUFFER_TOO_SMALL,
         into(std::numeric_limits<std::size_t>::max() / 2 + 1, 64)},
        {"blend_into: buffer of zero bytes", VARNELITH_IMAGE_ERR_BUFFER_TOO_SMALL, into(12, 0)},
        {"blend: out is the first input, left as it was", VARNELITH_IMAGE_ERR_OVERLAP,
         [image](VarnelithImageError* e) {
             VarnelithImage f = image(2, 2, 8), s = image(1, 1, 3);
             // Kept to see that the refusal did not touch the record. Had the call cleared its
             // output first, as it does after other failures, the caller's input would be lost.
             const VarnelithImage before = f;
             const VarnelithImageStatus status = varnelith_image_blend(&f, &s, 0.5f, &f, e);
             if (f.pixels != before.pixels || f.width != 2 || f.stride != 8) ADD_FAILURE() << "the input changed";
             return status;
         }},
        {"blend: out is the second input", VARNELITH_IMAGE_ERR_OVERLAP,
         [image](VarnelithImageError* e) { VarnelithImage f = image(2, 2, 8), s = image(1, 1, 3); return varnelith_image_blend(&f, &s, 0.5f, &s, e); }},
        {"blend_into: memory that ends inside an input's pixels", VARNELITH_IMAGE_ERR_OVERLAP,
         [image](VarnelithImageError* e) {
             // The second picture fills bytes 0 to 29 of pixels, the output 30 to 65 and the first
             // picture 64 to 99. Only the 2 bytes 64 and 65 are shared, at the very end of the
             // output; the second picture merely touches it, which is no overlap.
             VarnelithImage f = image(4, 3, 12), s = image(2, 5, 6);
             f.pixels = pixels + 64;
             VarnelithImage o{0, 0, 12, pixels + 30, 0};
             return varnelith_image_blend_into(&f, &s, 0.5f, &o, 36, e);
         }},
        {"blend_into: bad input", VARNELITH_IMAGE_ERR_STRIDE,
         [image](VarnelithImageError* e) {
             // The output also lies on the input's pixels, yet the status expected is that of the
             // stride, 11 bytes for a row of 12. Inputs are thus checked before overlap.
             VarnelithImage f = image(4, 1, 11), o = image(4, 1, 12);
             return varnelith_image_blend_into(&f, &f, 0.5f, &o, 12, e);
         }},
        {"blend: out still owns pixels, left as it was", VARNELITH_IMAGE_ERR_OWNED,
         [image](VarnelithImageError* e) {
             VarnelithImage f = image(2, 2, 8), o{};
             // The first blend must succeed, as only then does o own pixels. The same picture may
             // serve as both inputs.
             if (varnelith_image_blend(&f, &f, 0.5f, &o, nullptr) != VARNELITH_IMAGE_OK) ADD_FAILURE() << "first blend";
             const VarnelithImage before = o;
             const VarnelithImageStatus status = varnelith_image_blend(&f, &f, 0.5f, &o, e);
             if (o.pixels != before.pixels || o.owns_pixels != 1) ADD_FAILURE() << "the record changed";
             // The refused call left the first result in the record, so it still has to be freed
             // here.
             varnelith_image_free(&o);
             return status;
         }},
        {"read_memory: into a record that still owns pixels", VARNELITH_IMAGE_ERR_OWNED,
         [](VarnelithImageError* e) {
             const std::vector<std::uint8_t> file = fixture::EncodeBmp(fixture::Random(3, 2, 4));
             VarnelithImage i{};
             if (varnelith_image_read_memory(file.data(), file.size(), &i, nullptr) != VARNELITH_IMAGE_OK) ADD_FAILURE();
             const VarnelithImage before = i;
             const VarnelithImageStatus status = varnelith_image_read_memory(file.data(), file.size(), &i, e);
             if (i.pixels != before.pixels || i.owns_pixels != 1) ADD_FAILURE() << "the record changed";
             varnelith_image_free(&i);
             return status;
         }},
        {"read_file: into a record that still owns pixels", VARNELITH_IMAGE_ERR_OWNED,
         [image](VarnelithImageError* e) {
             VarnelithImage f = image(2, 2, 8), i{};
             if (varnelith_image_blend(&f, &f, 0.5f, &i, nullptr) != VARNELITH_IMAGE_OK) ADD_FAILURE();
             // The record must be looked at before the file: whether or not x.bmp can be opened,
             // the status expected is the one for owned pixels.
             const VarnelithImageStatus status = varnelith_image_read_file(L"x.bmp", &i, e);
             if (i.owns_pixels != 1) ADD_FAILURE() << "the record changed";
             varnelith_image_free(&i);
             return status;
         }},
        {"blend_size: null width", VARNELITH_IMAGE_ERR_NULL,
         [image](VarnelithImageError* e) { VarnelithImage f = image(1, 1, 3); std::int32_t h; return varnelith_image_blend_size(&f, &f, nullptr, &h, e); }},
        {"write_file: null image", VARNELITH_IMAGE_ERR_NULL,
         [](VarnelithImageError* e) { return varnelith_image_write_file(nullptr, L"x.bmp", e); }},
        {"write_file: null path", VARNELITH_IMAGE_ERR_NULL,
         [image](VarnelithImageError* e) { VarnelithImage f = image(1, 1, 3); return varnelith_image_write_file(&f, nullptr, e); }},
        {"write_file: zero width", VARNELITH_IMAGE_ERR_SIZE,
         [image](VarnelithImageError* e) { VarnelithImage f = image(0, 1, 3); return varnelith_image_write_file(&f, L"x.bmp", e); }},
        {"write_file: into a missing folder", VARNELITH_IMAGE_ERR_WRITE,
         [image, missing](VarnelithImageError* e) { VarnelithImage f = image(1, 1, 3); return varnelith_image_write_file(&f, missing.c_str(), e); }},
        {"write_memory: null buffer", VARNELITH_IMAGE_ERR_NULL,
         [image](VarnelithImageError* e) { VarnelithImage f = image(1, 1, 3); return varnelith_image_write_memory(&f, nullptr, e); }},
        {"write_memory: size past capacity", VARNELITH_IMAGE_ERR_SIZE,
         [image](VarnelithImageError* e) {
             VarnelithImage f = image(1, 1, 3);
             // Says that 10 bytes are used out of 4, a state no earlier write could have left. The
             // call must refuse it before it touches the memory, which is not from the heap.
             VarnelithImageBuffer b{pixels, 10, 4};
             return varnelith_image_write_memory(&f, &b, e);
         }},
        {"write_memory: a capacity but no data", VARNELITH_IMAGE_ERR_SIZE,
         [image](VarnelithImageError* e) {
             VarnelithImage f = image(1, 1, 3);
             VarnelithImageBuffer b{nullptr, 0, 5};
             const VarnelithImageStatus status = varnelith_image_write_memory(&f, &b, e);
             // Two different mistakes in a buffer share this status, so the text is needed to tell
             // them apart. e is null on the table test's second run and must be checked first.
             if (e != nullptr && std::string(e->reason) != "the buffer has a capacity but no data") ADD_FAILURE() << e->reason;
             return status;
         }},
        {"write_memory: stride smaller than a row", VARNELITH_IMAGE_ERR_STRIDE,
         [image](VarnelithImageError* e) { VarnelithImage f = image(3, 1, 8); VarnelithImageBuffer b{}; return varnelith_image_write_memory(&f, &b, e); }},
        {"write_memory: the buffer would pass the address space", VARNELITH_IMAGE_ERR_TOO_LARGE,
         [image](VarnelithImageError* e) {
             VarnelithImage f = image(1, 1, 3);
             // A file of one pixel takes 54 + 4 = 58 bytes, and adding that to a size 10 below the
             // maximum would wrap around to 47. The sum must be refused before it is used, since
             // the real memory is only the 4096 bytes of pixels.
             VarnelithImageBuffer b{pixels, std::numeric_limits<std::size_t>::max() - 10, std::numeric_limits<std::size_t>::max()};
             return varnelith_image_write_memory(&f, &b, e);
         }},
        {"write_memory: the image's pixels lie in the buffer", VARNELITH_IMAGE_ERR_OVERLAP,
         [image](VarnelithImageError* e) {
             VarnelithImageBuffer b{};
             VarnelithImage f = image(2, 2, 8);
             if (varnelith_image_write_memory(&f, &b, nullptr) != VARNELITH_IMAGE_OK) ADD_FAILURE();
             // The pixels of the file just written, inside the buffer that must grow for the next.
             VarnelithImage inside{2, 2, 8, b.data + 54, 0};
             // Growing the buffer could move or release the very pixels being written. The call
             // must notice this beforehand and leave data and size as they are.
             const VarnelithImageBuffer before = b;
             const VarnelithImageStatus status = varnelith_image_write_memory(&inside, &b, e);
             if (b.data != before.data || b.size != before.size) ADD_FAILURE() << "the buffer changed";
             varnelith_image_buffer_free(&b);
             return status;
         }},
        {"read_memory: memory runs out", VARNELITH_IMAGE_ERR_NO_MEMORY,
         [rle](VarnelithImageError* e) {
             VarnelithImage i{};
             return varnelith_image_read_memory(rle.data(), rle.size(), &i, e);
         }},
    };
}

// The sanitizers' shadow memory needs the whole address space.
constexpr bool kAddressLimitWorks = !VARNELITH_SANITIZED;

// What a call did in a child whose address space is capped, so that a large allocation fails.
struct Capped {
    bool limitHolds;  // false under an emulator (qemu-user), whose limit binds the emulator
    // False when the child ended without sending a whole record, for instance because it crashed.
    bool reported;
    VarnelithImageStatus status;
    // The whole struct crosses a pipe as raw bytes. It must stay trivially copyable, and a pointer
    // to memory that the child allocated would mean nothing to the parent.
    VarnelithImageError error;
};

// The limit is set in a forked child because it binds a whole process; in the test program itself
// it would starve every test that follows.
Capped WithLittleMemory(const std::function<VarnelithImageStatus(VarnelithImageError*)>& call) {
    int channel[2];
    if (pipe(channel) != 0) std::abort();
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        // What the process already maps, and 128 MiB more.
        unsigned long pages = 0;
        // The first number in statm is the size of the process's address space in pages. The limit
        // counts what is mapped already, so it has to be added: 50,000 pages of 4096 bytes give
        // 204,800,000, plus 134,217,728 for the headroom.
        if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%lu", &pages) != 1) pages = 0;
            std::fclose(statm);
        }
        rlimit limit{};
        // Reads the present limits first, so that only the soft one changes and the hard one is
        // passed back as it was.
        getrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (rlim_t{128} << 20);
        setrlimit(RLIMIT_AS, &limit);
        Capped result{true, true, VARNELITH_IMAGE_OK, {}};
        // Tries the limit out with twice the headroom. If 256 MiB can still be had, the limit is
        // not enforced, and the call is not made, as its outcome would say nothing about lack of
        // memory.
        if (void* probe = std::malloc(std::size_t{256} << 20)) {
            std::free(probe);
            result.limitHolds = false;
        } else {
            result.status = call(&result.error);
        }
        // _exit and not exit: the child shares the parent's buffered output and exit handlers, and
        // must neither print the one again nor run the other.
        _exit(write(channel[1], &result, sizeof result) == sizeof result ? 0 : 1);
    }
    // The parent has to close its own writing end before it reads. Otherwise a child that dies
    // without writing would leave the read below waiting for ever, since the pipe would never come
    // to its end.
    close(channel[1]);
    Capped result{true, false, VARNELITH_IMAGE_OK, {}};
    if (read(channel[0], &result, sizeof result) != sizeof result) result.reported = false;
    close(channel[0]);
    int status = 0;
    // Collects the child so that it does not stay behind as a zombie. What happened is told by the
    // record from the pipe, not by the exit status.
    waitpid(child, &status, 0);
    return result;
}

TEST(ImageErrors, EveryRowOfTheTable) {
    fixture::TempDir dir;
    for (const ErrorCase& row : ErrorCases(dir)) {
        SCOPED_TRACE(row.name);
        VarnelithImageError error{};
        if (row.expected == VARNELITH_IMAGE_ERR_NO_MEMORY) {
            // The row is left out in a sanitizer build, where the cap on the address space cannot
            // be used.
            if (!kAddressLimitWorks) continue;
            const Capped capped = WithLittleMemory(row.call);
            ASSERT_TRUE(capped.reported);
            if (!capped.limitHolds) {
                std::printf("%s: not run, the address-space limit does not hold here\n", row.name);
                continue;
            }
            EXPECT_EQ(capped.status, VARNELITH_IMAGE_ERR_NO_MEMORY);
            EXPECT_EQ(capped.error.status, VARNELITH_IMAGE_ERR_NO_MEMORY);
            // When memory runs out, the reason is the general text of the status, with no detail
            // added.
            EXPECT_STREQ(capped.error.reason, varnelith_image_status_text(VARNELITH_IMAGE_ERR_NO_MEMORY));
            continue;
        }
        EXPECT_EQ(row.call(&error), row.expected);
        EXPECT_EQ(error.status, row.expected);
        // Every failure must give a reason in words, not just a number.
        EXPECT_NE(error.reason[0], '\0');
        // Only these two statuses carry an errno. Their rows all name a path in the missing
        // folder, hence ENOENT; for every other row the field must be 0.
        if (row.expected == VARNELITH_IMAGE_ERR_OPEN || row.expected == VARNELITH_IMAGE_ERR_WRITE)
            EXPECT_EQ(error.system_error, ENOENT) << error.reason;
        else
            EXPECT_EQ(error.system_error, 0);
        // Without an error record, the same status.
        EXPECT_EQ(row.call(nullptr), row.expected);
    }
    // No failed call may leave a file in the folder, not even a temporary one.
    EXPECT_TRUE(fixture::OtherEntries(dir.path, {}).empty());
}

TEST(ImageErrors, EveryStatusHasItsOwnText) {
    std::vector<std::string> texts;
    // The statuses are taken as consecutive numbers up to VARNELITH_IMAGE_ERR_OWNED. One with a
    // higher number would not be reached, so the bound has to move if such a status is to be
    // covered.
    for (int status = VARNELITH_IMAGE_OK; status <= VARNELITH_IMAGE_ERR_OWNED; ++status) {
        const std::string text = varnelith_image_status_text(status);
        EXPECT_NE(text, "unknown status") << status;
        // Each text is compared with those before it, so the first repetition is reported at the
        // later status.
        EXPECT_EQ(std::count(texts.begin(), texts.end(), text), 0) << text;
        texts.push_back(text);
    }
    EXPECT_STREQ(varnelith_image_status_text(99), "unknown status");
    EXPECT_STREQ(varnelith_image_status_text(-1), "unknown status");
}

TEST(ImageErrors, FailedCallsLeaveTheirOutputsEmptyAndTargetsAsTheyWere) {
    fixture::TempDir dir;
    const std::vector<std::uint8_t> old = {9, 8, 7};
    const std::filesystem::path target = dir / "old.bmp";
    fixture::WriteFile(target, old);
    // bad has two flaws, null pixels and a stride of 5 for rows of 6, and the status for null is
    // expected. out starts with a pointer that is not null, so that clearing it can be seen; it
    // owns nothing, so the call does not refuse the record itself.
    VarnelithImage bad{2, 2, 5, nullptr, 0}, out{7, 7, 21, reinterpret_cast<std::uint8_t*>(&bad), 0};
    EXPECT_EQ(varnelith_image_blend(&bad, &bad, 0.5f, &out, nullptr), VARNELITH_IMAGE_ERR_NULL);
    EXPECT_EQ(out.pixels, nullptr);
    EXPECT_EQ(out.owns_pixels, 0);
    // The write fails on its input, and the file already at the target must keep its three bytes.
    EXPECT_EQ(varnelith_image_write_file(&bad, target.wstring().c_str(), nullptr), VARNELITH_IMAGE_ERR_NULL);
    EXPECT_EQ(fixture::ReadFile(target), old);
    VarnelithImageBuffer buffer{};
    Held held = Hold(fixture::Random(2, 2, 1), 6);
    ASSERT_EQ(varnelith_image_write_memory(&held.image, &buffer, nullptr), VARNELITH_IMAGE_OK);
    const std::size_t size = buffer.size;
    // One byte less than a row of 2 pixels needs. The second write must fail without adding to the
    // buffer, so the file written before stays whole and usable.
    held.image.stride = 5;
    EXPECT_EQ(varnelith_image_write_memory(&held.image, &buffer, nullptr), VARNELITH_IMAGE_ERR_STRIDE);
    EXPECT_EQ(buffer.size, size);
    varnelith_image_buffer_free(&buffer);
    varnelith_image_free(nullptr);
    VarnelithImage callers{1, 1, 3, held.bytes.data(), 0};
    varnelith_image_free(&callers);  // only cleared: the memory is the caller's
    EXPECT_EQ(callers.pixels, nullptr);
}

}  // namespace

// The functions of every form: BMP exactly as the BMP-only ones read and write it, a form
// asked for by name round-trips where this build has it, and a name of no form is refused
// with nothing written (never BMP bytes under another name).
TEST(ImageForms, BmpAsTheBmpFunctionsAndOtherNamesRefused) {
    const fixture::TempDir dir;
    const Picture picture = fixture::Random(13, 7, 91);
    // A stride of 44 for rows of 39 bytes, so the writers of every form have to skip the 5 bytes
    // after each row.
    Held held = Hold(picture, 3 * 13 + 5);
    VarnelithImageError error{};
    ASSERT_EQ(varnelith_image_write_file(&held.image, (dir / "plain.bmp").wstring().c_str(), &error), VARNELITH_IMAGE_OK);
    // The form is taken from the end of the name, and capital letters must do as well as small
    // ones.
    ASSERT_EQ(varnelith_image_write_any_file(&held.image, (dir / "any.BMP").wstring().c_str(), 0, &error),
              VARNELITH_IMAGE_OK)
        << error.reason;
    const std::vector<std::uint8_t> bmp = fixture::ReadFile(dir / "plain.bmp");
    EXPECT_EQ(fixture::ReadFile(dir / "any.BMP"), bmp);
    VarnelithImageBuffer buffer{};
    // "dib" is another name for BMP and must give the same bytes as "bmp".
    ASSERT_EQ(varnelith_image_write_any_memory(&held.image, "dib", 0, &buffer, &error), VARNELITH_IMAGE_OK);
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.data, buffer.data + buffer.size), bmp);
    varnelith_image_buffer_free(&buffer);
    VarnelithImage image{};
    ASSERT_EQ(varnelith_image_read_any_memory(bmp.data(), bmp.size(), &image, &error), VARNELITH_IMAGE_OK);
    EXPECT_EQ(Pixels(image), picture);
    varnelith_image_free(&image);
    // The record is used again after varnelith_image_free. This works only because freeing clears
    // it; were owns_pixels still 1, the read would be refused.
    ASSERT_EQ(varnelith_image_read_any_file((dir / "plain.bmp").wstring().c_str(), &image, &error), VARNELITH_IMAGE_OK);
    EXPECT_EQ(Pixels(image), picture);
    varnelith_image_free(&image);
    // A missing file is reported as such, whether or not this build can read the form its name
    // suggests.
    EXPECT_EQ(varnelith_image_read_any_file((dir / "none.png").wstring().c_str(), &image, &error),
              VARNELITH_IMAGE_ERR_OPEN);
    // Each name fails in its own way: a form that is not known, no ending, an ending with nothing
    // after the point, a name that begins with its only point, and a known ending that is not the
    // last.
    for (const char* name : {"out.gif", "out", "out.", ".png", "out.png.txt"}) {
        EXPECT_EQ(varnelith_image_write_any_file(&held.image, (dir / name).wstring().c_str(), 0, &error),
                  VARNELITH_IMAGE_ERR_FORM)
            << name;
        EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
    }
    EXPECT_EQ(varnelith_image_write_any_memory(&held.image, "tiff", 0, &buffer, &error), VARNELITH_IMAGE_ERR_FORM);
    // The buffer was freed above and is empty, so any byte written before the refusal would show
    // here.
    EXPECT_EQ(buffer.size, 0u);
    EXPECT_EQ(varnelith_image_write_any_file(&held.image, (dir / "q.jpg").wstring().c_str(), 101, &error),
              VARNELITH_IMAGE_ERR_FORM);
    EXPECT_STREQ(varnelith_image_status_text(VARNELITH_IMAGE_ERR_FORM), "not a form this library writes");
    // PNG where the build has it: the same pixels back; elsewhere refused by name.
    const VarnelithImageStatus png = varnelith_image_write_any_memory(&held.image, "png", 0, &buffer, &error);
    // Not a failure: PNG is optional in a build. The reason must then say that the form is known
    // but absent, and the early return leaves nothing to free, as the buffer is still empty.
    if (png == VARNELITH_IMAGE_ERR_FORM) {
        EXPECT_NE(std::strstr(error.reason, "not in this build"), nullptr) << error.reason;
        return;
    }
    ASSERT_EQ(png, VARNELITH_IMAGE_OK) << error.reason;
    ASSERT_EQ(varnelith_image_read_any_memory(buffer.data, buffer.size, &image, &error), VARNELITH_IMAGE_OK)
        << error.reason;
    // PNG loses nothing, so the picture must come back byte for byte.
    EXPECT_EQ(Pixels(image), picture);
    varnelith_image_free(&image);
    varnelith_image_buffer_free(&buffer);
}
