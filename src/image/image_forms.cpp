// Every form: BMP through the API's own reader and writer, PNG, JPEG and WebP through the
// forms layer (src/forms/), whose codecs are loaded when first needed. Reading goes by the
// content, writing by the name's extension (or the form named), and a form that this library
// does not write is refused: never BMP bytes under another form's name.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "bitmap/bitmap.h"
#include "blend/pipeline/output_bytes.h"
#include "blend/pipeline/picture_forms.h"
#include "forms/form_names.h"
#include "forms/forms.h"
#include "platform/files.h"
#include "platform/pixel_memory.h"
#include "platform/quiet_signals.h"
#include "platform/read_at.h"
#include "image_report.h"

namespace varnelith {
namespace {

using quorvantile::PictureForm;

// The size of the error record's own reason text; sizeof does not evaluate its operand, so no
// record is made.
constexpr std::size_t kReason = sizeof VarnelithImageError{}.reason;
// Stands in for a quality of 0, which callers pass to leave the choice to the library.
constexpr int kDefaultQuality = 90;

// The rows of an open picture of another form, top first, into a new image.
VarnelithImageStatus ReadPicture(PictureSource& picture, const char* form, VarnelithImage* image,
                                 VarnelithImageError* error) {
    // The division below needs a height of at least 1. With a 32-bit size_t, a stride of 60000 and
    // a height of 80000 are refused, since SIZE_MAX / 80000 is 53687; without the test the product
    // would wrap and the rows would run past a short array.
    const std::int32_t width = picture.Width(), height = picture.Height();
    const auto stride = static_cast<std::size_t>(RowStride(width));
    if (stride > SIZE_MAX / static_cast<std::size_t>(height))
        return Report(error, VARNELITH_IMAGE_ERR_TOO_LARGE, "the picture overflows the address space");
    // The array stays in this local until the last row is read, so every failure below must
    // release it, and the image is left untouched.
    std::uint8_t* pixels = AllocatePixels(stride * static_cast<std::size_t>(height));
    if (pixels == nullptr) return Report(error, VARNELITH_IMAGE_ERR_NO_MEMORY);
    for (std::int32_t y = 0; y < height; ++y) {
        std::uint8_t* row = pixels + static_cast<std::size_t>(y) * stride;
        // Rows come strictly in order, one call for each, so a failure at any row ends the read:
        // there is no partial picture.
        const ReadResult read = picture.NextRow(row);
        if (read != ReadResult::kOk) {
            ReleasePixels(pixels);
            if (read == ReadResult::kNoMemory) return Report(error, VARNELITH_IMAGE_ERR_NO_MEMORY, picture.Reason());
            char text[kReason + 32];
            std::snprintf(text, sizeof text, "not a supported %s file: %s", form, picture.Reason());
            return Report(error, VARNELITH_IMAGE_ERR_FORMAT, text);
        }
        // Clears whatever the stride adds after the 3 x width colour bytes. It follows NextRow so
        // that anything left there by the decoder is overwritten too; with no padding the count is
        // 0.
        std::memset(row + 3 * static_cast<std::size_t>(width), 0, stride - 3 * static_cast<std::size_t>(width));
    }
    // Filled in only once every row is in place. Setting owns_pixels passes the array to the
    // record, and varnelith_image_free then releases it.
    image->width = width;
    image->height = height;
    image->stride = stride;
    image->pixels = pixels;
    image->owns_pixels = 1;
    return Report(error, VARNELITH_IMAGE_OK);
}

// A PNG, JPEG or WebP picture from source into image; *handled false for any other form (BMP
// among them), which the BMP reader then reads.
VarnelithImageStatus ReadOtherForm(const ByteSource& source, VarnelithImage* image, VarnelithImageError* error,
                                   bool* handled) {
    // Declared before the picture, so it is destroyed after it: the picture never outlives the
    // readers that opened it.
    quorvantile::ToolReaders readers;
    std::unique_ptr<PictureSource> picture;
    const char* form = "";
    char reason[kReason] = {};
    const PictureOpen open = readers.Open(source, 0, &picture, &form, reason, sizeof reason);
    *handled = open != PictureOpen::kNotThisForm;
    // kNotThisForm returns OK although nothing was read, so a caller must look at *handled before
    // the status. kUnsupported leaves the switch for the message below, where the form's name is
    // known but the picture cannot be read.
    switch (open) {
    case PictureOpen::kNotThisForm: return VARNELITH_IMAGE_OK;
    case PictureOpen::kOk: return ReadPicture(*picture, form, image, error);
    case PictureOpen::kNoMemory: return Report(error, VARNELITH_IMAGE_ERR_NO_MEMORY, reason);
    case PictureOpen::kUnsupported: break;
    }
    // The fixed words take 23 characters, which leaves 9 of the extra 32 for the form's name
    // beside the longest reason. Report cuts the text to the record's size.
    char text[kReason + 32];
    std::snprintf(text, sizeof text, "not a supported %s file: %s", form, reason);
    return Report(error, VARNELITH_IMAGE_ERR_FORMAT, text);
}

// The form a write asks for, or the refusal.
VarnelithImageStatus ChooseForm(bool known, PictureForm form, const char* asked, int quality,
                                VarnelithImageError* error) {
    // The order matters: form means something only when known is true, so an unknown name is
    // refused before the build is asked about the form.
    char text[kReason];
    if (!known) {
        std::snprintf(text, sizeof text,
                      "%s names no form this library writes: .bmp or .dib, .png, .jpg or .jpeg, .webp", asked);
        return Report(error, VARNELITH_IMAGE_ERR_FORM, text);
    }
    if (!quorvantile::FormInThisBuild(form)) {
        std::snprintf(text, sizeof text, "%s is not in this build of the library, which writes BMP only",
                      quorvantile::PictureFormName(form));
        return Report(error, VARNELITH_IMAGE_ERR_FORM, text);
    }
    // Tested for BMP as well, although the BMP writers are not given the quality. 0 passes here
    // and becomes the default in Encode.
    if (quality < 0 || quality > 100) return Report(error, VARNELITH_IMAGE_ERR_FORM, "the quality is not 0 to 100");
    return VARNELITH_IMAGE_OK;
}

// An encoder's bytes appended to the caller's buffer, which grows as they come.
class BufferBytes final : public ByteSink {
public:
    // Borrows the buffer: no destructor frees it, so what has been written stays with the caller.
    explicit BufferBytes(VarnelithImageBuffer* buffer) : buffer_(buffer) {}
    int Write(const void* bytes, std::size_t count) override {
        // Keeps the sum below from wrapping, which would make needed small and let memcpy run past
        // the array.
        if (count > SIZE_MAX - buffer_->size) return ENOMEM;
        const std::size_t needed = buffer_->size + count;
        if (needed > buffer_->capacity) {
            // Doubling keeps reallocations few when an encoder writes many small pieces; the cap
            // keeps the doubling from wrapping. When twice is not enough, the exact need is taken:
            // size 900, capacity 1000 and count 1500 need 2400, more than 2000, so the capacity
            // becomes 2400. A capacity of 0 also starts from the need.
            std::size_t capacity = buffer_->capacity > SIZE_MAX / 2 ? SIZE_MAX : 2 * buffer_->capacity;
            if (capacity < needed) capacity = needed;
            // The result goes to a local first: a failed realloc leaves the old block valid, and
            // the buffer still points to it with its size and capacity unchanged.
            auto* data = static_cast<std::uint8_t*>(std::realloc(buffer_->data, capacity));
            if (data == nullptr) return ENOMEM;
            buffer_->data = data;
            buffer_->capacity = capacity;
        }
        std::memcpy(buffer_->data + buffer_->size, bytes, count);
        buffer_->size = needed;
        return 0;
    }

private:
    VarnelithImageBuffer* buffer_;
};

// Encodes image in form into out: 0, or the errno of the failure, with the encoder's reason.
int Encode(const VarnelithImage& image, PictureForm form, int quality, ByteSink* out, char* reason,
           std::size_t reasonSize) {
    // A null sink returns ENOMEM with reason untouched, so callers must pass it in as an empty
    // string.
    const std::unique_ptr<PictureSink> sink =
        quorvantile::MakeFormSink(form, quality != 0 ? quality : kDefaultQuality, false, quorvantile::kDefaultMemoryLimit);
    if (sink == nullptr) return ENOMEM;
    // Each step runs only if the one before it returned 0, and the first failure is the one
    // returned.
    int failure = sink->Begin(image.width, image.height, out);
    if (failure == 0)
        failure = sink->Rows(image.pixels, static_cast<std::ptrdiff_t>(image.stride), image.height);
    if (failure == 0) failure = sink->Finish();
    if (failure != 0) {
        // Copied out now because the sink is destroyed on return. Without a reason of its own the
        // caller's text stays empty, which EncodeFailure takes as a sign to describe the errno
        // instead.
        if (const char* why = sink->Reason()) std::snprintf(reason, reasonSize, "%s", why);
        sink->Abandon();
    }
    return failure;
}

// Turns an errno into a status. An encoder's own reason is reported with code 0; with an empty
// reason, as when BeginOutput or FinishOutput fails, the system's description and the errno itself
// are reported. ENOMEM has its own status either way.
VarnelithImageStatus EncodeFailure(int failure, const char* reason, VarnelithImageError* error) {
    if (failure == ENOMEM) return Report(error, VARNELITH_IMAGE_ERR_NO_MEMORY, reason[0] != '\0' ? reason : nullptr);
    char text[kReason];
    if (reason[0] != '\0')
        std::snprintf(text, sizeof text, "%s", reason);
    else
        DescribeError(failure, text, sizeof text);
    return Report(error, VARNELITH_IMAGE_ERR_WRITE, text, reason[0] != '\0' ? 0 : failure);
}

}  // namespace
}  // namespace varnelith

