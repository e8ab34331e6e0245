// Rows of the BMP forms decoded pixel by pixel as the forms are defined: the oracle that the
// library's table and vector decodes must equal. It lives with the tests and the benchmarks.
#ifndef VARNELITH_DECODE_REFERENCE_H
#define VARNELITH_DECODE_REFERENCE_H

#include <cstdint>

#include "bitmap/bitmap_layout.h"

namespace varnelith {

// One stored row of an indexed or bit-field image into its 24-bit form.
void DecodeRowReference(const std::uint8_t* row, const BitmapLayout& layout, std::uint8_t* out);

}  // namespace varnelith

#endif
