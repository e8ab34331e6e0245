// The tool's PNG reader and writer inside the band pipeline: a PNG pair blends to the bytes
// of the same pictures as BMP files, in bands of every height, on any number of threads, in
// both band directions (a bottom-up BMP base makes the bands go up, so a PNG beside it is
// decoded whole); the PNG writer's rows are the BMP output's pixels; damaged and hostile PNG
// files end in the input's status with a reason, and leave no output behind.
#include <gtest/gtest.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bmp_fixture.h"
#include "blend/pipeline/blend_files.h"
#include "forms/codec_libraries.h"
#include "forms/forms.h"
#include "forms/png_deflate.h"
#include "varnelith.h"

namespace {

using varnelith::BlendFiles;
using varnelith::BlendOptions;
using varnelith::BlendResult;

class Bytes final : public varnelith::ByteSink {
public:
    int Write(const void* bytes, std::size_t count) override {
        const auto* p = static_cast<const std::uint8_t*>(bytes);
        data.insert(data.end(), p, p + count);
        return 0;
    }
    std::vector<std::uint8_t> data;
};

// The picture (rows top first) as a PNG file, through the tool's own writer.
std::vector<std::uint8_t> EncodePng(const fixture::Picture& picture) {
    Bytes bytes;
    const auto sink = quorvantile::MakePngSink(quorvantile::kPngRunLength, 2);
    EXPECT_EQ(sink->Begin(picture.width, picture.rows, &bytes), 0);
    EXPECT_EQ(sink->Rows(picture.bgr.data(), 3 * std::ptrdiff_t{picture.width}, picture.rows), 0);
    EXPECT_EQ(sink->Finish(), 0);
    return bytes.data;
}

// The picture as a BMP file (rows top first in picture), with no resolution fields, so that
// a blend output's header from it is the one a picture of another form gives.
std::vector<std::uint8_t> EncodeBmp(const fixture::Picture& picture, bool topDown) {
    fixture::BmpLayout layout;
    layout.topDown = topDown;
    std::vector<std::uint8_t> file = fixture::EncodeBmp(topDown ? picture : fixture::Flipped(picture), layout);
    fixture::Set(file, fixture::field::kXPelsPerMeter, 0);
    fixture::Set(file, fixture::field::kYPelsPerMeter, 0);
    return file;
}

// The rows of a PNG file top first, read back by the tool's reader.
fixture::Picture DecodePng(const std::vector<std::uint8_t>& file) {
    const varnelith::MemoryBytes memory{file.data(), file.size()};
    quorvantile::ToolReaders readers;
    std::unique_ptr<varnelith::PictureSource> picture;
    const char* form = nullptr;
    char reason[256] = {};
    fixture::Picture out;
    if (readers.Open(varnelith::MemorySource(&memory), 0, &picture, &form, reason, sizeof reason) !=
        varnelith::PictureOpen::kOk) {
        ADD_FAILURE() << "the PNG output does not open: " << reason;
        return out;
    }
    out.width = picture->Width();
    out.rows = picture->Height();
    out.bgr.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.rows) * 3);
    for (std::int32_t y = 0; y < out.rows; ++y)
        EXPECT_EQ(picture->NextRow(out.bgr.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(out.width) * 3),
                  varnelith::ReadResult::kOk);
    return out;
}

// The pixels of a blend's BMP output, rows top first.
fixture::Picture TopFirst(const std::vector<std::uint8_t>& file) {
    const fixture::Picture stored = fixture::DecodeOutput(file);
    return static_cast<std::int32_t>(fixture::Field32(file, 22)) < 0 ? stored : fixture::Flipped(stored);
}

struct Blended {
    BlendResult result;
    std::vector<std::uint8_t> output;
    bool outputExists;
};

