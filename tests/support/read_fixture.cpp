/*
 * Runs bytes held in memory through ReadBitmap and copies what it yields into an outcome that
 * outlives the bitmap.
 */
#include "read_fixture.h"

namespace fixture {

ReadOutcome Read(std::vector<std::uint8_t> bytes, std::uint64_t fileLength) {
    using namespace varnelith;
    ReadOutcome outcome{};
    const MemoryBytes memory{bytes.data(), bytes.size()};
    ByteSource source = MemorySource(&memory);
    if (fileLength != 0) source.length = fileLength;
    char reason[256] = "";
    BitmapImage image;
    outcome.result = ReadBitmap(source, &image, reason, sizeof reason);
    outcome.reason = reason;
    // After a failed read only result and reason are filled in; picture and info keep their
    // initial values.
    if (outcome.result == ReadResult::kOk) {
        const BITMAPINFOHEADER& info = image.info;
        outcome.info = info;
        outcome.picture = Filled(info.biWidth, static_cast<std::int32_t>(RowCount(info)), 0);
        for (std::int32_t y = 0; y < outcome.picture.rows; ++y)
            for (std::int32_t x = 0; x < info.biWidth; ++x)
                for (int c = 0; c < 3; ++c)
                    outcome.picture.At(x, y, c) = FetchChannel(image.pixels, x, y, info.biWidth, c);
        // Freed last, since info refers into image and the loops above read its pixels.
        FreeBitmap(&image);
    }
    return outcome;
}

}  // namespace fixture
