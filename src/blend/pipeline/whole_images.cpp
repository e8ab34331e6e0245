/*
 * Handles blends done on whole pictures in memory instead of band by band. ReadWholeImage fills a
 * WholeImage from one input, ComposeImages makes a third image from two of them by blending or
 * placing, and WriteWholeImage sends that to a path or stream as BMP or through a sink.
 * Throughout, colours are 24-bit rows in stored order, padded to the stride, while the alpha plane
 * has one byte a pixel in the same row order with no padding. A null alpha plane means opaque. A
 * WholeImage owns both blocks, so a half-built one is released by its destructor on any early
 * return.
 */
#include "blend/pipeline/whole_images.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "blend/pass/blend_images.h"
#include "blend/pipeline/opened_input.h"
#include "blend/pipeline/output_bytes.h"
#include "platform/files.h"
#include "platform/pixel_memory.h"
#include "platform/quiet_signals.h"
#include "varnelith.h"

namespace varnelith {
namespace {

// No argument is blamed here; WriteWholeImage fills one in when the output ran out of memory.
BlendResult NoMemory() { return Failure(BLEND_ERR_MEMORY, BlendArgument::kNone, BlendFailure::kNoMemory); }

std::int64_t Width(const WholeImage& image) { return image.colour.info.biWidth; }
// biHeight is negative in a top-down BMP, so the number of rows comes from RowCount.
std::int64_t Height(const WholeImage& image) { return RowCount(image.colour.info); }

// Picture row r, counted from the top, is this stored row.
std::int64_t StoredFromTop(const BITMAPINFOHEADER& info, std::int64_t r) {
    // In a bottom-up picture of 5 rows, r = 0 gives stored row 4 and r = 4 gives stored row 0.
    return IsTopDown(info) ? r : RowCount(info) - 1 - r;
}

// An empty image of info's geometry and order: zeroed colours (the row padding stays zero),
// and an alpha plane when withAlpha.
bool MakeImage(const BITMAPFILEHEADER& file, const BITMAPINFOHEADER& info, bool withAlpha, WholeImage* image) {
    *image = WholeImage{};
    image->colour.file = file;
    image->colour.info = info;
    const auto bytes = static_cast<std::size_t>(PixelArrayBytes(info));
    // At least one byte is asked for, so that nullptr can only mean that memory ran out.
    image->colour.pixels = AllocatePixels(bytes > 0 ? bytes : 1);
    if (image->colour.pixels == nullptr) return false;
    std::memset(image->colour.pixels, 0, bytes);
    if (!withAlpha) return true;
    // Unlike the colours, the plane is left unset: the caller must fill every byte of it. The
    // extra byte keeps the size above zero, where malloc may return null without having failed.
    image->alpha = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(Width(*image) * Height(*image)) + 1));
    return image->alpha != nullptr;
}

// The alpha plane as a 24-bit picture of the image's geometry whose three channels are the
// alpha (255 everywhere for an opaque image), so that the blend pass blends it as colours.
bool AlphaAsPicture(const WholeImage& image, BitmapImage* picture) {
    *picture = BitmapImage{image.colour.file, image.colour.info, nullptr};
    const std::int64_t width = Width(image), rows = Height(image), stride = RowStride(width);
    picture->pixels = AllocatePixels(static_cast<std::size_t>(stride * rows) + 1);
    if (picture->pixels == nullptr) return false;
    for (std::int64_t s = 0; s < rows; ++s) {
        std::uint8_t* row = picture->pixels + s * stride;
        for (std::int64_t x = 0; x < width; ++x) {
            const std::uint8_t a = image.alpha != nullptr ? image.alpha[s * width + x] : 255;
            row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = a;
        }
        // AllocatePixels is not relied on to clear the memory, so the padding after the last pixel
        // is zeroed here.
        for (std::int64_t b = 3 * width; b < stride; ++b) row[b] = 0;
    }
    return true;
}

