/*
 * Builds BMP files as byte vectors, runs the public blend on them and takes the result apart
 * again, so that tests can compare pictures instead of files. A typical test encodes a Picture,
 * writes it into a TempDir, calls Blend on the paths, and passes the output through ReadFile and
 * DecodeOutput. Header access goes through Get and Set, which take offset and width from a
 * HeaderField. Rows stay in stored order throughout: the sign of the height is written and read,
 * but moves no row.
 */
#include "bmp_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>

#include "varnelith.h"

namespace fixture {

Picture Filled(std::int32_t width, std::int32_t rows, std::uint8_t value) {
    Picture p{width, rows, {}};
    p.bgr.assign(static_cast<std::size_t>(width) * rows * 3, value);
    return p;
}

Picture Painted(std::int32_t width, std::int32_t rows,
                const std::function<std::uint8_t(std::int32_t, std::int32_t, int)>& f) {
    Picture p = Filled(width, rows, 0);
    for (std::int32_t y = 0; y < rows; ++y)
        for (std::int32_t x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) p.At(x, y, c) = f(x, y, c);
    return p;
}

// The standard fixes the sequence of mt19937, so a seed gives the same picture on every platform;
// each byte is the low 8 bits of one draw.
Picture Random(std::int32_t width, std::int32_t rows, std::uint32_t seed) {
    std::mt19937 generator(seed);
    Picture p = Filled(width, rows, 0);
    for (auto& b : p.bgr) b = static_cast<std::uint8_t>(generator());
    return p;
}

// Reads from the argument and writes to the copy, because the copy's upper rows are already
// overwritten when the lower half needs them.
Picture Flipped(const Picture& picture) {
    Picture p = picture;
    for (std::int32_t y = 0; y < p.rows; ++y)
        for (std::int32_t x = 0; x < p.width; ++x)
            for (int c = 0; c < 3; ++c) p.At(x, y, c) = picture.At(x, p.rows - 1 - y, c);
    return p;
}

// Rounds the row up to a multiple of 4: width 1 gives 6 / 4 * 4 = 4, width 2 gives 9 / 4 * 4 = 8.
// The product is 64-bit, so a large width cannot overflow it.
std::int64_t Stride(std::int32_t width) { return (3 * std::int64_t{width} + 3) / 4 * 4; }

std::uint32_t Field32(const std::vector<std::uint8_t>& b, std::size_t o) {
    // The top byte is made unsigned before its shift, since 0x80 or more would reach the sign bit
    // of an int. The caller must have o + 4 bytes.
    return b[o] | (b[o + 1] << 8) | (b[o + 2] << 16) | (std::uint32_t{b[o + 3]} << 24);
}

std::uint16_t Field16(const std::vector<std::uint8_t>& b, std::size_t o) {
    return static_cast<std::uint16_t>(b[o] | (b[o + 1] << 8));
}

void SetField32(std::vector<std::uint8_t>& b, std::size_t o, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) b[o + k] = static_cast<std::uint8_t>(v >> (8 * k));
}

std::uint32_t Get(const std::vector<std::uint8_t>& bytes, varnelith::HeaderField f) {
    return f.bytes == 2 ? Field16(bytes, f.at) : Field32(bytes, f.at);
}

// A two-byte field keeps only the low 16 bits of the value.
void Set(std::vector<std::uint8_t>& bytes, varnelith::HeaderField f, std::uint32_t value) {
    if (f.bytes == 2)
        SetField16(bytes, f.at, static_cast<std::uint16_t>(value));
    else
        SetField32(bytes, f.at, value);
}

void SetField16(std::vector<std::uint8_t>& b, std::size_t o, std::uint16_t v) {
    b[o] = static_cast<std::uint8_t>(v);
    b[o + 1] = static_cast<std::uint8_t>(v >> 8);
}

