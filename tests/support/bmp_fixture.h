// Test fixtures: pictures, a small BMP writer that shows every byte it sets, files in a
// temporary folder, and the public call with its standard output captured.
#ifndef VARNELITH_TESTS_BMP_FIXTURE_H
#define VARNELITH_TESTS_BMP_FIXTURE_H

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bitmap/bitmap_fields.h"

namespace fixture {

// A picture as the BMP stores it: rows in stored order, 3 bytes per pixel (blue, green, red),
// no padding.
struct Picture {
    std::int32_t width = 0;
    std::int32_t rows = 0;
    std::vector<std::uint8_t> bgr;

    std::uint8_t& At(std::int64_t x, std::int64_t y, int c) {
        return bgr[static_cast<std::size_t>((y * width + x) * 3 + c)];
    }
    std::uint8_t At(std::int64_t x, std::int64_t y, int c) const {
        return bgr[static_cast<std::size_t>((y * width + x) * 3 + c)];
    }
    bool operator==(const Picture&) const = default;
};

Picture Filled(std::int32_t width, std::int32_t rows, std::uint8_t value);
// A picture whose every byte is f(x, y, c).
Picture Painted(std::int32_t width, std::int32_t rows,
                const std::function<std::uint8_t(std::int32_t, std::int32_t, int)>& f);
Picture Random(std::int32_t width, std::int32_t rows, std::uint32_t seed);
// The same picture with its rows in the other order.
Picture Flipped(const Picture& picture);

// How EncodeBmp lays out a 24-bit file.
struct BmpLayout {
    std::uint32_t infoSize = 40;  // 40, or a longer form: the bytes past 40 are filled with 0xA5
    bool topDown = false;         // negative biHeight
    std::uint32_t gap = 0;        // bytes (0xEE) between the headers and the pixels
    std::int64_t sizeImage = -1;  // biSizeImage as written; -1 for stride x rows
    std::uint16_t bitCount = 24;
    std::uint32_t compression = 0;
    std::uint8_t padding = 0xCC;  // the value of every row-padding byte
};

std::int64_t Stride(std::int32_t width);
std::vector<std::uint8_t> EncodeBmp(const Picture& picture, const BmpLayout& layout = {});

// Little-endian field access in a file's bytes.
std::uint32_t Field32(const std::vector<std::uint8_t>& bytes, std::size_t offset);
std::uint16_t Field16(const std::vector<std::uint8_t>& bytes, std::size_t offset);
void SetField32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value);
void SetField16(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint16_t value);
// A named header field (bitmap_fields.h says where each lies).
namespace field = varnelith::field;
std::uint32_t Get(const std::vector<std::uint8_t>& bytes, varnelith::HeaderField f);
void Set(std::vector<std::uint8_t>& bytes, varnelith::HeaderField f, std::uint32_t value);

// A file in any form, byte for byte as the test lays it out.
struct RawBmp {
    std::uint32_t infoSize = 40;  // 12 and 16 write the OS/2 fields
    std::int32_t width = 1;
    std::int32_t height = 1;
    std::uint16_t bitCount = 24;
    std::uint32_t compression = 0;
    std::uint32_t clrUsed = 0;
    std::vector<std::uint32_t> headerMasks{};  // red, green, blue, alpha, from info offset 40
    std::vector<std::uint8_t> afterHeader{};   // masks or colour table
    std::vector<std::uint8_t> pixels{};        // the stored pixel bytes, as they are
};
std::vector<std::uint8_t> EncodeRaw(const RawBmp& raw);

// Rows of indices (first stored row first) packed as the file stores them, highest bits first,
// each row padded to 4 bytes.
std::vector<std::uint8_t> PackIndices(const std::vector<std::vector<unsigned>>& rows, int bits);

// The pixels of a blend output: a 54-byte header, then rows padded with zeros. Fails the
// current test when the padding or the sizes are wrong.
Picture DecodeOutput(const std::vector<std::uint8_t>& bytes);

std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// A new folder, removed with everything in it when the object goes.
struct TempDir {
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::filesystem::path operator/(const std::string& name) const { return path / name; }
    std::filesystem::path path;
};

// Names in the folder other than those given: what a call left behind.
std::vector<std::string> OtherEntries(const std::filesystem::path& folder,
                                      const std::vector<std::string>& expected);

struct CallResult {
    int status;
    std::string output;  // what the call printed on standard output
};

// BMPBlend through its public interface, with standard output captured.
CallResult Blend(const std::wstring& imagefile1, const std::wstring& imagefile2,
                 const std::wstring& outputfile, const std::wstring& ratio);
CallResult Blend(const std::filesystem::path& imagefile1, const std::filesystem::path& imagefile2,
                 const std::filesystem::path& outputfile, const std::string& ratio);

// The three lines a failure prints: its own, the usage text and the example line.
std::string FailureLines(const std::string& firstLine);

}  // namespace fixture

#endif