using namespace varnelith;

extern "C" VarnelithImageStatus varnelith_image_read_any_memory(const void* data, std::size_t size,
                                                                VarnelithImage* image, VarnelithImageError* error) {
    // Both tests come before the record is cleared: clearing one that owns pixels would lose them.
    if (image == nullptr) return Report(error, VARNELITH_IMAGE_ERR_NULL);
    if (image->owns_pixels != 0) return Report(error, VARNELITH_IMAGE_ERR_OWNED);
    if (data != nullptr && size != 0) {
        *image = VarnelithImage{};
        // The source refers to this local, so it has to live until ReadOtherForm returns.
        const MemoryBytes bytes{static_cast<const std::uint8_t*>(data), size};
        bool handled = false;
        const VarnelithImageStatus status = ReadOtherForm(MemorySource(&bytes), image, error, &handled);
        if (handled) return status;
    }
    // Reached for null or empty data, which is left to this reader to judge, and for content that
    // none of the other forms claimed.
    return varnelith_image_read_memory(data, size, image, error);
}

extern "C" VarnelithImageStatus varnelith_image_read_any_file(const wchar_t* path, VarnelithImage* image,
                                                              VarnelithImageError* error) {
    if (image == nullptr) return Report(error, VARNELITH_IMAGE_ERR_NULL);
    if (image->owns_pixels != 0) return Report(error, VARNELITH_IMAGE_ERR_OWNED);
    if (path != nullptr) {
        std::FILE* stream = nullptr;
        std::uint64_t length = 0;
        InputError problem{};
        // A file that cannot be opened is left to the BMP reader, which says why.
        if (OpenInput(path, &stream, &length, &problem)) {
            *image = VarnelithImage{};
            // Besides the stream it keeps the error of a failed read, which is looked at after
            // decoding.
            InputReader reader{stream, 0};
            bool handled = false;
            VarnelithImageStatus status = ReadOtherForm(ByteSource{length, ReadInputAt, &reader}, image, error, &handled);
            // Closed before either way out; the BMP reader below is given the path, not this
            // stream.
            std::fclose(stream);
            // To a decoder a failed read looks like a damaged file. If the reader recorded an
            // error, the format status is replaced by the system's own reason; other statuses,
            // such as lack of memory, stand.
            if (handled && status == VARNELITH_IMAGE_ERR_FORMAT && reader.error != 0) {
                char text[sizeof VarnelithImageError{}.reason];
                DescribeError(reader.error, text, sizeof text);
                status = Report(error, VARNELITH_IMAGE_ERR_OPEN, text, reader.error);
            }
            if (handled) return status;
        }
    }
    return varnelith_image_read_file(path, image, error);
}