// The output takes the geometry of whichever input FirstIsBase picks, but the inputs go to
// BlendImages in their given order, since ratio is tied to that order. Alpha is blended by a
// second BlendImages pass over grey pictures with the same headers and ratio, so it is resampled
// and weighted just as the colours are. False means that memory ran out.
bool Blend(const WholeImage& first, const WholeImage& second, float ratio, bool keepAlpha, WholeImage* out) {
    const bool firstIsBase = FirstIsBase(first.colour.info, second.colour.info);
    const WholeImage& base = firstIsBase ? first : second;
    const bool withAlpha = keepAlpha && (first.alpha != nullptr || second.alpha != nullptr);
    if (!MakeImage(base.colour.file, base.colour.info, withAlpha, out)) return false;
    // BlendImages only reads its inputs.
    BitmapImage colours[2] = {first.colour, second.colour};
    // The two copies share their pixel pointers with first and second, which still own them, so
    // they must not be freed here.
    BlendImages(&colours[0], &colours[1], ratio, out->colour.pixels);
    if (!withAlpha) return true;
    // Frees the three temporary pictures on every return below. Entries not reached yet are still
    // empty when an allocation fails early.
    struct Pictures {
        BitmapImage pair[3] = {};
        ~Pictures() {
            for (BitmapImage& picture : pair) FreeBitmap(&picture);
        }
    } alphas;
    if (!AlphaAsPicture(first, &alphas.pair[0]) || !AlphaAsPicture(second, &alphas.pair[1])) return false;
    const std::int64_t width = Width(base), rows = Height(base), stride = RowStride(width);
    alphas.pair[2] = BitmapImage{base.colour.file, base.colour.info, AllocatePixels(static_cast<std::size_t>(stride * rows) + 1)};
    if (alphas.pair[2].pixels == nullptr) return false;
    BlendImages(&alphas.pair[0], &alphas.pair[1], ratio, alphas.pair[2].pixels);
    // The three channels are equal, so the blue byte alone is taken. The picture has row padding
    // and the plane has none: at width 5 (stride 16), pixel 2 of stored row 1 is read at 16 + 6 =
    // 22 and written at 5 + 2 = 7.
    for (std::int64_t s = 0; s < rows; ++s)
        for (std::int64_t x = 0; x < width; ++x) out->alpha[s * width + x] = alphas.pair[2].pixels[s * stride + 3 * x];
    return true;
}

// Lays second over a copy of first, whose size, headers and row order the output keeps. The output
// has alpha only if first has it and the request keeps it; the alpha of second still takes part in
// the blend either way. False means that memory ran out, not that the images miss each other.
bool Place(const WholeImage& first, const WholeImage& second, float ratio, const ComposeRequest& request,
           WholeImage* out, bool* covered) {
    const bool withAlpha = request.keepAlpha && first.alpha != nullptr;
    if (!MakeImage(first.colour.file, first.colour.info, withAlpha, out)) return false;
    std::memcpy(out->colour.pixels, first.colour.pixels, static_cast<std::size_t>(PixelArrayBytes(first.colour.info)));
    const std::int64_t W = Width(first), H = Height(first), w = Width(second), h = Height(second);
    if (withAlpha) std::memcpy(out->alpha, first.alpha, static_cast<std::size_t>(W * H));
    const Placement at = PlaceImage(W, H, w, h, request.place);
    *covered = PlacementCovers(at, W, H, w, h);
    // With no overlap the output stays a plain copy of first, and the caller learns of it through
    // covered alone.
    if (!*covered) return true;
    // The placed image's columns and rows that fall on the first.
    const std::int64_t x0 = at.left > 0 ? at.left : 0, x1 = at.left + w < W ? at.left + w : W;
    // Clips to first, as for the columns above. With at.top = -2, h = 5 and H = 10, rows 0 to 2
    // are drawn, and r = 0 takes row 2 of the placed image. Once covered is true these ranges are
    // not empty.
    const std::int64_t y0 = at.top > 0 ? at.top : 0, y1 = at.top + h < H ? at.top + h : H;
    const std::int64_t outStride = RowStride(W), placedStride = RowStride(w);
    for (std::int64_t r = y0; r < y1; ++r) {
        // The two images may store their rows in opposite orders, so each row from the top is
        // translated separately for each image.
        const std::int64_t s = StoredFromTop(first.colour.info, r);
        const std::int64_t p = StoredFromTop(second.colour.info, r - at.top);
        // This row already holds the pixels of first, and is both input and output of the blend
        // below; the same goes for its alpha.
        std::uint8_t* row = out->colour.pixels + s * outStride + 3 * x0;
        const std::uint8_t* placed = second.colour.pixels + p * placedStride + 3 * (x0 - at.left);
        const std::uint8_t* placedAlpha = second.alpha != nullptr ? second.alpha + p * w + (x0 - at.left) : nullptr;
        std::uint8_t* alpha = withAlpha ? out->alpha + s * W + x0 : nullptr;
        PlacedBlendRun(row, alpha, placed, placedAlpha, x1 - x0, ratio, row, alpha);
    }
    return true;
}

