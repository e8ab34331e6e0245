/*
 * Recognises a picture's form by its leading bytes, opens the matching decoder and, unless
 * keepOrientation_ is set, turns the result upright by its EXIF orientation. What Open learns
 * besides the picture goes into arrays indexed by which; it rewrites that slot on every call, so
 * the slot describes the latest Open for it.
 */
#include <cstring>

#include "exif_orientation.h"
#include "forms.h"

namespace quorvantile {

bool IsPng(const std::uint8_t* head, std::size_t count) {
    static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return count >= sizeof kSignature && std::memcmp(head, kSignature, sizeof kSignature) == 0;
}

// SOI and the first marker's FF.
bool IsJpeg(const std::uint8_t* head, std::size_t count) {
    return count >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

// A RIFF file of form WEBP.
bool IsWebp(const std::uint8_t* head, std::size_t count) {
    return count >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WEBP", 4) == 0;
}

varnelith::PictureOpen ToolReaders::Open(const varnelith::ByteSource& source, int which,
                                         std::unique_ptr<varnelith::PictureSource>* picture, const char** form,
                                         char* reason, std::size_t reasonSize) {
    // Twelve bytes reach the end of the longest signature, WebP's; a shorter input gives a smaller
    // count, which the tests check before they compare.
    std::uint8_t head[12] = {};
    const std::size_t count = source.readAt(source.context, 0, head, sizeof head);
    // Stands when no signature matches, and the early return below then hands kNotThisForm to the
    // caller.
    PictureOpened opened{varnelith::PictureOpen::kNotThisForm, false};
    ExifContainer container = ExifContainer::kPng;
#if defined(QUORVANTILE_PICTURE_FORMS)
    if (IsPng(head, count)) {
        *form = "PNG";
        opened = OpenPng(source, memoryLimit_, picture, reason, reasonSize, withAlpha_);
    } else if (IsJpeg(head, count)) {
        *form = "JPEG";
        container = ExifContainer::kJpeg;
        opened = OpenJpeg(source, memoryLimit_, picture, reason, reasonSize);
    } else if (IsWebp(head, count)) {
        *form = "WebP";
        container = ExifContainer::kWebp;
        opened = OpenWebp(source, memoryLimit_, picture, reason, reasonSize, withAlpha_);
    }
#else
    // A build without the codecs reads every input as BMP, which names the other forms.
    (void)count;
    (void)picture;
    (void)form;
    (void)reason;
    (void)reasonSize;
#endif
    // OpenPng reports an alpha channel or tRNS even when it hands the alpha over, so withAlpha_
    // must be ruled out here.
    alphaIgnored_[which] = opened.result == varnelith::PictureOpen::kOk && opened.alphaIgnored && !withAlpha_;
    exifDamage_[which] = nullptr;
    // Stays 0 x 0 when opening or turning fails.
    sizes_[which][0] = sizes_[which][1] = 0;
    if (opened.result == varnelith::PictureOpen::kOk && keepOrientation_) {
        sizes_[which][0] = (*picture)->Width();
        sizes_[which][1] = (*picture)->Height();
    }
    if (opened.result != varnelith::PictureOpen::kOk || keepOrientation_) return opened.result;
    const ExifOrientation found = FileOrientation(source, container);
    exifDamage_[which] = found.damage;
    // Can still refuse for memory after a good open: orientation 6 of 4000 x 3000 without alpha
    // holds 36,000,000 bytes.
    const varnelith::PictureOpen oriented = OrientPicture(found.orientation, memoryLimit_, picture, reason, reasonSize);
    if (oriented == varnelith::PictureOpen::kOk) {
        // Read after the turn, so that same picture is recorded as 3000 x 4000.
        sizes_[which][0] = (*picture)->Width();
        sizes_[which][1] = (*picture)->Height();
    }
    return oriented;
}

}  // namespace quorvantile
