#include "blend/pipeline/picture_rows.h"

#include <cstring>

namespace varnelith {
namespace {

// Where the RLE cursor draws: the rows of the band being loaded that it has not passed.
struct RleBand {
    std::uint8_t* into;
    const std::int64_t* needed;
    std::int64_t count, stride;
};

std::uint8_t* RleBandRow(void* context, std::int64_t y) {
    const auto* band = static_cast<const RleBand*>(context);
    const std::int64_t at = FindRow(band->needed, band->count, y);
    return at < 0 ? nullptr : band->into + at * band->stride;
}

}  // namespace

PictureRows::~PictureRows() {
    if (streamedRle_) FinishRle(&cursor_);
}

namespace {

// The rows of each buffer, the bytes of one of them, and the bytes of the raw buffer: the
// stored rows where they are decoded from another form, one scratch row for a picture whose
// rows no band needs, none where rows are read straight into the buffers or decoded from RLE.
struct BufferShape {
    std::size_t rows, rowBytes, rawBytes;
};

BufferShape ShapeOfBuffers(const OpenedInput& input, std::int64_t capacity) {
    const std::int64_t count = RowCount(input.layout.info);
    BufferShape shape{static_cast<std::size_t>(capacity < count ? capacity : count),
                      static_cast<std::size_t>(RowStride(input.layout.width)), 0};
    if (input.picture != nullptr)
        shape.rawBytes = shape.rowBytes;
    else if (input.layout.form != PixelForm::kDirect24 && !IsCompressed(input.layout))
        shape.rawBytes =
            shape.rows * static_cast<std::size_t>(StoredRowBytes(input.layout.width, input.layout.bitCount));
    return shape;
}

}  // namespace

std::size_t PictureRows::ArenaBytes(const OpenedInput& input, std::int64_t capacity, bool rowsAscend) {
    if (input.picture != nullptr && rowsAscend) return 0;
    const BufferShape shape = ShapeOfBuffers(input, capacity);
    return 2 * Arena::Piece(shape.rows * shape.rowBytes) + 2 * Arena::Piece(shape.rows * sizeof(std::int64_t)) +
           Arena::Piece(shape.rawBytes);
}

bool PictureRows::Prepare(const OpenedInput& input, std::int64_t capacity, bool rowsAscend, Arena* arena,
                          DecodeResult* decoded) {
    input_ = &input;
    stride_ = RowStride(input.layout.width);
    *decoded = DecodeResult::kNoMemory;
    if (input.picture != nullptr && rowsAscend) return DecodeWholePicture(input, &whole_, decoded);
    streamedPicture_ = input.picture != nullptr;
    if (IsCompressed(input.layout)) {
        if (StartRle(input.source, input.available, input.layout, &cursor_) != DecodeResult::kOk) return false;
        streamedRle_ = true;
        // Bands that come down the picture, against the stream's order, each start from the
        // checkpoint below them.
        fromCheckpoints_ = !rowsAscend;
    }
    const BufferShape shape = ShapeOfBuffers(input, capacity);
    capacity_ = static_cast<std::int64_t>(shape.rows);
    for (int k = 0; k < 2; ++k) {
        buffers_[k] = arena->Take<std::uint8_t>(shape.rows * shape.rowBytes);
        held_[k] = arena->Take<std::int64_t>(shape.rows);
        if (buffers_[k] == nullptr || held_[k] == nullptr) return false;
    }
    raw_ = arena->Take<std::uint8_t>(shape.rawBytes);
    return raw_ != nullptr;
}

bool PictureRows::DecodeWholePicture(const OpenedInput& input, OwnedArray<std::uint8_t>* whole,
                                     DecodeResult* decoded) {
    *decoded = DecodeResult::kNoMemory;
    *whole = AllocateArray<std::uint8_t>(static_cast<std::size_t>(PixelArrayBytes(input.layout.info)), true);
    if (*whole == nullptr) return false;
    const std::int64_t stride = RowStride(input.layout.width);
    for (std::int64_t s = 0; s < RowCount(input.layout.info); ++s) {
        const ReadResult read = input.picture->NextRow(whole->get() + s * stride);
        if (read != ReadResult::kOk) {
            *decoded = read == ReadResult::kNoMemory ? DecodeResult::kNoMemory : DecodeResult::kTruncated;
            return false;
        }
    }
    *decoded = DecodeResult::kOk;
    return true;
}

bool PictureRows::CopyKept(std::uint8_t* into, std::int64_t k, std::int64_t stored) const {
    const int before = current_;
    const std::int64_t kept = FindRow(held_[before], heldCount_[before], stored);
    if (kept < 0) return false;
    std::memcpy(into + k * stride_, buffers_[before] + kept * stride_, static_cast<std::size_t>(stride_));
    return true;
}

DecodeResult PictureRows::LoadRle(std::uint8_t* into, const std::int64_t* needed, std::int64_t count) {
    // Rows the cursor has passed are complete in the other buffer; the rest start black.
    for (std::int64_t k = 0; k < count; ++k)
        if (!CopyKept(into, k, needed[k])) std::memset(into + k * stride_, 0, static_cast<std::size_t>(stride_));
    if (count == 0) return DecodeResult::kOk;
    if (fromCheckpoints_) RestoreRle(&cursor_, input_->checkpoints[needed[0] / input_->checkpointRows]);
    RleBand band{into, needed, count, stride_};
    const DecodeResult result = DecodeRleUntil(&cursor_, needed[count - 1] + 1, RleBandRow, &band);
    // The stream was read through once already: only a file that changed fails here.
    return result == DecodeResult::kRleEndsEarly ? DecodeResult::kTruncated : result;
}

DecodeResult PictureRows::LoadStored(std::uint8_t* into, const std::int64_t* needed, std::int64_t count) {
    const int before = current_;
    for (std::int64_t k = 0; k < count;) {
        if (CopyKept(into, k, needed[k])) {
            ++k;
            continue;
        }
        // The run of neighbouring stored rows that the other buffer lacks, read at once.
        std::int64_t run = 1;
        while (k + run < count && needed[k + run] == needed[k] + run &&
               FindRow(held_[before], heldCount_[before], needed[k + run]) < 0)
            ++run;
        const DecodeResult result = ReadStoredRows(input_->source, input_->available, input_->layout, needed[k],
                                                   run, raw_, into + k * stride_);
        if (result != DecodeResult::kOk) return result;
        k += run;
    }
    return DecodeResult::kOk;
}

DecodeResult PictureRows::LoadPicture(std::uint8_t* into, const std::int64_t* needed, std::int64_t count) {
    // The rows the last band held are copied; the rest are decoded in order, those between
    // them that no band needs into the scratch row.
    for (std::int64_t k = 0; k < count; ++k) {
        std::uint8_t* row = into + k * stride_;
        if (CopyKept(into, k, needed[k])) continue;
        for (; nextPictureRow_ <= needed[k]; ++nextPictureRow_) {
            const ReadResult read = input_->picture->NextRow(nextPictureRow_ == needed[k] ? row : raw_);
            if (read != ReadResult::kOk)
                return read == ReadResult::kNoMemory ? DecodeResult::kNoMemory : DecodeResult::kTruncated;
        }
    }
    return DecodeResult::kOk;
}

DecodeResult PictureRows::Load(const std::int64_t* needed, std::int64_t count) {
    if (whole_ != nullptr) return DecodeResult::kOk;
    const int after = 1 - current_;
    std::uint8_t* into = buffers_[after];
    const DecodeResult result = streamedPicture_ ? LoadPicture(into, needed, count)
                                : streamedRle_   ? LoadRle(into, needed, count)
                                                 : LoadStored(into, needed, count);
    if (result != DecodeResult::kOk) return result;
    std::memcpy(held_[after], needed, static_cast<std::size_t>(count) * sizeof(std::int64_t));
    heldCount_[after] = count;
    current_ = after;
    return DecodeResult::kOk;
}

DecodeResult PictureRows::ReadThrough() {
    if (!streamedPicture_) return DecodeResult::kOk;
    for (; nextPictureRow_ < RowCount(input_->layout.info); ++nextPictureRow_) {
        const ReadResult read = input_->picture->NextRow(raw_);
        if (read != ReadResult::kOk) return read == ReadResult::kNoMemory ? DecodeResult::kNoMemory : DecodeResult::kTruncated;
    }
    return DecodeResult::kOk;
}

RowsView PictureRows::View() const {
    return {whole_.get(), buffers_[current_], held_[current_], heldCount_[current_], stride_,
            &input_->layout.info};
}

}  // namespace varnelith