// Stores the low 16 bits, low byte first as BMP requires, whatever the byte order of the machine;
// higher bits are dropped.
void Put16(std::uint8_t* at, std::uint32_t v) {
    at[0] = static_cast<std::uint8_t>(v);
    at[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* at, std::uint32_t v) {
    Put16(at, v);
    Put16(at + 2, v >> 16);
}

// The BMP file's bytes: 24-bit as BMPBlend writes, or, with alpha, 32-bit blue, green, red,
// alpha after a 108-byte header whose bit fields name the four channels, in the image's row
// order.
int WriteBmp(const WholeImage& image, OutputFile* out) {
    if (image.alpha == nullptr) {
        BITMAPFILEHEADER file;
        BITMAPINFOHEADER info;
        // The size written comes from the output headers, and the pixels go out in one piece,
        // since they already lie in memory as padded 24-bit rows.
        MakeOutputHeaders(image.colour, &file, &info);
        std::uint8_t head[kHeadersBytes];
        EncodeHeaders(file, info, head);
        int error = WriteOutput(out, head, sizeof head);
        if (error == 0) error = WriteOutput(out, image.colour.pixels, static_cast<std::size_t>(PixelArrayBytes(info)));
        return error;
    }
    constexpr std::uint32_t kV4Bytes = 108, kPixelsAt = 14 + kV4Bytes;
    const std::int64_t width = Width(image), rows = Height(image);
    // Rows of four-byte pixels are always a multiple of four bytes, so this form needs no padding.
    const std::uint64_t pixelBytes = static_cast<std::uint64_t>(4 * width * rows);
    // The size fields of a BMP are 32 bits wide, and a larger total would wrap. This is checked
    // before the first byte is written.
    if (kPixelsAt + pixelBytes > 0xFFFFFFFFu) return EFBIG;
    std::uint8_t head[kPixelsAt] = {};
    head[0] = 'B';
    head[1] = 'M';
    Put32(head + 2, static_cast<std::uint32_t>(kPixelsAt + pixelBytes));
    Put32(head + 10, kPixelsAt);
    std::uint8_t* info = head + 14;
    Put32(info, kV4Bytes);
    Put32(info + 4, static_cast<std::uint32_t>(image.colour.info.biWidth));
    // The sign is kept, so a top-down image is still marked as one (-2 is stored as 0xFFFFFFFE)
    // and its rows can be written in stored order.
    Put32(info + 8, static_cast<std::uint32_t>(image.colour.info.biHeight));
    Put16(info + 12, 1);
    Put16(info + 14, 32);
    Put32(info + 16, 3);  // BI_BITFIELDS
    Put32(info + 20, static_cast<std::uint32_t>(pixelBytes));
    Put32(info + 24, static_cast<std::uint32_t>(image.colour.info.biXPelsPerMeter));
    Put32(info + 28, static_cast<std::uint32_t>(image.colour.info.biYPelsPerMeter));
    // The masks apply to a pixel read as a little-endian number, so they must agree with the byte
    // order the loop below writes: blue at byte 0, alpha at byte 3.
    Put32(info + 40, 0x00FF0000u);  // red
    Put32(info + 44, 0x0000FF00u);  // green
    Put32(info + 48, 0x000000FFu);  // blue
    Put32(info + 52, 0xFF000000u);  // alpha
    Put32(info + 56, 0x73524742u);  // 'sRGB'
    int error = WriteOutput(out, head, sizeof head);
    const OwnedArray<std::uint8_t> row = AllocateArray<std::uint8_t>(static_cast<std::size_t>(4 * width) + 1);
    if (error == 0 && row == nullptr) error = ENOMEM;
    const std::int64_t stride = RowStride(width);
    for (std::int64_t s = 0; error == 0 && s < rows; ++s) {
        const std::uint8_t* from = image.colour.pixels + s * stride;
        for (std::int64_t x = 0; x < width; ++x) {
            // Pixel 2, for example, moves from bytes 6 to 8 of the colour row to bytes 8 to 10,
            // with its alpha at 11.
            std::memcpy(row.get() + 4 * x, from + 3 * x, 3);
            row.get()[4 * x + 3] = image.alpha[s * width + x];
        }
        error = WriteOutput(out, row.get(), static_cast<std::size_t>(4 * width));
    }
    return error;
}

// The rows through sink, top first.
int WriteThroughSink(const WholeImage& image, PictureSink* sink, OutputFile* out) {
    OutputBytes bytes{out};
    const std::int64_t width = Width(image), rows = Height(image), stride = RowStride(width);
    int error = sink->Begin(static_cast<std::int32_t>(width), static_cast<std::int32_t>(rows), &bytes);
    if (error != 0) return error;
    const bool topDown = IsTopDown(image.colour.info);
    // A bottom-up image is walked backwards from its last stored row: with 3 rows and a stride of
    // 16, top is at byte 32 and step is -16.
    const std::uint8_t* top = image.colour.pixels + (topDown ? 0 : (rows - 1) * stride);
    const std::ptrdiff_t step = topDown ? stride : -stride;
    if (image.alpha != nullptr) {
        const std::uint8_t* alphaTop = image.alpha + (topDown ? 0 : (rows - 1) * width);
        // PictureSink's own AlphaRows returns EINVAL, so an image with alpha must only come here
        // with a sink whose form holds it.
        error = sink->AlphaRows(top, step, alphaTop, topDown ? width : -width, rows);
    } else {
        error = sink->Rows(top, step, rows);
    }
    return error != 0 ? error : sink->Finish();
}

// The alpha of a 16 or 32-bit BMP file whose bit fields name one, into image's plane in its
// stored row order: (pixel & mask) >> shift, widened to 8 bits as v x 255 / (2^bits - 1)
// rounded to the nearest (an 8-bit field as it is).
BlendResult ReadBitmapAlpha(const OpenedInput& opened, WholeImage* image) {
    // The colours were already decoded by ReadBitmap; this reads the stored rows a second time for
    // the alpha alone.
    const BitmapLayout& layout = opened.layout;
    const ColourField field = layout.alpha;
    const std::int64_t width = Width(*image), rows = Height(*image);
    const auto rowBytes = static_cast<std::size_t>(StoredRowBytes(width, layout.bitCount));
    const OwnedArray<std::uint8_t> row = AllocateArray<std::uint8_t>(rowBytes);
    // The plane belongs to image from here on, so the returns below need not free it.
    image->alpha = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(width * rows) + 1));
    if (row == nullptr || image->alpha == nullptr) return NoMemory();
    // The largest value the field can hold, 31 for 5 bits. A 32-bit field is handled apart because
    // shifting by the full width is undefined. The field must have at least one bit, or the
    // division below would be by zero; ReadWholeImage checks BitmapHasAlpha first.
    const std::uint32_t most = field.bits >= 32 ? 0xFFFFFFFFu : (1u << field.bits) - 1;
    const int bytes = layout.bitCount / 8;
    for (std::int64_t s = 0; s < rows; ++s) {
        const std::uint64_t at = layout.pixelOffset + static_cast<std::uint64_t>(s) * rowBytes;
        if (opened.source.readAt(opened.source.context, at, row.get(), rowBytes) != rowBytes)
            return PixelFailure(opened, DecodeResult::kTruncated);
        for (std::int64_t x = 0; x < width; ++x) {
            std::uint32_t pixel = 0;
            // Builds the pixel from its last byte down, as it is stored little-endian: bytes 00 80
            // become 0x8000.
            for (int b = bytes - 1; b >= 0; --b) pixel = pixel << 8 | row.get()[x * bytes + b];
            const std::uint64_t v = (pixel & field.mask) >> field.shift;
            // Adding half of most rounds to the nearest: 13 in a 5-bit field gives (3315 + 15) /
            // 31 = 107, where plain division would give 106. The 64-bit v keeps the product from
            // overflowing for wide fields.
            image->alpha[s * width + x] = static_cast<std::uint8_t>((v * 255 + most / 2) / most);
        }
    }
    return Success();
}

}  // namespace

