/*
 * Builds BMP bytes in memory and reads such bytes back into a Picture. EncodeRaw lays out headers,
 * extra bytes and pixels in file order, and PackIndices prepares pixel bytes for indexed forms.
 * Read runs the library's reader over a byte vector and copies the result out, so the caller has
 * nothing to free.
 */
#include "read_fixture.h"

namespace fixture {

ReadOutcome Read(std::vector<std::uint8_t> bytes, std::uint64_t fileLength) {
    using namespace varnelith;
    ReadOutcome outcome{};
    const MemoryBytes memory{bytes.data(), bytes.size()};
    ByteSource source = MemorySource(&memory);
    // Only the claimed length changes; memory still ends at the real bytes. Zero means no
    // override, so a claimed length of 0 cannot be tested.
    if (fileLength != 0) source.length = fileLength;
    char reason[256] = "";
    BitmapImage image;
    outcome.result = ReadBitmap(source, &image, reason, sizeof reason);
    outcome.reason = reason;
    // On any other result the picture stays empty and info stays zero.
    if (outcome.result == ReadResult::kOk) {
        const BITMAPINFOHEADER& info = image.info;
        outcome.info = info;
        outcome.picture = Filled(info.biWidth, static_cast<std::int32_t>(RowCount(info)), 0);
        for (std::int32_t y = 0; y < outcome.picture.rows; ++y)
            for (std::int32_t x = 0; x < info.biWidth; ++x)
                for (int c = 0; c < 3; ++c)
                    outcome.picture.At(x, y, c) = FetchChannel(image.pixels, x, y, info.biWidth, c);
        // The pixels have been copied by now; nothing may use image.pixels after this.
        FreeBitmap(&image);
    }
    return outcome;
}

// Fields not set here stay zero. A header mask is written only if it fits whole: with infoSize 52
// the headers take 66 bytes, so three masks fit and a fourth is dropped.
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
        // A 16-byte header ends after the bit count and has no room for these fields.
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
    // Has to run between the two inserts, while the size is still where the pixels start: 54 + 8 =
    // 62 for a 40-byte header and 8 extra bytes.
    Set(b, field::kPixelOffset, static_cast<std::uint32_t>(b.size()));
    b.insert(b.end(), raw.pixels.begin(), raw.pixels.end());
    Set(b, field::kFileSize, static_cast<std::uint32_t>(b.size()));
    return b;
}

std::vector<std::uint8_t> PackIndices(const std::vector<std::vector<unsigned>>& rows, int bits) {
    std::vector<std::uint8_t> out;
    for (const auto& row : rows) {
        // Rounds up to whole 32-bit units: 9 indices of 4 bits are 36 bits, so 67 / 32 * 4 = 8
        // bytes.
        std::vector<std::uint8_t> packed((row.size() * bits + 31) / 32 * 4, 0);
        for (std::size_t x = 0; x < row.size(); ++x) {
            const std::size_t bit = x * bits;
            // With 4 bits, index 1 starts at bit 4 and shifts by 0, into the low nibble. Each
            // value must fit in bits, or it spills into its neighbour, and bits must divide 8 so
            // that no index crosses a byte.
            packed[bit / 8] |= static_cast<std::uint8_t>(row[x] << (8 - bits - bit % 8));
        }
        out.insert(out.end(), packed.begin(), packed.end());
    }
    return out;
}

}  // namespace fixture
