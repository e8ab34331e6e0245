/*
 * Finds the Exif orientation of a PNG, JPEG or WebP file by walking the container's headers to its
 * Exif block, then reading the first directory of the TIFF structure inside. FileOrientation picks
 * the walker, and each walker hands the block's place and length to TiffOrientation. Everything is
 * read from the ByteSource in small pieces at absolute offsets, so no state is shared between
 * calls. A result is 1 to 8 with a null reason, or 1 with a reason when Exif data was found but
 * could not be used.
 */
#include "exif_orientation.h"

#include <cstring>

namespace quorvantile {
namespace {

constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint16_t kTiffShort = 3;
// The "Exif\0\0" that a JPEG APP1 segment puts before the TIFF header (and some PNG and WebP
// writers too).
constexpr std::uint8_t kExifPrefix[6] = {'E', 'x', 'i', 'f', 0, 0};

std::uint16_t Get16(const std::uint8_t* p, bool big) {
    return big ? static_cast<std::uint16_t>(p[0] << 8 | p[1]) : static_cast<std::uint16_t>(p[1] << 8 | p[0]);
}

// Each byte is widened to 32 unsigned bits before the shift, since a byte of 0x80 or more shifted
// by 24 would overflow int.
std::uint32_t Get32(const std::uint8_t* p, bool big) {
    return big ? std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3]
               : std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}

// count bytes at offset of a block of length bytes at base, when they lie inside it.
bool ReadInside(const varnelith::ByteSource& source, std::uint64_t base, std::uint64_t length, std::uint64_t offset,
                std::uint8_t* into, std::size_t count) {
    // Written as a subtraction so that a huge offset cannot wrap the sum. For a block of 26 bytes,
    // 12 bytes at offset 20 fail because only 6 are left.
    if (offset > length || count > length - offset) return false;
    return varnelith::ReadExactly(source, base + offset, into, count);
}

// The TIFF structure after an optional "Exif\0\0".
ExifOrientation BlockOrientation(const varnelith::ByteSource& source, std::uint64_t base, std::uint64_t length) {
    std::uint8_t prefix[sizeof kExifPrefix];
    if (ReadInside(source, base, length, 0, prefix, sizeof prefix) && std::memcmp(prefix, kExifPrefix, sizeof prefix) == 0)
        return TiffOrientation(source, base + sizeof prefix, length - sizeof prefix);
    return TiffOrientation(source, base, length);
}

// None and Damaged both give orientation 1, so a caller can go on either way; only the reason
// tells them apart.
ExifOrientation None() { return {1, nullptr}; }
ExifOrientation Damaged(const char* why) { return {1, why}; }

ExifOrientation JpegOrientation(const varnelith::ByteSource& source) {
    std::uint64_t offset = 2;  // past SOI
    for (;;) {
        std::uint8_t marker[4];
        if (!varnelith::ReadExactly(source, offset, marker, 2) || marker[0] != 0xFF) return None();
        // Fill bytes before a marker.
        if (marker[1] == 0xFF) {
            ++offset;
            continue;
        }
        // A scan (the pixels), the end, or a marker no header segment follows: no Exif here.
        if (marker[1] == 0xDA || marker[1] == 0xD9) return None();
        // TEM and RST0 to RST7 stand alone, with no length after them, so only the two marker
        // bytes are passed.
        if (marker[1] == 0x01 || (marker[1] >= 0xD0 && marker[1] <= 0xD7)) {
            offset += 2;
            continue;
        }
        if (!varnelith::ReadExactly(source, offset + 2, marker + 2, 2)) return None();
        const std::uint64_t segment = Get16(marker + 2, true);
        // The length counts its own two bytes, so a smaller value is malformed.
        if (segment < 2) return None();
        if (marker[1] == 0xE1 && segment >= 2 + sizeof kExifPrefix) {
            std::uint8_t prefix[sizeof kExifPrefix];
            if (varnelith::ReadExactly(source, offset + 4, prefix, sizeof prefix) &&
                std::memcmp(prefix, kExifPrefix, sizeof prefix) == 0) {
                if (offset + 2 + segment > source.length) return Damaged("its Exif segment is cut short");
                // A segment length of 34 leaves 34 - 2 - 6 = 26 bytes of TIFF, which start 10
                // bytes after the marker. An APP1 segment without the prefix, such as XMP, is
                // passed over instead.
                return TiffOrientation(source, offset + 4 + sizeof prefix, segment - 2 - sizeof prefix);
            }
        }
        offset += 2 + segment;
    }
}

ExifOrientation PngOrientation(const varnelith::ByteSource& source) {
    std::uint64_t offset = 8;  // past the signature
    for (;;) {
        std::uint8_t head[8];
        if (!varnelith::ReadExactly(source, offset, head, sizeof head)) return None();
        const std::uint64_t length = Get32(head, true);
        // The walk ends at the pixels, so an eXIf chunk placed after them is not found.
        if (std::memcmp(head + 4, "IDAT", 4) == 0 || std::memcmp(head + 4, "IEND", 4) == 0) return None();
        if (std::memcmp(head + 4, "eXIf", 4) == 0) {
            // The chunk's data and its CRC, which the PNG reader checks as it reads the chunk.
            if (offset + 12 + length > source.length) return Damaged("its eXIf chunk is cut short");
            return BlockOrientation(source, offset + 8, length);
        }
        offset += 12 + length;
    }
}

ExifOrientation WebpOrientation(const varnelith::ByteSource& source) {
    std::uint8_t riff[4];
    if (!varnelith::ReadExactly(source, 4, riff, sizeof riff)) return None();
    // The RIFF size leaves out the first 8 bytes. The smaller of the declared and the real end
    // bounds the walk, so bytes after the RIFF data are not taken for chunks.
    const std::uint64_t declared = 8 + std::uint64_t{Get32(riff, false)};
    const std::uint64_t end = declared < source.length ? declared : source.length;
    std::uint64_t offset = 12;  // past "RIFF", the size and "WEBP"
    while (offset + 8 <= end) {
        std::uint8_t head[8];
        if (!varnelith::ReadExactly(source, offset, head, sizeof head)) return None();
        const std::uint64_t size = Get32(head + 4, false);
        if (std::memcmp(head, "EXIF", 4) == 0) {
            if (offset + 8 + size > end) return Damaged("its EXIF chunk is cut short");
            return BlockOrientation(source, offset + 8, size);
        }
        // Chunks are padded to an even length that size leaves out: a size of 5 advances 8 + 5 + 1
        // = 14 bytes.
        offset += 8 + size + (size & 1);
    }
    return None();
}

}  // namespace

