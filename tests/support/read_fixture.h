// Reading fixture bytes with the library's own reader, for the tests of its internals.
#ifndef VARNELITH_TESTS_READ_FIXTURE_H
#define VARNELITH_TESTS_READ_FIXTURE_H

#include <string>
#include <vector>

#include "bitmap/bitmap.h"
#include "bmp_fixture.h"

namespace fixture {

struct ReadOutcome {
    varnelith::ReadResult result;
    std::string reason;
    Picture picture;                   // the pixels read, in stored order
    varnelith::BITMAPINFOHEADER info;  // the 24-bit form's info header
};

// Reads bytes as a file of fileLength bytes (their own length unless given: a larger length
// stands for a file that shrank after its size was taken).
ReadOutcome Read(std::vector<std::uint8_t> bytes, std::uint64_t fileLength = 0);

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

}  // namespace fixture

#endif