Blended Blend(const std::vector<std::uint8_t>& first, const std::vector<std::uint8_t>& second, float ratio,
              BlendOptions options, bool png = false) {
    fixture::TempDir dir;
    fixture::WriteFile(dir / "a", first);
    fixture::WriteFile(dir / "b", second);
    const std::wstring a = (dir / "a").wstring(), b = (dir / "b").wstring(), o = (dir / "out").wstring();
    quorvantile::ToolReaders readers;
    const auto sink = quorvantile::MakePngSink(quorvantile::kPngRunLength, 2);
    options.readers = &readers;
    options.sink = png ? sink.get() : nullptr;
    Blended blended{BlendFiles({a.c_str(), nullptr}, {b.c_str(), nullptr}, {o.c_str(), nullptr}, ratio, options), {},
                    std::filesystem::exists(dir / "out")};
    if (blended.outputExists) blended.output = fixture::ReadFile(dir / "out");
    return blended;
}

TEST(PictureForms, PngPairsBlendToTheBytesOfTheSamePicturesAsBmpFiles) {
    std::mt19937 g(20);
    for (int round = 0; round < 160; ++round) {
        const auto size = [&](int most) { return 1 + static_cast<int>(g() % static_cast<unsigned>(most)); };
        const int w1 = size(round % 5 == 0 ? 6 : 120), h1 = size(70);
        const int w2 = round % 4 == 0 ? w1 : size(120), h2 = size(70);
        const fixture::Picture p1 = fixture::Random(w1, h1, g()), p2 = fixture::Random(w2, h2, g());
        const float ratio = round < 3 ? static_cast<float>(round) / 2.0f : static_cast<float>(g() % 1001) / 1000.0f;
        BlendOptions options;
        options.threads = 1 + static_cast<int>(g() % 3);
        const std::int64_t stride = fixture::Stride(w1 > w2 ? w1 : w2);
        options.bandBytes = round % 6 == 0 ? 0 : static_cast<long>(stride * size(12));
        // Which input is a PNG file: both, or one beside a BMP file in either row order.
        const int pngs = static_cast<int>(g() % 3);  // 0 both, 1 the first, 2 the second
        const bool bottomUp = g() % 2 == 0;          // the BMP one's row order
        const std::vector<std::uint8_t> a = pngs == 2 ? EncodeBmp(p1, !bottomUp) : EncodePng(p1);
        const std::vector<std::uint8_t> b = pngs == 1 ? EncodeBmp(p2, !bottomUp) : EncodePng(p2);
        const std::vector<std::uint8_t> aBmp = pngs == 2 ? a : EncodeBmp(p1, true);
        const std::vector<std::uint8_t> bBmp = pngs == 1 ? b : EncodeBmp(p2, true);
        const std::string what = std::to_string(w1) + "x" + std::to_string(h1) + " with " + std::to_string(w2) + "x" +
                                 std::to_string(h2) + (pngs == 0 ? ", both PNG" : pngs == 1 ? ", first PNG" : ", second PNG") +
                                 (bottomUp ? " (BMP bottom-up)" : "") + ", ratio " + std::to_string(ratio) + ", " +
                                 std::to_string(options.threads) + " threads, bands of " + std::to_string(options.bandBytes);

        const Blended expected = Blend(aBmp, bBmp, ratio, options);
        ASSERT_EQ(expected.result.status, BLEND_SUCCESS) << what;
        const Blended bmp = Blend(a, b, ratio, options);
        ASSERT_EQ(bmp.result.status, BLEND_SUCCESS) << what << ": " << bmp.result.reason;
        ASSERT_EQ(bmp.output, expected.output) << what;
        const Blended png = Blend(a, b, ratio, options, true);
        ASSERT_EQ(png.result.status, BLEND_SUCCESS) << what << ": " << png.result.reason;
        ASSERT_TRUE(quorvantile::IsPng(png.output.data(), png.output.size())) << what;
        ASSERT_EQ(DecodePng(png.output), TopFirst(expected.output)) << what;
    }
}

std::vector<std::uint8_t> WithByte(std::vector<std::uint8_t> file, std::size_t at, std::uint8_t value) {
    file[at] = value;
    return file;
}

