// One band of a PNG picture's scanlines, filtered and compressed as an independent piece of the
// picture's zlib stream, the way pigz splits one stream over threads: every band is a raw
// deflate stream of its own that starts with an empty window and ends on a byte boundary (a
// sync flush), the last band's with the final block (Z_FINISH). Laid end to end behind the
// two-byte zlib header, with the Adler-32 of all the filtered bytes after them (the bands'
// checksums joined by adler32_combine), they are one valid zlib stream, which every PNG decoder
// reads. A band takes as many rows as make kPngBandBytes of pixels, so a picture of a few rows
// is one band and a large one hundreds.
#ifndef QUORVANTILE_PNG_DEFLATE_H
#define QUORVANTILE_PNG_DEFLATE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvantile {

// The compression of the PNG output without --png-level: each row by the Paeth filter, and
// zlib's run-length strategy (matches at distance 1 only, at level 1). bench/png_levels.py measured
// it smaller than zlib levels 1 to 6 of its default strategy and faster than any of them, on
// photo-like and on drawn or smooth pictures alike (docs/performance.md).
constexpr int kPngRunLength = -1;
// The RGB bytes of rows that make one band (at least one row).
constexpr std::size_t kPngBandBytes = std::size_t{256} << 10;

// The two bytes that open the zlib stream for level (kPngRunLength, or 0 to 9).
void PngZlibHeader(int level, std::uint8_t header[2]);

// A band: its rows, RGB, and the results.
struct PngBand {
    std::vector<std::uint8_t> rows;   // rowBytes x count bytes of red, green, blue (and alpha)
    std::vector<std::uint8_t> above;  // the row above its first (empty for the picture's top)
    bool last = false;                // the picture's bottom band: the stream's end
    std::vector<std::uint8_t> deflated;
    std::uint32_t adler = 1;       // of the filtered bytes
    std::uint64_t filtered = 0;    // how many: (1 + rowBytes) x count
};

// Filters band->rows (pixelBytes a pixel: 3 for RGB, 4 for RGBA) and compresses them at level
// into band->deflated: 0, ENOMEM, or EIO for a failure zlib should never have. zlib must be
// loaded (LoadZlib).
int DeflatePngBand(PngBand* band, std::size_t rowBytes, std::size_t pixelBytes, int level);

// The Adler-32 of a and b end to end, b being bBytes long.
std::uint32_t CombineAdler(std::uint32_t a, std::uint32_t b, std::uint64_t bBytes);
// The CRC-32 of bytes following crc (0 for none).
std::uint32_t Crc32(std::uint32_t crc, const void* bytes, std::size_t count);

}  // namespace quorvantile

#endif
