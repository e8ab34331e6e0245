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

}  // namespace fixture

#endif