extern "C" VarnelithImageStatus varnelith_image_write_any_file(const VarnelithImage* image, const wchar_t* path,
                                                               int quality, VarnelithImageError* error) {
    if (const VarnelithImageStatus status = CheckImage(image, error); status != VARNELITH_IMAGE_OK) return status;
    if (path == nullptr) return Report(error, VARNELITH_IMAGE_ERR_NULL);
    const wchar_t* extension = quorvantile::ExtensionOf(path);
    PictureForm form = PictureForm::kBmp;
    const bool known = quorvantile::FormOfExtension(extension, &form);
    if (const VarnelithImageStatus status =
            ChooseForm(known, form, extension == nullptr ? "a name without an extension" : "the name's extension",
                       quality, error);
        status != VARNELITH_IMAGE_OK)
        return status;
    // BMP leaves before any output is begun here, as its writer takes the path itself.
    if (form == PictureForm::kBmp) return varnelith_image_write_file(image, path, error);
    // SIGPIPE and SIGXFSZ blocked once for every write of the encoder, not once a row.
    const QuietSignals quiet;
    OutputFile* output = nullptr;
    char reason[kReason] = {};
    // If this fails there is no output to abandon, and reason is still empty.
    int failure = BeginOutput(path, &output);
    if (failure == 0) {
        OutputBytes bytes(output);
        // Once begun, the output is ended exactly once: abandoned if encoding failed, else
        // finished. Finishing can fail too, and that errno is reported like the others.
        failure = Encode(*image, form, quality, &bytes, reason, sizeof reason);
        if (failure != 0)
            AbandonOutput(output);
        else
            failure = FinishOutput(output);
    }
    if (failure == 0) return Report(error, VARNELITH_IMAGE_OK);
    return EncodeFailure(failure, reason, error);
}