// The alpha must be named by a bit-field mask; a spare fourth byte in any other 32-bit form is not
// taken for alpha.
bool BitmapHasAlpha(const BitmapLayout& layout) {
    return layout.form == PixelForm::kBitFields && layout.alpha.mask != 0;
}

// The source is emptied so that the two destructors do not free the same blocks.
WholeImage::WholeImage(WholeImage&& other) noexcept : colour(other.colour), alpha(other.alpha) {
    other.colour = BitmapImage{};
    other.alpha = nullptr;
}

// The blocks held so far are freed first, which is why self-assignment has to be skipped.
WholeImage& WholeImage::operator=(WholeImage&& other) noexcept {
    if (this != &other) {
        FreeBitmap(&colour);
        std::free(alpha);
        colour = other.colour;
        alpha = other.alpha;
        other.colour = BitmapImage{};
        other.alpha = nullptr;
    }
    return *this;
}

WholeImage::~WholeImage() {
    FreeBitmap(&colour);
    std::free(alpha);
}

// Opens and checks the input, then takes one of two ways: a BMP is decoded by ReadBitmap, with its
// alpha read separately, and any other form is decoded row by row through its PictureSource. On
// failure image may be partly filled and should not be used.
BlendResult ReadWholeImage(const BlendInput& input, const InputRole& role, PictureReaders* readers, bool withAlpha,
                           WholeImage* image) {
    OpenedInput opened;
    BlendResult result = OpenAndCheck(input, role, readers, &opened);
    if (result.status != BLEND_SUCCESS) return result;
    *image = WholeImage{};
    if (opened.picture == nullptr) {
        const ReadResult read = ReadBitmap(opened.source, &image->colour, result.reason, sizeof result.reason);
        if (read != ReadResult::kOk) return ReadFailure(role, read, result);
        if (withAlpha && BitmapHasAlpha(opened.layout)) {
            result = ReadBitmapAlpha(opened, image);
            if (result.status != BLEND_SUCCESS) return result;
        }
        // Asked only after all the bytes have been read, and its answer is the result of the whole
        // read.
        return ChangeFailure(opened);
    }
    PictureSource& picture = *opened.picture;
    // A picture's own alpha is loaded whatever withAlpha says; keepAlpha decides later whether the
    // output carries a plane.
    const bool pictureAlpha = picture.HasAlpha();
    if (!MakeImage(opened.layout.file, opened.layout.info, pictureAlpha, image)) return NoMemory();
    const std::int64_t width = Width(*image), stride = RowStride(width);
    for (std::int64_t r = 0; r < Height(*image); ++r) {
        const ReadResult read = picture.NextRow(image->colour.pixels + r * stride);
        if (read != ReadResult::kOk)
            return PixelFailure(opened, read == ReadResult::kNoMemory ? DecodeResult::kNoMemory : DecodeResult::kTruncated);
        // RowAlpha describes only the row decoded last, so it is copied before the next NextRow.
        if (pictureAlpha) std::memcpy(image->alpha + r * width, picture.RowAlpha(), static_cast<std::size_t>(width));
    }
    return ChangeFailure(opened);
}

