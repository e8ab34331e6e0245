// PNG, JPEG and WebP in the forms layer, for the tool and the image API: the readers that hand
// the band pipeline a picture's rows top first, and the writers that take the output's rows as
// they are blended (blend/picture_forms.h). Their codecs are built only where libspng,
// libjpeg-turbo and libwebp were found; ToolReaders reads every input as BMP elsewhere.
//
// What the readers make of each form, as 8-bit blue, green, red:
//   PNG   every colour type and depth. Grey and palette images are expanded to colour;
//         16-bit samples become the nearest 8-bit value, (v x 255 + 32767) / 65535, which
//         is v / 257 rounded half up; alpha (an alpha channel or a tRNS chunk) is ignored,
//         the stored colours taken as they are; gAMA, cHRM, sRGB and iCCP are not applied.
//         Interlaced images are decoded whole, as 8-bit rows, before their first row is
//         handed over; others one row at a time.
//   JPEG  baseline and progressive, colour and grey, decoded by libjpeg-turbo's defaults
//         (the accurate integer DCT, smooth chroma upsampling), as Pillow decodes them.
//         A progressive file is decoded whole inside the library (its scans cover the whole
//         picture). CMYK, YCCK and 12-bit files are refused.
//   WebP  lossy and lossless, still pictures only (an animation is refused), decoded whole
//         by libwebp at the first row (its default fancy upsampling, as dwebp decodes them);
//         alpha is ignored, the stored colours taken as they are.
// All refuse a picture of more than kMostPicturePixels pixels before decoding any, and one
// whose decoder would hold more than the memory limit (--memory-limit) before it takes the
// memory (kNoMemory, with the limit in the reason). Damage of any kind fails the read with
// the library's reason: a bad CRC (of an ancillary chunk too) or zlib checksum, a truncated
// stream, every libjpeg warning, and what follows the image to its end (the PNG chunks to
// IEND, the JPEG markers to EOI, read with the last row).
// The EXIF orientation of all three is applied unless the tool is asked to keep the stored
// one (exif_orientation.h): the rows go out upright, the sides swapped for a quarter turn.
#ifndef QUORVANTILE_FORMS_H
#define QUORVANTILE_FORMS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "bitmap/bitmap_layout.h"
#include "blend/pipeline/blend_files.h"
#include "blend/pipeline/picture_forms.h"
#include "forms/memory_limit.h"