extern "C" VarnelithImageStatus varnelith_image_write_any_memory(const VarnelithImage* image, const char* form_name,
                                                                 int quality, VarnelithImageBuffer* buffer,
                                                                 VarnelithImageError* error) {
    if (const VarnelithImageStatus status = CheckImage(image, error); status != VARNELITH_IMAGE_OK) return status;
    if (form_name == nullptr || buffer == nullptr) return Report(error, VARNELITH_IMAGE_ERR_NULL);
    PictureForm form = PictureForm::kBmp;
    const bool known = quorvantile::FormOfExtension(form_name, &form);
    if (const VarnelithImageStatus status = ChooseForm(known, form, "the form asked for", quality, error);
        status != VARNELITH_IMAGE_OK)
        return status;
    if (form == PictureForm::kBmp) return varnelith_image_write_memory(image, buffer, error);
    // Must come before the first write, since BufferBytes may reallocate the array.
    if (const VarnelithImageStatus status = CheckOutputBuffer(*buffer, *image, error); status != VARNELITH_IMAGE_OK)
        return status;
    // Growing the buffer may move it: the pixels were found outside it, and the encoder reads
    // only them.
    const std::size_t before = buffer->size;
    BufferBytes bytes(buffer);
    char reason[kReason] = {};
    const int failure = Encode(*image, form, quality, &bytes, reason, sizeof reason);
    if (failure == 0) return Report(error, VARNELITH_IMAGE_OK);
    // Only the size goes back. Writes append, so the earlier contents are intact, but data and
    // capacity may have changed: a buffer of 100 bytes that fails after 4000 more again says 100,
    // in a larger block.
    buffer->size = before;
    return EncodeFailure(failure, reason, error);
}
