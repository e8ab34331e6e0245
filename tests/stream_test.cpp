// The streamed blend against the reference: random geometries, every pixel form, both row
// orders, bands of one row and more, one thread and several. And the limits that streaming
// brings: compressed images that cannot draw what they declare, columns past 2^24.
#include <gtest/gtest.h>

#include <random>

#include "bitmap/bitmap.h"
#include "bitmap/bitmap_decode.h"
#include "blend/pipeline/blend_files.h"
#include "blend/pass/blend_images.h"
#include "blend/pass/blend_pass.h"
#include "pass_reference.h"
#include "read_fixture.h"
#include "varnelith.h"

namespace {

using fixture::Picture;
using fixture::RawBmp;
using namespace varnelith;

enum class Form { kDirect24, kIndexed1, kIndexed4, kIndexed8, kFields16, kFields32, kOs2Core, kRle8, kRle4 };
constexpr Form kForms[] = {Form::kDirect24, Form::kIndexed1, Form::kIndexed4, Form::kIndexed8,
                           Form::kFields16, Form::kFields32, Form::kOs2Core, Form::kRle8, Form::kRle4};

const char* Name(Form form) {
    switch (form) {
    case Form::kDirect24: return "24-bit";
    case Form::kIndexed1: return "1-bit";
    case Form::kIndexed4: return "4-bit";
    case Form::kIndexed8: return "8-bit";
    case Form::kFields16: return "16-bit";
    case Form::kFields32: return "32-bit";
    case Form::kOs2Core: return "OS/2 24-bit";
    case Form::kRle8: return "RLE8";
    case Form::kRle4: return "RLE4";
    }
    return "";
}

std::vector<std::uint8_t> RandomBytes(std::size_t n, std::mt19937& g) {
    std::vector<std::uint8_t> bytes(n);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(g());
    return bytes;
}

// A random RLE8 or RLE4 stream: runs (some past the row's end), absolute runs, ends of line
// and jumps, then the end-of-bitmap mark. The reference reads the same bytes, so the stream
// need not draw every pixel.
std::vector<std::uint8_t> RandomRle(int width, int rows, bool four, std::mt19937& g) {
    std::vector<std::uint8_t> s;
    const int codes = rows * (width / 8 + 2);
    for (int k = 0; k < codes; ++k) {
        const unsigned kind = g() % 20;
        if (kind < 12) {  // a run
            s.push_back(static_cast<std::uint8_t>(1 + g() % 40));
            s.push_back(static_cast<std::uint8_t>(g()));
        } else if (kind < 15) {  // an absolute run, padded to 16 bits
            const unsigned n = 3 + g() % 30, bytes = four ? (n + 1) / 2 : n;
            s.push_back(0);
            s.push_back(static_cast<std::uint8_t>(n));
            for (unsigned b = 0; b < bytes; ++b) s.push_back(static_cast<std::uint8_t>(g()));
            if (bytes % 2 != 0) s.push_back(0);
        } else if (kind < 19) {  // end of line
            s.push_back(0);
            s.push_back(0);
        } else {  // a jump right and up
            s.push_back(0);
            s.push_back(2);
            s.push_back(static_cast<std::uint8_t>(g() % 6));
            s.push_back(static_cast<std::uint8_t>(g() % 3));
        }
    }
    s.push_back(0);
    s.push_back(1);
    return s;
}

// A random file of the given form and geometry.
std::vector<std::uint8_t> RandomFile(Form form, int width, int rows, bool topDown, std::mt19937& g) {
    const int height = topDown ? -rows : rows;
    if (form == Form::kDirect24)
        return fixture::EncodeBmp(fixture::Random(width, rows, g()), {.topDown = topDown});
    RawBmp raw{.width = width, .height = height};
    const auto stored = [&](int bits) {
        return RandomBytes(static_cast<std::size_t>(StoredRowBytes(width, bits) * rows), g);
    };
    switch (form) {
    case Form::kIndexed1: case Form::kIndexed4: case Form::kIndexed8: {
        const int bits = form == Form::kIndexed1 ? 1 : form == Form::kIndexed4 ? 4 : 8;
        raw.bitCount = static_cast<std::uint16_t>(bits);
        raw.afterHeader = RandomBytes(4u << bits, g);
        raw.pixels = stored(bits);
        break;
    }
    case Form::kFields16: raw.bitCount = 16; raw.pixels = stored(16); break;
    case Form::kFields32:
        raw.bitCount = 32;
        raw.compression = 3;
        raw.headerMasks = {0x3FF00000u, 0x000FFC00u, 0x000003FFu};  // 10 bits a channel
        raw.infoSize = 52;
        raw.pixels = stored(32);
        break;
    case Form::kOs2Core: raw.infoSize = 12; raw.pixels = stored(24); break;
    case Form::kRle8: case Form::kRle4: {
        const bool four = form == Form::kRle4;
        raw.height = rows;  // RLE images are stored bottom-up
        raw.bitCount = four ? 4 : 8;
        raw.compression = four ? 2 : 1;
        raw.afterHeader = RandomBytes(four ? 4 * 16 : 4 * 256, g);
        raw.pixels = RandomRle(width, rows, four, g);
        break;
    }
    case Form::kDirect24: break;
    }
    return fixture::EncodeRaw(raw);
}

BitmapImage ReadWhole(const std::vector<std::uint8_t>& bytes) {
    MemoryBytes memory{bytes.data(), bytes.size()};
    BitmapImage image{};
    char reason[256] = "";
    EXPECT_EQ(ReadBitmap(MemorySource(&memory), &image, reason, sizeof reason), ReadResult::kOk) << reason;
    return image;
}

// Turns a whole image to the other row order, in place.
void ReverseRows(BitmapImage* image) {
    if (image->pixels != nullptr) FlipRows(image);
}

// The reference's file: both pictures turned bottom-up, blended byte by byte, stored in the
// base's order after the base's headers.
std::vector<std::uint8_t> ReferenceFile(const std::vector<std::uint8_t>& firstFile,
                                        const std::vector<std::uint8_t>& secondFile, float ratio) {
    BitmapImage first = ReadWhole(firstFile), second = ReadWhole(secondFile);
    const bool firstIsBase = FirstIsBase(first.info, second.info);
    BitmapImage& base = firstIsBase ? first : second;
    BitmapImage& resampled = firstIsBase ? second : first;
    const bool baseTopDown = IsTopDown(base.info);
    if (baseTopDown) ReverseRows(&base);
    if (IsTopDown(resampled.info)) ReverseRows(&resampled);
    std::vector<std::uint8_t> out(kHeadersBytes + PixelArrayBytes(base.info), 0);
    BlendPassReference(base, resampled, firstIsBase, ratio, out.data() + kHeadersBytes);
    if (baseTopDown) {
        BitmapImage flipped{base.file, base.info, out.data() + kHeadersBytes};
        FlipRows(&flipped);
    }
    BITMAPFILEHEADER file;
    BITMAPINFOHEADER info;
    MakeOutputHeaders(base, &file, &info);
    EncodeHeaders(file, info, out.data());
    FreeBitmap(&first);
    FreeBitmap(&second);
    return out;
}

// Where a streamed blend writes: a file by its name, whose bands threads may write at their
// offsets, or a stream, which takes them in order.
enum class Into { kFile, kStream };

std::vector<std::uint8_t> StreamedFile(const std::vector<std::uint8_t>& firstFile,
                                       const std::vector<std::uint8_t>& secondFile, float ratio,
                                       const BlendOptions& options, Into into = Into::kFile) {
    fixture::TempDir dir;
    fixture::WriteFile(dir / "a.bmp", firstFile);
    fixture::WriteFile(dir / "b.bmp", secondFile);
    const std::wstring a = (dir / "a.bmp").wstring(), b = (dir / "b.bmp").wstring(), o = (dir / "o.bmp").wstring();
    std::FILE* stream = into == Into::kStream ? std::fopen((dir / "o.bmp").c_str(), "wb") : nullptr;
    const BlendOutput output{into == Into::kFile ? o.c_str() : nullptr, stream};
    const BlendResult result = BlendFiles({a.c_str(), nullptr}, {b.c_str(), nullptr}, output, ratio, options);
    if (stream != nullptr) std::fclose(stream);
    EXPECT_EQ(result.status, BLEND_SUCCESS) << result.reason;
    return result.status == BLEND_SUCCESS ? fixture::ReadFile(dir / "o.bmp") : std::vector<std::uint8_t>{};
}

TEST(StreamedBlend, GivesTheReferenceBytesForEveryFormRowOrderAndBand) {
    std::mt19937 g(11);
    const float ratios[] = {0.0f, 1.0f, 0.5f, 0.37f, 0.9f};
    for (int round = 0; round < 400; ++round) {
        const Form firstForm = kForms[g() % std::size(kForms)], secondForm = kForms[g() % std::size(kForms)];
        const auto size = [&](int most) { return 1 + static_cast<int>(g() % static_cast<unsigned>(most)); };
        // Mostly similar sizes, now and then equal widths or one much smaller.
        const int w1 = size(round % 4 == 0 ? 9 : 150), h1 = size(round % 5 == 0 ? 7 : 90);
        const int w2 = round % 3 == 0 ? w1 : size(150), h2 = round % 7 == 0 ? h1 : size(90);
        // RLE images and OS/2 1.x headers (16-bit unsigned heights) are bottom-up only.
        const auto bottomUpOnly = [](Form f) { return f == Form::kRle8 || f == Form::kRle4 || f == Form::kOs2Core; };
        const bool td1 = !bottomUpOnly(firstForm) && g() % 2 == 0;
        const bool td2 = !bottomUpOnly(secondForm) && g() % 2 == 0;
        const std::vector<std::uint8_t> first = RandomFile(firstForm, w1, h1, td1, g);
        const std::vector<std::uint8_t> second = RandomFile(secondForm, w2, h2, td2, g);
        const float ratio = round < 10 ? ratios[round % 5] : static_cast<float>(g() % 1001) / 1000.0f;
        BlendOptions options;
        options.threads = 1 + static_cast<int>(g() % 3);
        // Bands from one row to a few dozen, and the default.
        const std::int64_t stride = RowStride(w1 > w2 ? w1 : w2);
        options.bandBytes = round % 8 == 0 ? 0 : static_cast<long>(stride * size(40) - static_cast<std::int64_t>(g() % 4));
        const std::vector<std::uint8_t> expected = ReferenceFile(first, second, ratio);
        ASSERT_EQ(StreamedFile(first, second, ratio, options), expected)
            << Name(firstForm) << " " << w1 << "x" << h1 << (td1 ? " top-down" : "") << " with "
            << Name(secondForm) << " " << w2 << "x" << h2 << (td2 ? " top-down" : "") << ", ratio " << ratio
            << ", " << options.threads << " threads, bands of " << options.bandBytes << " bytes";
    }
}

TEST(StreamedBlend, EveryThreadCountBlendsEveryColumnAndEveryBand) {
    // Into a stream, or beside an RLE image, which is read in order, one thread reads and
    // writes the bands while the others share out each band's pass in blocks of columns: at
    // widths whose blocks do not divide among them, each thread count must still give the
    // reference bytes up to the last column. Into a file beside plain rows each thread reads,
    // blends and writes whole bands of its own. Bands of one row, with either input as the
    // base.
    std::mt19937 g(13);
    for (const int width : {129, 300, 641, 800, 1000, 1337, 2049, 3001, 4097, 5000})
        for (const bool firstIsBase : {true, false})
            for (const Form narrowForm : {Form::kRle8, Form::kDirect24}) {
                const std::vector<std::uint8_t> wide = RandomFile(Form::kDirect24, width, 7, false, g);
                const std::vector<std::uint8_t> narrow = RandomFile(narrowForm, width / 7 + 1, 4, false, g);
                const std::vector<std::uint8_t>& first = firstIsBase ? wide : narrow;
                const std::vector<std::uint8_t>& second = firstIsBase ? narrow : wide;
                const std::vector<std::uint8_t> expected = ReferenceFile(first, second, 0.3f);
                for (const Into into : {Into::kStream, Into::kFile})
                    for (int threads = 1; threads <= 8; ++threads)
                        ASSERT_EQ(StreamedFile(first, second, 0.3f, {.threads = threads, .bandBytes = 1}, into), expected)
                            << width << " wide, " << threads << " threads, " << (firstIsBase ? "first" : "second")
                            << " is the base, beside " << Name(narrowForm) << ", into a "
                            << (into == Into::kFile ? "file" : "stream");
            }
}

TEST(StreamedBlend, WholeImagesBlendAsTheStreamDoes) {
    // BlendImages over two whole images in memory gives the streamed file's pixels.
    std::mt19937 g(12);
    for (const bool td1 : {false, true})
        for (const bool td2 : {false, true}) {
            const std::vector<std::uint8_t> first = RandomFile(Form::kIndexed8, 61, 33, td1, g);
            const std::vector<std::uint8_t> second = RandomFile(Form::kDirect24, 40, 71, td2, g);
            BitmapImage a = ReadWhole(first), b = ReadWhole(second);
            std::vector<std::uint8_t> out(PixelArrayBytes(a.info));
            BlendImages(&a, &b, 0.25f, out.data());
            const std::vector<std::uint8_t> streamed = StreamedFile(first, second, 0.25f, {.threads = 2, .bandBytes = 500});
            EXPECT_EQ(std::vector<std::uint8_t>(streamed.begin() + kHeadersBytes, streamed.end()), out) << td1 << td2;
            FreeBitmap(&a);
            FreeBitmap(&b);
        }
}

// The check that every reader runs before it allocates, on bytes in memory.
ReadResult Check(const std::vector<std::uint8_t>& bytes, std::string* reason) {
    MemoryBytes memory{bytes.data(), bytes.size()};
    BitmapLayout layout;
    std::uint64_t available = 0;
    char text[256] = "";
    const ReadResult result = CheckBitmap(MemorySource(&memory), &layout, &available, text, sizeof text);
    *reason = text;
    return result;
}

TEST(CompressedBombs, AnRleStreamMustBeAbleToDrawNearlyEveryPixelItDeclares) {
    // Two bytes draw at most 255 pixels; 2^24 more may be skipped (black areas).
    struct Case {
        std::int32_t width;
        std::size_t streamBytes;
        bool accepted;
    };
    const std::uint64_t allowance = std::uint64_t{1} << 24;
    const auto widthFor = [&](std::size_t bytes) { return static_cast<std::int32_t>(bytes / 2 * 255 + allowance); };
    const Case cases[] = {
        {1 << 28, 1080 - 54 - 1024, false},  // 1,080 bytes declaring 2^28 x 1
        {widthFor(4096), 4096, true},        // exactly what the stream can draw and skip
        {widthFor(4096) + 1, 4096, false},
        {1 << 20, 2, true},                  // within the allowance whatever the stream
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> stream(c.streamBytes, 0);  // end-of-line marks
        stream[stream.size() - 1] = 1;                      // and an end of bitmap
        const RawBmp raw{.width = c.width, .height = 1, .bitCount = 8, .compression = 1,
                         .afterHeader = std::vector<std::uint8_t>(1024, 0), .pixels = stream};
        std::string reason;
        const ReadResult result = Check(fixture::EncodeRaw(raw), &reason);
        if (c.accepted) {
            EXPECT_EQ(result, ReadResult::kOk) << c.width << ": " << reason;
        } else {
            EXPECT_EQ(result, ReadResult::kUnsupported) << c.width;
            EXPECT_EQ(reason, "RLE data of " + std::to_string(c.streamBytes) + " bytes cannot draw " +
                                  std::to_string(c.width) + " pixels");
        }
    }
}

TEST(CompressedBombs, TheCallRefusesThemWithTheInputsStatus) {
    fixture::TempDir dir;
    const RawBmp bomb{.width = 1 << 28, .height = 1, .bitCount = 8, .compression = 1,
                      .afterHeader = std::vector<std::uint8_t>(1024, 0), .pixels = {0, 0, 0, 1}};
    fixture::WriteFile(dir / "bomb.bmp", fixture::EncodeRaw(bomb));
    fixture::WriteFile(dir / "ok.bmp", fixture::EncodeBmp(fixture::Random(3, 3, 1)));
    const std::wstring bombPath = (dir / "bomb.bmp").wstring(), ok = (dir / "ok.bmp").wstring(),
                       out = (dir / "out.bmp").wstring();
    BlendResult r = BlendFiles({bombPath.c_str(), nullptr}, {ok.c_str(), nullptr}, {out.c_str(), nullptr}, 0.5f);
    EXPECT_EQ(r.status, BLEND_ERR_FORMAT1);
    EXPECT_STREQ(r.reason, "RLE data of 4 bytes cannot draw 268435456 pixels");
    r = BlendFiles({ok.c_str(), nullptr}, {bombPath.c_str(), nullptr}, {out.c_str(), nullptr}, 0.5f);
    EXPECT_EQ(r.status, BLEND_ERR_FORMAT2);
    EXPECT_FALSE(std::filesystem::exists(dir / "out.bmp"));
}

}  // namespace
