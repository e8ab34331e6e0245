#include "png_deflate.h"

#include <zlib.h>

#include <cerrno>
#include <cstdlib>
#include <limits>

namespace quorvantile {
namespace {

// The Paeth predictor: of left, above and upper left, the one nearest left + above - upper left
// (ties to left, then above).
inline std::uint8_t Paeth(int left, int up, int upLeft) {
    const int p = left + up - upLeft;
    const int pa = std::abs(p - left), pb = std::abs(p - up), pc = std::abs(p - upLeft);
    if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(left);
    return static_cast<std::uint8_t>(pb <= pc ? up : upLeft);
}

// One scanline of pixelBytes a pixel, filter type 4 (Paeth), into out (1 + rowBytes bytes);
// above is all zero for the top row.
void FilterRow(const std::uint8_t* row, const std::uint8_t* above, std::size_t rowBytes, std::size_t pixelBytes,
               std::uint8_t* out) {
    out[0] = 4;
    ++out;
    for (std::size_t x = 0; x < pixelBytes && x < rowBytes; ++x)
        out[x] = static_cast<std::uint8_t>(row[x] - Paeth(0, above[x], 0));
    for (std::size_t x = pixelBytes; x < rowBytes; ++x)
        out[x] = static_cast<std::uint8_t>(row[x] - Paeth(row[x - pixelBytes], above[x], above[x - pixelBytes]));
}

}  // namespace

void PngZlibHeader(int level, std::uint8_t header[2]) {
    // The compression method (8, a 32 KiB window), then zlib's own level hint and the check bits.
    header[0] = 0x78;
    if (level == kPngRunLength || level < 2)
        header[1] = 0x01;
    else if (level < 6)
        header[1] = 0x5E;
    else if (level == 6)
        header[1] = 0x9C;
    else
        header[1] = 0xDA;
}

int DeflatePngBand(PngBand* band, std::size_t rowBytes, std::size_t pixelBytes, int level) {
    const std::size_t count = band->rows.size() / rowBytes;
    std::vector<std::uint8_t> filtered;
    try {
        filtered.resize(count * (rowBytes + 1));
        if (band->above.empty()) band->above.assign(rowBytes, 0);
    } catch (...) {
        return ENOMEM;
    }
    for (std::size_t k = 0; k < count; ++k)
        FilterRow(band->rows.data() + k * rowBytes, k == 0 ? band->above.data() : band->rows.data() + (k - 1) * rowBytes,
                  rowBytes, pixelBytes, filtered.data() + k * (rowBytes + 1));
    band->filtered = filtered.size();
    band->adler = static_cast<std::uint32_t>(adler32(1, nullptr, 0));
    // zlib counts in uInt: a band is far below its limit (kPngBandBytes, or one row of at most
    // 3 x 2^31 bytes, which the pixel limit keeps far smaller).
    band->adler = static_cast<std::uint32_t>(adler32(band->adler, filtered.data(), static_cast<uInt>(filtered.size())));

    z_stream stream{};
    const bool runLength = level == kPngRunLength;
    // Raw deflate (no header or checksum of its own): the bands share the picture's.
    const int init = deflateInit2(&stream, runLength ? 1 : level, Z_DEFLATED, -15, 8, runLength ? Z_RLE : Z_DEFAULT_STRATEGY);
    if (init != Z_OK) return init == Z_MEM_ERROR ? ENOMEM : EIO;
    int error = 0;
    try {
        band->deflated.resize(deflateBound(&stream, static_cast<uLong>(filtered.size())) + 16);
    } catch (...) {
        error = ENOMEM;
    }
    if (error == 0) {
        stream.next_in = filtered.data();
        stream.avail_in = static_cast<uInt>(filtered.size());
        stream.next_out = band->deflated.data();
        stream.avail_out = static_cast<uInt>(band->deflated.size());
        const int result = deflate(&stream, band->last ? Z_FINISH : Z_SYNC_FLUSH);
        const bool done = band->last ? result == Z_STREAM_END : result == Z_OK && stream.avail_in == 0 && stream.avail_out != 0;
        if (!done) error = result == Z_MEM_ERROR ? ENOMEM : EIO;
        band->deflated.resize(stream.total_out);
    }
    deflateEnd(&stream);
    return error;
}

std::uint32_t CombineAdler(std::uint32_t a, std::uint32_t b, std::uint64_t bBytes) {
    return static_cast<std::uint32_t>(adler32_combine(a, b, static_cast<z_off_t>(bBytes)));
}

std::uint32_t Crc32(std::uint32_t crc, const void* bytes, std::size_t count) {
    const auto* p = static_cast<const Bytef*>(bytes);
    while (count > 0) {
        const uInt piece = count > std::numeric_limits<uInt>::max() ? std::numeric_limits<uInt>::max() : static_cast<uInt>(count);
        crc = static_cast<std::uint32_t>(crc32(crc, p, piece));
        p += piece;
        count -= piece;
    }
    return crc;
}

}  // namespace quorvantile