TEST(PictureForms, DamagedPngFilesEndInTheInputStatusWithAReasonAndNoOutput) {
    const fixture::Picture picture = fixture::Random(13, 9, 7);
    const std::vector<std::uint8_t> good = EncodePng(picture);
    const std::vector<std::uint8_t> other = EncodeBmp(fixture::Random(5, 4, 8), false);
    BlendOptions options;
    options.bandBytes = 40;  // a band of one row: damage found late, after the output began
    // Cut at every length: the signature alone is still a PNG file, a damaged one. Only IEND's
    // CRC, the last 4 bytes, may be missing unnoticed: libspng stops at IEND's type.
    for (std::size_t length = 8; length < good.size() - 4; ++length) {
        const std::vector<std::uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length));
        for (const bool first : {true, false}) {
            const Blended blended = first ? Blend(cut, other, 0.5f, options) : Blend(other, cut, 0.5f, options);
            ASSERT_EQ(blended.result.status, first ? BLEND_ERR_FORMAT1 : BLEND_ERR_FORMAT2) << "cut at " << length;
            EXPECT_STREQ(blended.result.pictureForm, "PNG");
            EXPECT_NE(blended.result.reason[0], '\0') << "cut at " << length;
            EXPECT_FALSE(blended.outputExists) << "cut at " << length;
        }
    }
    // A flipped bit in the image data fails its CRC.
    static constexpr std::uint8_t kIdat[] = {'I', 'D', 'A', 'T'};
    const std::size_t idat = static_cast<std::size_t>(std::search(good.begin(), good.end(), kIdat, kIdat + 4) - good.begin());
    const Blended crc = Blend(WithByte(good, idat + 6, good[idat + 6] ^ 0x10), other, 0.5f, options);
    EXPECT_EQ(crc.result.status, BLEND_ERR_FORMAT1);
    EXPECT_FALSE(crc.outputExists);
}

TEST(PictureForms, PicturesPastThePixelLimitAreRefusedBeforeDecoding) {
    // 65536 x 65536 declared in a file of a few hundred bytes: refused by its header (its
    // CRC fixed), without the 12 GiB its rows would take.
    std::vector<std::uint8_t> file = EncodePng(fixture::Random(3, 3, 1));
    const std::uint8_t side[4] = {0x00, 0x01, 0x00, 0x00};
    std::memcpy(&file[16], side, 4);
    std::memcpy(&file[20], side, 4);
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t k = 12; k < 29; ++k) {
        crc ^= file[k];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc ^= 0xFFFFFFFFu;
    for (int k = 0; k < 4; ++k) file[29 + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(crc >> (24 - 8 * k));
    const Blended blended = Blend(file, EncodeBmp(fixture::Random(2, 2, 2), false), 0.5f, BlendOptions{});
    EXPECT_EQ(blended.result.status, BLEND_ERR_FORMAT1);
    EXPECT_NE(std::strstr(blended.result.reason, "65536 x 65536 pixels"), nullptr) << blended.result.reason;
}

// The loader behind libspng and libjpeg, on libm: every function found, or the reason why not.
TEST(CodecLibraries, LoadFunctionsFindsEveryFunctionOrSaysWhichIsMissing) {
    void* cosine = nullptr;
    void* absent = nullptr;
    char reason[256] = {};
    const quorvantile::WantedFunction found[] = {{"cos", &cosine}};
    ASSERT_TRUE(quorvantile::LoadFunctions("libm.so.6", found, 1, reason, sizeof reason)) << reason;
    ASSERT_NE(cosine, nullptr);
    double (*cos)(double) = nullptr;
    std::memcpy(&cos, &cosine, sizeof cos);
    EXPECT_EQ(cos(0.0), 1.0);

    const quorvantile::WantedFunction missing[] = {{"cos", &cosine}, {"spng_ctx_new", &absent}};
    EXPECT_FALSE(quorvantile::LoadFunctions("libm.so.6", missing, 2, reason, sizeof reason));
    EXPECT_STREQ(reason, "libm.so.6 could not be loaded (it has no spng_ctx_new)");

    EXPECT_FALSE(quorvantile::LoadFunctions("libvarnelith-no-such-codec.so.0", found, 1, reason, sizeof reason));
    EXPECT_EQ(std::string(reason).rfind("libvarnelith-no-such-codec.so.0 could not be loaded (", 0), 0u) << reason;
}

}  // namespace