bool ComposeImages(const WholeImage& first, const WholeImage& second, float ratio, const ComposeRequest& request,
                   WholeImage* out, bool* covered) {
    *covered = true;
    // Only placing can leave covered false; a blend uses the whole of both images.
    return request.placed ? Place(first, second, ratio, request, out, covered)
                          : Blend(first, second, ratio, request.keepAlpha, out);
}

BlendResult WriteWholeImage(const WholeImage& image, const BlendOutput& output, PictureSink* sink) {
    // SIGPIPE and SIGXFSZ blocked once for every write of the output, not once a row.
    const QuietSignals quiet;
    OutputFile* out = nullptr;
    int error = output.stream != nullptr ? BeginOutputStream(output.stream, nullptr, 0, &out)
                                         : BeginOutput(output.path, &out);
    if (error != 0) return OutputFailure(BlendFailure::kCannotWrite, error);
    error = sink != nullptr ? WriteThroughSink(image, sink, out) : WriteBmp(image, out);
    if (error != 0) {
        // The sink is stopped before the output goes away, because it may still write until
        // Abandon returns.
        if (sink != nullptr) sink->Abandon();
        AbandonOutput(out);
        BlendResult result = error == ENOMEM ? NoMemory() : OutputFailure(BlendFailure::kCannotWrite, error);
        // Running out of memory here is put down to the output, unlike the same failure while
        // reading or composing.
        if (error == ENOMEM) result.argument = BlendArgument::kOutputfile;
        if (const char* reason = sink != nullptr ? sink->Reason() : nullptr)
            std::snprintf(result.reason, sizeof result.reason, "%s", reason);
        return result;
    }
    // Finishing can fail even though every write succeeded, and that is reported as a write
    // failure too.
    error = FinishOutput(out);
    return error != 0 ? OutputFailure(BlendFailure::kCannotWrite, error) : Success();
}

}  // namespace varnelith
