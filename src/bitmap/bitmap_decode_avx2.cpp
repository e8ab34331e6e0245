// The bit-field decoders for AVX2 (compiled with -mavx2, run only where the processor has
// it): eight pixels at a time, each field scaled by its multiply and shift.
//
// Nothing here comes from an inline function of another header: a copy compiled with AVX2
// could be the one the linker keeps for the rest of the library.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "bitmap/bitmap_decode.h"

namespace varnelith::avx2 {
namespace {

constexpr std::uint32_t kHalf = std::uint32_t{1} << 23;

// Pixels of kBytes bytes; x86 is little-endian.
template <int kBytes>
std::uint32_t LoadPixel(const std::uint8_t* p) {
    if constexpr (kBytes == 2) {
        std::uint16_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    } else {
        std::uint32_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
}

// Eight pixels from p, one to a 32-bit lane.
template <int kBytes>
__m256i LoadEight(const std::uint8_t* p) {
    if constexpr (kBytes == 2) return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    else return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Four pixels' colour bytes in the low 12 bytes of each 128-bit half of colours, stored as 16
// bytes each at out: the 4 past them land on the next pixels.
void StoreEight(std::uint8_t* out, __m256i colours) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(colours));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), _mm256_extracti128_si256(colours, 1));
}

// One field scaled as ScaledFieldFactor has checked: its value in the top byte of the product.
std::uint32_t ScaleOne(std::uint32_t pixel, int shift, std::uint32_t max, std::uint32_t factor) {
    return (((pixel >> shift) & max) * factor + kHalf) >> 24;
}

// The eight products of one field, each field's colour byte in the top byte of its lane.
__m256i ScaleEight(__m256i pixels, __m128i shift, __m256i max, __m256i factor) {
    const __m256i values = _mm256_and_si256(_mm256_srl_epi32(pixels, shift), max);
    return _mm256_add_epi32(_mm256_mullo_epi32(values, factor), _mm256_set1_epi32(static_cast<int>(kHalf)));
}

template <int kBytes>
void DecodeScaledFields(const std::uint8_t* row, const ColourField* fields, const std::uint32_t* factors,
                        std::int32_t W, std::uint8_t* out) {
    std::uint32_t max[3];
    __m128i shifts[3];
    __m256i maxes[3], factorsOf[3];
    for (int c = 0; c < 3; ++c) {
        max[c] = (std::uint32_t{1} << fields[c].bits) - 1;
        shifts[c] = _mm_cvtsi32_si128(fields[c].shift);
        maxes[c] = _mm256_set1_epi32(static_cast<int>(max[c]));
        factorsOf[c] = _mm256_set1_epi32(static_cast<int>(factors[c]));
    }
    // The top byte of each lane to its colour's place among the 12 bytes of the 128-bit half's
    // four pixels.
    const __m256i toBlue = _mm256_setr_epi8(3, -1, -1, 7, -1, -1, 11, -1, -1, 15, -1, -1, -1, -1, -1, -1,  //
                                            3, -1, -1, 7, -1, -1, 11, -1, -1, 15, -1, -1, -1, -1, -1, -1);
    const __m256i toGreen = _mm256_setr_epi8(-1, 3, -1, -1, 7, -1, -1, 11, -1, -1, 15, -1, -1, -1, -1, -1,  //
                                             -1, 3, -1, -1, 7, -1, -1, 11, -1, -1, 15, -1, -1, -1, -1, -1);
    const __m256i toRed = _mm256_setr_epi8(-1, -1, 3, -1, -1, 7, -1, -1, 11, -1, -1, 15, -1, -1, -1, -1,  //
                                           -1, -1, 3, -1, -1, 7, -1, -1, 11, -1, -1, 15, -1, -1, -1, -1);
    // The 4 bytes each step stores past its pixels are written again by the next step or by
    // the pixels after the steps: the last step ends at least 2 pixels (6 bytes) before the end
    // of the row.
    std::int32_t x = 0;
    for (; x + 10 <= W; x += 8) {
        const __m256i pixels = LoadEight<kBytes>(row + kBytes * static_cast<std::int64_t>(x));
        const __m256i blue = ScaleEight(pixels, shifts[0], maxes[0], factorsOf[0]);
        const __m256i green = ScaleEight(pixels, shifts[1], maxes[1], factorsOf[1]);
        const __m256i red = ScaleEight(pixels, shifts[2], maxes[2], factorsOf[2]);
        const __m256i colours = _mm256_or_si256(
            _mm256_or_si256(_mm256_shuffle_epi8(blue, toBlue), _mm256_shuffle_epi8(green, toGreen)),
            _mm256_shuffle_epi8(red, toRed));
        StoreEight(out + 3 * static_cast<std::int64_t>(x), colours);
    }
    for (; x < W; ++x) {
        const std::uint32_t pixel = LoadPixel<kBytes>(row + kBytes * static_cast<std::int64_t>(x));
        std::uint8_t* at = out + 3 * static_cast<std::int64_t>(x);
        for (int c = 0; c < 3; ++c)
            at[c] = static_cast<std::uint8_t>(ScaleOne(pixel, fields[c].shift, max[c], factors[c]));
    }
}

// Bytes 0, 1 and 2 of each pixel, moved together.
void DecodeLowBytes(const std::uint8_t* row, std::int32_t W, std::uint8_t* out) {
    const __m256i together = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                                              0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    std::int32_t x = 0;
    for (; x + 10 <= W; x += 8) {
        const __m256i pixels = LoadEight<4>(row + 4 * static_cast<std::int64_t>(x));
        StoreEight(out + 3 * static_cast<std::int64_t>(x), _mm256_shuffle_epi8(pixels, together));
    }
    for (; x < W; ++x) std::memcpy(out + 3 * static_cast<std::int64_t>(x), row + 4 * static_cast<std::int64_t>(x), 3);
}

}  // namespace

const FieldRowDecoder kFieldRowDecoder = {"avx2", DecodeScaledFields<4>, DecodeScaledFields<2>, DecodeLowBytes};

}  // namespace varnelith::avx2