std::vector<std::uint8_t> EncodeBmp(const Picture& picture, const BmpLayout& layout) {
    const std::int64_t stride = Stride(picture.width);
    const std::int64_t pixelBytes = stride * picture.rows;
    const std::size_t offBits = 14 + layout.infoSize + layout.gap;
    std::vector<std::uint8_t> b(offBits + static_cast<std::size_t>(pixelBytes), 0);
    Set(b, field::kType, 0x4D42);  // "BM"
    Set(b, field::kFileSize, static_cast<std::uint32_t>(b.size()));
    Set(b, field::kPixelOffset, static_cast<std::uint32_t>(offBits));
    Set(b, field::kInfoSize, layout.infoSize);
    Set(b, field::kWidth, static_cast<std::uint32_t>(picture.width));
    // A negative height is stored in two's complement, -2 as 0xFFFFFFFE. Only this field changes
    // with topDown; the rows are written in the same order either way.
    Set(b, field::kHeight, static_cast<std::uint32_t>(layout.topDown ? -picture.rows : picture.rows));
    Set(b, field::kPlanes, 1);
    Set(b, field::kBitCount, layout.bitCount);
    Set(b, field::kCompression, layout.compression);
    // Only a negative sizeImage asks for the computed size, so a test can still write 0 as it is.
    Set(b, field::kSizeImage, static_cast<std::uint32_t>(layout.sizeImage < 0 ? pixelBytes : layout.sizeImage));
    Set(b, field::kXPelsPerMeter, 2835);
    Set(b, field::kYPelsPerMeter, 2835);
    // With a 40-byte info header the range is empty, as 14 + 40 = 54.
    for (std::size_t k = 54; k < 14 + layout.infoSize; ++k) b[k] = 0xA5;
    for (std::size_t k = 14 + layout.infoSize; k < offBits; ++k) b[k] = 0xEE;
    for (std::int32_t y = 0; y < picture.rows; ++y) {
        std::uint8_t* row = b.data() + offBits + y * stride;
        for (std::int64_t k = 0; k < stride; ++k)
            row[k] = k < 3 * picture.width
                         ? picture.bgr[static_cast<std::size_t>(y * 3 * picture.width + k)]
                         : layout.padding;
    }
    return b;
}

// Header mismatches are recorded and decoding goes on, but a wrong total size returns a picture
// without pixels, before any row is read past the end.
Picture DecodeOutput(const std::vector<std::uint8_t>& b) {
    Picture p;
    if (b.size() < 54) {
        ADD_FAILURE() << "output of " << b.size() << " bytes";
        return p;
    }
    p.width = static_cast<std::int32_t>(Get(b, field::kWidth));
    const auto height = static_cast<std::int32_t>(Get(b, field::kHeight));
    p.rows = height < 0 ? -height : height;
    const std::int64_t stride = Stride(p.width);
    EXPECT_EQ(Get(b, field::kPixelOffset), 54u);
    EXPECT_EQ(Get(b, field::kInfoSize), 40u);
    EXPECT_EQ(Get(b, field::kSizeImage), stride * p.rows);
    EXPECT_EQ(Get(b, field::kFileSize), b.size());
    if (b.size() != 54 + static_cast<std::size_t>(stride * p.rows)) {
        ADD_FAILURE() << "output of " << b.size() << " bytes for " << p.width << " x " << p.rows;
        return p;
    }
    p.bgr.resize(static_cast<std::size_t>(p.width) * p.rows * 3);
    for (std::int32_t y = 0; y < p.rows; ++y) {
        const std::uint8_t* row = b.data() + 54 + y * stride;
        std::copy(row, row + 3 * p.width, p.bgr.begin() + y * 3 * p.width);
        for (std::int64_t k = 3 * p.width; k < stride; ++k)
            if (row[k] != 0) ADD_FAILURE() << "padding byte " << k << " of row " << y;
    }
    return p;
}

// A file that cannot be opened yields an empty vector, which DecodeOutput then reports as an
// output of 0 bytes.
std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // A failed ASSERT leaves only this function; the calling test runs on.
    ASSERT_TRUE(out.good()) << path;
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "varnelith-XXXXXX").string();
    // mkdtemp replaces the X's in the buffer itself, so path can be set only afterwards.
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code form does not throw on a file system error, which in a destructor would end
    // the process.
    std::filesystem::remove_all(path, ignored);
}

std::vector<std::string> OtherEntries(const std::filesystem::path& folder,
                                      const std::vector<std::string>& expected) {
    std::vector<std::string> others;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (std::find(expected.begin(), expected.end(), name) == expected.end())
            others.push_back(name);
    }
    return others;
}