namespace quorvantile {

// The compressed-image limit of the BMP reader (2^28 pixels, 768 MiB of decoded rows).
constexpr std::uint64_t kMostPicturePixels = varnelith::kMaxCompressedPixels;
// More scans than any encoder writes: a file of thousands of tiny scans costs a full
// decode each (libjpeg-turbo's advice for untrusted files).
constexpr int kMostJpegScans = 500;
// libspng's limits on one chunk and on the ancillary chunks it keeps (text, profiles).
constexpr std::size_t kMostPngChunkBytes = std::size_t{1} << 26;
constexpr std::size_t kMostPngCacheBytes = std::size_t{1} << 26;

// What one reader says about an input that it opened.
struct PictureOpened {
    varnelith::PictureOpen result;
    bool alphaIgnored;  // the picture has alpha, which the blend leaves out
};

// A reader's picture of type Picture opened on source: handed over in *picture once it opened.
// extra goes to Picture's constructor after the limit.
template <class Picture, class... Extra>
PictureOpened OpenPicture(const varnelith::ByteSource& source, std::uint64_t memoryLimit,
                          std::unique_ptr<varnelith::PictureSource>* picture, char* reason, std::size_t reasonSize,
                          Extra... extra) {
    auto opening = std::make_unique<Picture>(source, memoryLimit, extra...);
    const PictureOpened opened = opening->Open(reason, reasonSize);
    if (opened.result == varnelith::PictureOpen::kOk) *picture = std::move(opening);
    return opened;
}

bool IsPng(const std::uint8_t* head, std::size_t count);
bool IsJpeg(const std::uint8_t* head, std::size_t count);
bool IsWebp(const std::uint8_t* head, std::size_t count);

// memoryLimit: the most bytes the decoder may hold for the picture. withAlpha: a picture with
// alpha hands it over (HasAlpha, RowAlpha), its decoder holding a byte a pixel more where it
// holds the picture whole; without it the alpha is left out, only noted.
PictureOpened OpenPng(const varnelith::ByteSource& source, std::uint64_t memoryLimit,
                      std::unique_ptr<varnelith::PictureSource>* picture, char* reason, std::size_t reasonSize,
                      bool withAlpha = false);
PictureOpened OpenJpeg(const varnelith::ByteSource& source, std::uint64_t memoryLimit,
                       std::unique_ptr<varnelith::PictureSource>* picture, char* reason, std::size_t reasonSize);
PictureOpened OpenWebp(const varnelith::ByteSource& source, std::uint64_t memoryLimit,
                       std::unique_ptr<varnelith::PictureSource>* picture, char* reason, std::size_t reasonSize,
                       bool withAlpha = false);

// The reasons of a picture refused for the memory limit: "needs 3.9 GiB, more than the memory
// limit of 1 GiB: raise it with --memory-limit", or, where the decoder found it out without a
// figure, "needs more than the memory limit of 1 GiB: ...".
void SayNeedsMoreMemory(std::uint64_t needed, std::uint64_t limit, char* reason, std::size_t reasonSize);
void SayMemoryLimitReached(std::uint64_t limit, char* reason, std::size_t reasonSize);

// PNG, JPEG and WebP by their first bytes, each decoder held to memoryLimit bytes, each picture
// turned upright by its EXIF orientation unless keepOrientation; it notes which inputs had
// alpha, and which an Exif block it could not read, for the warnings.
class ToolReaders final : public varnelith::PictureReaders {
public:
    explicit ToolReaders(std::uint64_t memoryLimit = kDefaultMemoryLimit, bool keepOrientation = false)
        : memoryLimit_(memoryLimit), keepOrientation_(keepOrientation) {}
    varnelith::PictureOpen Open(const varnelith::ByteSource& source, int which,
                                std::unique_ptr<varnelith::PictureSource>* picture, const char** form, char* reason,
                                std::size_t reasonSize) override;
    bool AlphaIgnored(int which) const { return alphaIgnored_[which]; }
    // Whether the pictures opened from now on hand over their alpha (blends that keep it, and
    // placed images); off unless asked.
    void HandOverAlpha(bool withAlpha) { withAlpha_ = withAlpha; }
    // Why input which's Exif block was not read (its picture then taken as stored), or nullptr.
    const char* ExifDamage(int which) const { return exifDamage_[which]; }
    // The size of input which as it was last opened (upright), when it was one of these forms.
    bool OpenedSize(int which, std::int32_t* width, std::int32_t* height) const {
        *width = sizes_[which][0];
        *height = sizes_[which][1];
        return sizes_[which][0] > 0;
    }

private:
    // Unused where the tool is built without the codecs, which reads every input as BMP.
    [[maybe_unused]] std::uint64_t memoryLimit_;
    bool keepOrientation_;
    bool withAlpha_ = false;
    bool alphaIgnored_[2] = {false, false};
    const char* exifDamage_[2] = {nullptr, nullptr};
    std::int32_t sizes_[2][2] = {{0, 0}, {0, 0}};
};

// An 8-bit RGB PNG, non-interlaced, every row by the Paeth filter, compressed at zlib level
// level (0 to 9), or by zlib's run-length strategy for kPngRunLength (png_deflate.h), in bands on
// threads threads (the calling one helping) as the rows come; for threads 0 on the calling
// thread alone, band by band as they come.
std::unique_ptr<varnelith::PictureSink> MakePngSink(int level, int threads);

// A baseline JPEG of libjpeg's defaults (4:2:0, a JFIF header, no optimized tables) at
// quality 1 to 100, the rows encoded as they come, on the blend's thread.
std::unique_ptr<varnelith::PictureSink> MakeJpegSink(int quality);

// A WebP file, lossy at quality 1 to 100 or lossless, encoded once the picture is whole: a
// picture whose encode would hold more than memoryLimit bytes is refused at Begin (ENOMEM,
// the limit in Reason()).
std::unique_ptr<varnelith::PictureSink> MakeWebpSink(int quality, bool lossless, std::uint64_t memoryLimit);

}  // namespace quorvantile

#endif