ExifOrientation TiffOrientation(const varnelith::ByteSource& source, std::uint64_t base, std::uint64_t length) {
    std::uint8_t header[8];
    if (!ReadInside(source, base, length, 0, header, sizeof header)) return Damaged("its Exif block is cut short");
    bool big = false;
    if (header[0] == 'M' && header[1] == 'M')
        big = true;
    else if (!(header[0] == 'I' && header[1] == 'I'))
        return Damaged("its Exif block has no TIFF header");
    if (Get16(header + 2, big) != 42) return Damaged("its Exif block has no TIFF header");
    const std::uint64_t directory = Get32(header + 4, big);
    std::uint8_t count[2];
    if (!ReadInside(source, base, length, directory, count, sizeof count))
        return Damaged("its Exif block's first directory lies outside it");
    const std::uint16_t entries = Get16(count, big);
    // With the directory at 8 and one entry, 8 + 2 + 12 = 22 bytes are needed. The sum is 64-bit,
    // so a directory offset near the 32-bit limit does not wrap.
    if (directory + 2 + std::uint64_t{entries} * 12 > length)
        return Damaged("its Exif block's first directory runs past its end");
    for (std::uint16_t k = 0; k < entries; ++k) {
        std::uint8_t entry[12];
        if (!ReadInside(source, base, length, directory + 2 + std::uint64_t{k} * 12, entry, sizeof entry))
            return Damaged("its Exif block is cut short");
        if (Get16(entry, big) != kOrientationTag) continue;
        // One SHORT, held in the first two bytes of the entry's value field.
        if (Get16(entry + 2, big) != kTiffShort || Get32(entry + 4, big) != 1)
            return Damaged("its Exif orientation is not one number");
        // A SHORT sits at the start of the four-byte field in either byte order, so reading all
        // four as one number would be wrong for big-endian files.
        const std::uint16_t value = Get16(entry + 8, big);
        if (value < 1 || value > 8) return Damaged("its Exif orientation is not 1 to 8");
        return {value, nullptr};
    }
    return None();
}

ExifOrientation FileOrientation(const varnelith::ByteSource& source, ExifContainer container) {
    switch (container) {
    case ExifContainer::kPng: return PngOrientation(source);
    case ExifContainer::kJpeg: return JpegOrientation(source);
    case ExifContainer::kWebp: return WebpOrientation(source);
    }
    // Reached only for a container value outside the enumerators handled above.
    return None();
}

}  // namespace quorvantile
