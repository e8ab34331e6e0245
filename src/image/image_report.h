// What every function of the image API shares: filling the caller's error record and checking
// an image record before its pixels are touched.
#ifndef VARNELITH_IMAGE_REPORT_H
#define VARNELITH_IMAGE_REPORT_H

#include <cstddef>
#include <cstdint>

#include "varnelith/image.h"

namespace varnelith {

// Fills error (when given) and returns status. reason defaults to the status text.
VarnelithImageStatus Report(VarnelithImageError* error, VarnelithImageStatus status,
                            const char* reason = nullptr, int systemError = 0);

// Bytes of one row of the BMP form of an image width pixels wide: 3 x width padded to 4.
std::uint64_t BmpRowBytes(std::int32_t width);

// Checks an image record: its pointers, its sizes, its stride, that stride x height bytes can
// be addressed, and that a BMP file can hold it (so that it can be written and blended as the
// blend call would). VARNELITH_IMAGE_OK or the failure's status, reported to error.
VarnelithImageStatus CheckImage(const VarnelithImage* image, VarnelithImageError* error);

// The bytes from an image's first pixel to the end of its last row's colour bytes: what is
// read of an input or written of an output.
std::size_t SpanBytes(std::size_t stride, std::int32_t width, std::int32_t height);

// Whether size bytes at memory share a byte with that span of image (which CheckImage has
// found to fit the address space).
bool Overlaps(const std::uint8_t* memory, std::size_t size, const VarnelithImage& image);

// Checks a caller's growable buffer (not nullptr) for the encoded file of image (which
// CheckImage has passed): its size within its capacity, data where it has a capacity, and none
// of image's pixels inside it, since growing it may move or free that memory.
// VARNELITH_IMAGE_OK or the failure's status, reported to error.
VarnelithImageStatus CheckOutputBuffer(const VarnelithImageBuffer& buffer, const VarnelithImage& image,
                                       VarnelithImageError* error);

// Bytes of the BMP file of an image that CheckImage has passed (below 2^32), and the file
// itself laid out at at, which holds that many bytes: 54 header bytes, then the rows bottom-up.
std::uint64_t BmpFileBytes(const VarnelithImage& image);
void EncodeBmpFile(const VarnelithImage& image, std::uint8_t* at);

struct InputError;
// Reports a failure of OpenInput: a folder or other file that is not regular, no memory, or the
// system's error.
VarnelithImageStatus ReportOpenFailure(const InputError& problem, VarnelithImageError* error);

}  // namespace varnelith

#endif
