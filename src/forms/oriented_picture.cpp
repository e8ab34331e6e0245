// A picture turned upright by its EXIF orientation. The reader under it hands its stored rows
// top first; a mirror of each row needs nothing more, every other turn needs rows that come
// later (the bottom row first, or a column as a row), so the stored picture is decoded whole
// into memory at the first row and the upright rows are taken from it. A picture's alpha, where
// it hands it over, is turned with its colours.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "exif_orientation.h"
#include "forms.h"

namespace quorvantile {
namespace {

using varnelith::PictureOpen;
using varnelith::ReadResult;

class OrientedPicture final : public varnelith::PictureSource {
public:
    OrientedPicture(std::unique_ptr<varnelith::PictureSource> stored, int orientation)
        : stored_(std::move(stored)), orientation_(orientation) {}
    ~OrientedPicture() override {
        std::free(whole_);
        std::free(wholeAlpha_);
        std::free(rowAlpha_);
    }
    OrientedPicture(const OrientedPicture&) = delete;
    OrientedPicture& operator=(const OrientedPicture&) = delete;

    std::int32_t Width() const override { return SwapsSides(orientation_) ? stored_->Height() : stored_->Width(); }
    std::int32_t Height() const override { return SwapsSides(orientation_) ? stored_->Width() : stored_->Height(); }
    ReadResult NextRow(std::uint8_t* row) override;
    const char* Reason() const override { return reason_[0] != '\0' ? reason_ : stored_->Reason(); }
    bool HasAlpha() const override { return stored_->HasAlpha(); }
    const std::uint8_t* RowAlpha() const override { return HasAlpha() ? rowAlpha_ : nullptr; }

private:
    ReadResult DecodeWhole();

    std::unique_ptr<varnelith::PictureSource> stored_;
    int orientation_;
    std::uint8_t* whole_ = nullptr;  // the stored picture, for every orientation but 2
    std::uint8_t* wholeAlpha_ = nullptr;  // and its alpha, where it has alpha
    std::uint8_t* rowAlpha_ = nullptr;    // the alpha of the upright row handed over last
    std::int32_t next_ = 0;
    char reason_[varnelith::kReasonBytes] = {};
};

ReadResult OrientedPicture::DecodeWhole() {
    const std::size_t rowBytes = static_cast<std::size_t>(stored_->Width()) * 3;
    const std::size_t width = static_cast<std::size_t>(stored_->Width());
    whole_ = static_cast<std::uint8_t*>(std::malloc(rowBytes * static_cast<std::size_t>(stored_->Height())));
    if (whole_ == nullptr) return ReadResult::kNoMemory;
    if (HasAlpha()) {
        wholeAlpha_ = static_cast<std::uint8_t*>(std::malloc(width * static_cast<std::size_t>(stored_->Height())));
        if (wholeAlpha_ == nullptr) return ReadResult::kNoMemory;
    }
    for (std::int32_t y = 0; y < stored_->Height(); ++y) {
        if (const ReadResult read = stored_->NextRow(whole_ + rowBytes * static_cast<std::size_t>(y));
            read != ReadResult::kOk)
            return read;
        if (wholeAlpha_ != nullptr) {
            const std::uint8_t* alpha = stored_->RowAlpha();
            std::uint8_t* to = wholeAlpha_ + width * static_cast<std::size_t>(y);
            if (alpha != nullptr)
                std::memcpy(to, alpha, width);
            else
                std::memset(to, 255, width);
        }
    }
    return ReadResult::kOk;
}

ReadResult OrientedPicture::NextRow(std::uint8_t* row) {
    reason_[0] = '\0';
    if (next_ >= Height()) {
        std::snprintf(reason_, sizeof reason_, "no more rows");
        return ReadResult::kUnsupported;
    }
    const std::int32_t y = next_, w = stored_->Width(), h = stored_->Height(), width = Width();
    if (HasAlpha() && rowAlpha_ == nullptr) {
        rowAlpha_ = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(width)));
        if (rowAlpha_ == nullptr) return ReadResult::kNoMemory;
    }
    if (orientation_ == 2) {
        if (const ReadResult read = stored_->NextRow(row); read != ReadResult::kOk) return read;
        for (std::int32_t a = 0, b = w - 1; a < b; ++a, --b)
            for (int c = 0; c < 3; ++c) std::swap(row[a * 3 + c], row[b * 3 + c]);
        if (rowAlpha_ != nullptr) {
            const std::uint8_t* alpha = stored_->RowAlpha();
            for (std::int32_t x = 0; x < w; ++x) rowAlpha_[x] = alpha != nullptr ? alpha[w - 1 - x] : 255;
        }
        ++next_;
        return ReadResult::kOk;
    }
    if (whole_ == nullptr)
        if (const ReadResult read = DecodeWhole(); read != ReadResult::kOk) return read;
    // Upright pixel (x, y) is stored pixel (sx, sy).
    const std::size_t rowBytes = static_cast<std::size_t>(w) * 3;
    for (std::int32_t x = 0; x < width; ++x) {
        std::int32_t sx = x, sy = y;
        switch (orientation_) {
        case 3: sx = w - 1 - x; sy = h - 1 - y; break;
        case 4: sy = h - 1 - y; break;
        case 5: sx = y; sy = x; break;
        case 6: sx = y; sy = h - 1 - x; break;
        case 7: sx = w - 1 - y; sy = h - 1 - x; break;
        case 8: sx = w - 1 - y; sy = x; break;
        default: break;
        }
        std::memcpy(row + static_cast<std::size_t>(x) * 3,
                    whole_ + rowBytes * static_cast<std::size_t>(sy) + static_cast<std::size_t>(sx) * 3, 3);
        if (rowAlpha_ != nullptr)
            rowAlpha_[x] = wholeAlpha_[static_cast<std::size_t>(w) * static_cast<std::size_t>(sy) + static_cast<std::size_t>(sx)];
    }
    ++next_;
    return ReadResult::kOk;
}

}  // namespace

PictureOpen OrientPicture(int orientation, std::uint64_t memoryLimit, std::unique_ptr<varnelith::PictureSource>* picture,
                          char* reason, std::size_t reasonSize) {
    if (orientation < 2 || orientation > 8) return PictureOpen::kOk;
    if (orientation != 2) {
        // 3 bytes a pixel, and 1 more for alpha that is handed over.
        const std::uint64_t whole = std::uint64_t{static_cast<std::uint32_t>((*picture)->Width())} *
                                    ((*picture)->HasAlpha() ? 4 : 3) * static_cast<std::uint32_t>((*picture)->Height());
        if (whole > memoryLimit || whole > SIZE_MAX) {
            SayNeedsMoreMemory(whole, memoryLimit, reason, reasonSize);
            return PictureOpen::kNoMemory;
        }
    }
    auto oriented = std::make_unique<OrientedPicture>(std::move(*picture), orientation);
    *picture = std::move(oriented);
    return PictureOpen::kOk;
}

}  // namespace quorvantile
