// The band reader: the rows of one input that a band of the output needs, read and decoded to
// the 24-bit form. Rows are counted from the bottom of each picture, so that the same two
// pictures blend alike whichever order their files store.
//
// An uncompressed image holds the rows of the current band in one of two buffers (the rows it
// shares with the band before are copied from the other), sorted by stored row, so that each
// run of neighbouring stored rows is read at once. An RLE stream can only be decoded onwards:
// it is decoded into the same buffers as its cursor moves up, band by band in its own row
// order (bottom-up); where the bands need its rows the other way round (a top-down base), each
// band is decoded from the checkpoint below it that the header check took. A picture of
// another form (PNG, JPEG in the tool) is a top-down image whose rows come only in their
// order: it is decoded band by band as the bands go down its picture, and whole first where
// they go up.
#ifndef VARNELITH_PICTURE_ROWS_H
#define VARNELITH_PICTURE_ROWS_H

#include <cstdint>
#include <utility>

#include "bitmap/bitmap.h"
#include "bitmap/bitmap_decode.h"
#include "blend/pass/blend_images.h"
#include "blend/pipeline/opened_input.h"
#include "platform/pixel_memory.h"

namespace varnelith {

// Where stored row s sits in a sorted list of count rows, or -1.
inline std::int64_t FindRow(const std::int64_t* list, std::int64_t count, std::int64_t s) {
    std::int64_t lo = 0, hi = count;
    while (lo < hi) {
        const std::int64_t mid = lo + (hi - lo) / 2;
        if (list[mid] < s) lo = mid + 1;
        else hi = mid;
    }
    return lo < count && list[lo] == s ? lo : -1;
}

// The rows one band of the pass reads from one input: the buffer that the last Load filled,
// which the next Load leaves alone (it fills the other).
struct RowsView {
    const std::uint8_t* whole;  // every row, or nullptr
    const std::uint8_t* buffer;
    const std::int64_t* held;
    std::int64_t heldCount;
    std::int64_t stride;
    const BITMAPINFOHEADER* info;
};

// Row y of the picture (counted from the bottom), which the band holds.
inline const std::uint8_t* PictureRow(const RowsView& rows, std::int64_t y) {
    const std::int64_t s = StoredRowOf(*rows.info, y);
    if (rows.whole != nullptr) return rows.whole + s * rows.stride;
    return rows.buffer + FindRow(rows.held, rows.heldCount, s) * rows.stride;
}

class PictureRows {
public:
    PictureRows() = default;
    PictureRows(const PictureRows&) = delete;
    PictureRows& operator=(const PictureRows&) = delete;
    ~PictureRows();

    // Room for bands of up to capacity rows, taken from arena; bands that go up the picture
    // when rowsAscend (a picture of another form is then decoded whole, in memory of its
    // own). False, with the decoder's failure in decoded, when memory runs out or a picture
    // is damaged.
    bool Prepare(const OpenedInput& input, std::int64_t capacity, bool rowsAscend, Arena* arena,
                 DecodeResult* decoded);

    // What Prepare takes from the arena for the same input and bands.
    static std::size_t ArenaBytes(const OpenedInput& input, std::int64_t capacity, bool rowsAscend);

    // The whole picture that Prepare decoded, handed over (empty where it decoded none).
    OwnedArray<std::uint8_t> TakeWhole() { return std::move(whole_); }

    // Every row of a picture of another form, top first, into whole; false, with the
    // decoder's failure in decoded, when memory runs out or the picture is damaged.
    static bool DecodeWholePicture(const OpenedInput& input, OwnedArray<std::uint8_t>* whole, DecodeResult* decoded);

    // Makes the buffers hold exactly the stored rows in needed (ascending, distinct, at most
    // capacity of them; for a streamed RLE image, none below the last band's).
    DecodeResult Load(const std::int64_t* needed, std::int64_t count);

    // Decodes the rest of a picture of another form read band by band, drawing nothing, so
    // that damage below the rows loaded so far is found. kOk at once for every other input,
    // whose bytes were checked when it was opened, and for a picture decoded whole.
    DecodeResult ReadThrough();

    RowsView View() const;
    std::int64_t Stride() const { return stride_; }

private:
    // The two ways of filling buffer `into`: decoding the RLE stream on, or reading the stored
    // rows by offset.
    DecodeResult LoadRle(std::uint8_t* into, const std::int64_t* needed, std::int64_t count);
    DecodeResult LoadStored(std::uint8_t* into, const std::int64_t* needed, std::int64_t count);
    DecodeResult LoadPicture(std::uint8_t* into, const std::int64_t* needed, std::int64_t count);
    // Copies stored row needed[k]'s bytes from the buffer before into row k of into, if that
    // buffer holds it.
    bool CopyKept(std::uint8_t* into, std::int64_t k, std::int64_t stored) const;

    const OpenedInput* input_ = nullptr;
    std::int64_t stride_ = 0;            // bytes of one decoded row
    OwnedArray<std::uint8_t> whole_;     // a picture decoded whole, or empty
    bool streamedRle_ = false;
    bool fromCheckpoints_ = false;       // each band decoded from the checkpoint below it
    bool streamedPicture_ = false;
    std::int64_t nextPictureRow_ = 0;    // the picture's next row to decode
    RleCursor cursor_{};
    std::int64_t capacity_ = 0;          // rows of each buffer
    std::uint8_t* buffers_[2] = {nullptr, nullptr};
    std::int64_t* held_[2] = {nullptr, nullptr};  // the stored rows each buffer holds, ascending
    std::int64_t heldCount_[2] = {0, 0};
    int current_ = 0;
    std::uint8_t* raw_ = nullptr;        // the stored rows of a form other than 24-bit, before
                                         // decoding; for a picture, the row no band needs
};

}  // namespace varnelith

#endif