// The call takes the output path before the ratio, the reverse of the usage text.
CallResult Blend(const std::wstring& imagefile1, const std::wstring& imagefile2,
                 const std::wstring& outputfile, const std::wstring& ratio) {
    testing::internal::CaptureStdout();
    const int status =
        BMPBlend(imagefile1.c_str(), imagefile2.c_str(), outputfile.c_str(), ratio.c_str());
    return {status, testing::internal::GetCapturedStdout()};
}

CallResult Blend(const std::filesystem::path& imagefile1, const std::filesystem::path& imagefile2,
                 const std::filesystem::path& outputfile, const std::string& ratio) {
    return Blend(imagefile1.wstring(), imagefile2.wstring(), outputfile.wstring(),
                 std::wstring(ratio.begin(), ratio.end()));
}

std::string FailureLines(const std::string& firstLine) {
    // No line break is added here, so firstLine must end with its own.
    return firstLine +
           "Enter [programname] [imagefile1] [imagefile2] [ratio] [outputfile]\n"
           "ex.) ./quorvantile quorvantile flowers.bmp jar.bmp 0.5 result3.bmp\n";
}

std::vector<std::uint8_t> EncodeRaw(const RawBmp& raw) {
    std::vector<std::uint8_t> b(14 + raw.infoSize, 0);
    Set(b, field::kType, 0x4D42);  // "BM"
    Set(b, field::kInfoSize, raw.infoSize);
    if (raw.infoSize == 12) {
        Set(b, field::kCoreWidth, static_cast<std::uint16_t>(raw.width));
        Set(b, field::kCoreHeight, static_cast<std::uint16_t>(raw.height));
        Set(b, field::kCorePlanes, 1);
        Set(b, field::kCoreBitCount, raw.bitCount);
    } else {
        Set(b, field::kWidth, static_cast<std::uint32_t>(raw.width));
        Set(b, field::kHeight, static_cast<std::uint32_t>(raw.height));
        Set(b, field::kPlanes, 1);
        Set(b, field::kBitCount, raw.bitCount);
        // A 16-byte info header ends at byte 30, so these fields would lie past the vector. The
        // masks below are checked one by one: a 52-byte header takes three and drops the fourth.
        if (raw.infoSize >= 40) {
            Set(b, field::kCompression, raw.compression);
            Set(b, field::kSizeImage, static_cast<std::uint32_t>(raw.pixels.size()));
            Set(b, field::kXPelsPerMeter, 2835);
            Set(b, field::kYPelsPerMeter, 3780);
            Set(b, field::kClrUsed, raw.clrUsed);
        }
        // The masks that the header has room for.
        for (std::size_t k = 0; k < raw.headerMasks.size() && k < 4; ++k)
            if (field::kMasks[k].at + 4 <= b.size()) Set(b, field::kMasks[k], raw.headerMasks[k]);
    }
    b.insert(b.end(), raw.afterHeader.begin(), raw.afterHeader.end());
    // The size at this moment is the pixel offset, so this must come after the masks or colour
    // table and before the pixels; the file size must wait for both.
    Set(b, field::kPixelOffset, static_cast<std::uint32_t>(b.size()));
    b.insert(b.end(), raw.pixels.begin(), raw.pixels.end());
    Set(b, field::kFileSize, static_cast<std::uint32_t>(b.size()));
    return b;
}

std::vector<std::uint8_t> PackIndices(const std::vector<std::vector<unsigned>>& rows, int bits) {
    std::vector<std::uint8_t> out;
    for (const auto& row : rows) {
        // Rounds up to whole 32-bit units: nine 4-bit indices give (36 + 31) / 32 * 4 = 8 bytes.
        std::vector<std::uint8_t> packed((row.size() * bits + 31) / 32 * 4, 0);
        for (std::size_t x = 0; x < row.size(); ++x) {
            const std::size_t bit = x * bits;
            // With 4 bits, index 0 shifts by 4 and index 1 by 8 - 4 - 4 = 0, sharing a byte. This
            // needs bits of 1, 2, 4 or 8 and indices below 2^bits, or a value would spill into its
            // neighbour.
            packed[bit / 8] |= static_cast<std::uint8_t>(row[x] << (8 - bits - bit % 8));
        }
        out.insert(out.end(), packed.begin(), packed.end());
    }
    return out;
}

}  // namespace fixture
