// The EXIF orientation of a PNG, JPEG or WebP file, and the picture turned upright by it.
//
// A camera stores its pixels as the sensor read them and says in the Exif block how they are
// to be shown: the tag Orientation (0x0112) of the block's first image directory, 1 to 8.
// The block is a small TIFF file of its own, in either byte order; it is read here through the
// input's byte source, each offset checked against the block's bounds and nothing allocated
// from a size it declares. A block that cannot be read (cut short, offsets outside it, an
// orientation of the wrong type or out of 1 to 8) counts as no orientation, with a warning:
// the picture is still blended, as it is stored.
#ifndef QUORVANTILE_EXIF_ORIENTATION_H
#define QUORVANTILE_EXIF_ORIENTATION_H

#include <cstdint>
#include <memory>

#include "bitmap/byte_source.h"
#include "blend/pipeline/picture_forms.h"

namespace quorvantile {

// What was found: orientation 1 to 8 (1, the stored rows as they are, where the file has no
// Exif block or no orientation in it), and damage, a few words on why a block found was not
// read, or nullptr.
struct ExifOrientation {
    int orientation;
    const char* damage;
};

// The orientation of a TIFF structure at [base, base + length) of source: its header ("II"
// or "MM", 42, the first directory's offset) and the first directory's entries.
ExifOrientation TiffOrientation(const varnelith::ByteSource& source, std::uint64_t base, std::uint64_t length);

enum class ExifContainer { kPng, kJpeg, kWebp };

// The orientation of a file of the given form: the first APP1 "Exif" segment of a JPEG file
// before its first scan, the eXIf chunk of a PNG file before its image data, the EXIF chunk of
// a WebP file. A "Exif\0\0" prefix before the TIFF header is skipped in all three.
ExifOrientation FileOrientation(const varnelith::ByteSource& source, ExifContainer container);

// Whether an orientation turns the picture a quarter (5 to 8): its width and height swap.
constexpr bool SwapsSides(int orientation) { return orientation >= 5 && orientation <= 8; }

// Replaces *picture with one that hands its rows upright for orientation (2 to 8). Orientation
// 2 (a mirror) turns each row as it comes; the others need the whole picture, which is decoded
// into memory at the first row: 3 bytes a pixel (4 for a picture that hands over its alpha),
// refused before any is taken when that is more than memoryLimit (kNoMemory, the limit in
// reason).
varnelith::PictureOpen OrientPicture(int orientation, std::uint64_t memoryLimit,
                                     std::unique_ptr<varnelith::PictureSource>* picture, char* reason,
                                     std::size_t reasonSize);

}  // namespace quorvantile

#endif
