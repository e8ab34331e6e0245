// BlendFiles: from two inputs to the output file, every failure a value.
//
// Both inputs are opened and their headers read and checked first, in the order of the
// statuses; only then is the output begun. The output is made in bands of rows, in the order
// the base stores them: for each band the band reader (PictureRows) reads the base's rows and
// the resampled image's source rows under them, decoded to the 24-bit form; the pass's
// kernels blend them, and the band is written at once. Buffers are a few bands, whatever the
// images' sizes. With a sink (BlendOptions::sink: PNG in the tool) the output is encoded by
// it, its rows top first: the bands then go down the picture whatever the base's row order.
//
// With threads, where both inputs store their rows plainly and the output is a file of the
// call's own, each thread reads, blends and writes whole bands of its own at their offsets,
// so that reading and writing are shared out as well as the pass; otherwise one thread reads
// and writes, band after band, while the others blend.
#include "blend/pipeline/blend_files.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "bitmap/bitmap.h"
#include "blend/pass/blend_images.h"
#include "blend/pipeline/band_stream.h"
#include "blend/pipeline/blend_failures.h"
#include "blend/pipeline/opened_input.h"
#include "blend/pipeline/output_bytes.h"
#include "blend/pipeline/picture_forms.h"
#include "platform/files.h"
#include "platform/pixel_memory.h"
#include "platform/quiet_signals.h"
#include "varnelith.h"

namespace varnelith {
namespace {

// The output file's headers, from the base's, written first; the bytes of pixels after them.
std::uint64_t EncodeOutputHead(const BitmapImage& base, std::uint8_t (&head)[kHeadersBytes]) {
    BITMAPFILEHEADER fileHeader;
    BITMAPINFOHEADER infoHeader;
    MakeOutputHeaders(base, &fileHeader, &infoHeader);
    EncodeHeaders(fileHeader, infoHeader, head);
    return PixelArrayBytes(infoHeader);
}

// Writes the output's beginning (the BMP headers, or what the sink begins with), the pixels
// (all at once, or band by band, through writePixels) and its end into out, and finishes it;
// on a failure the output is abandoned, the target left as it was. The inputs are closed just
// before the output takes the target's place.
template <class WritePixels>
BlendResult WriteWholeOutput(OutputFile* out, PictureSink* sink, const BitmapImage& base, OpenedInput* first,
                             OpenedInput* second, WritePixels writePixels) {
    OutputBytes bytesOut{out};
    int error = 0;
    if (sink != nullptr) {
        error = sink->Begin(base.info.biWidth, static_cast<std::int32_t>(RowCount(base.info)), &bytesOut);
    } else {
        std::uint8_t head[kHeadersBytes];
        const std::uint64_t pixelBytes = EncodeOutputHead(base, head);
        error = ReserveOutput(out, kHeadersBytes + pixelBytes);
        if (error == 0) error = WriteOutput(out, head, sizeof head);
    }
    BlendResult result = Success();
    if (error != 0)
        result = WriteFailure(sink, error);
    if (error == 0 && !writePixels(&result)) error = -1;
    if (error == 0 && sink != nullptr && (error = sink->Finish()) != 0) result = WriteFailure(sink, error);
    if (error != 0) {
        if (sink != nullptr) sink->Abandon();
        AbandonOutput(out);
        return result;
    }
    first->Close();
    second->Close();
    error = FinishOutput(out);
    return error != 0 ? OutputFailure(BlendFailure::kCannotWrite, error) : result;
}

// Where the output can only be written in place (a folder that takes no temporary, a stream or
// a descriptor of the caller's) and is one of the inputs, streaming would overwrite what is
// still to be read: both images are read whole and closed first, and the output written from
// a whole array. A picture of another form that was decoded whole already (its rows cannot be
// read again) comes in decodedWhole.
BlendResult BlendWhole(OpenedInput* first, OpenedInput* second, const BlendOutput& output, float ratio,
                       PictureSink* sink, OwnedArray<std::uint8_t> (&decodedWhole)[2]) {
    struct Images {
        BitmapImage pair[2] = {};
        ~Images() {
            FreeBitmap(&pair[0]);
            FreeBitmap(&pair[1]);
        }
    } images;
    OpenedInput* inputs[2] = {first, second};
    BlendResult result = Success();
    for (int k = 0; k < 2 && result.status == BLEND_SUCCESS; ++k) {
        if (inputs[k]->picture != nullptr) {
            DecodeResult decoded = DecodeResult::kOk;
            if (decodedWhole[k] == nullptr &&
                !PictureRows::DecodeWholePicture(*inputs[k], &decodedWhole[k], &decoded)) {
                result = PixelFailure(*inputs[k], decoded);
                continue;
            }
            images.pair[k] = BitmapImage{inputs[k]->layout.file, inputs[k]->layout.info, decodedWhole[k].release()};
            continue;
        }
        const ReadResult read = ReadBitmap(inputs[k]->source, &images.pair[k], result.reason, sizeof result.reason);
        if (read != ReadResult::kOk) result = ReadFailure(*inputs[k]->role, read, result);
    }
    if (result.status == BLEND_SUCCESS) result = ChangedInputs(*first, *second);
    first->Close();
    second->Close();
    if (result.status != BLEND_SUCCESS) return result;
    const BitmapImage& base = FirstIsBase(images.pair[0].info, images.pair[1].info) ? images.pair[0] : images.pair[1];
    const auto bytes = static_cast<std::size_t>(PixelArrayBytes(base.info));
    const std::unique_ptr<std::uint8_t, void (*)(std::uint8_t*)> pixels(AllocatePixels(bytes), ReleasePixels);
    if (pixels == nullptr) return Failure(BLEND_ERR_MEMORY, BlendArgument::kNone, BlendFailure::kNoMemory);
    BlendImages(&images.pair[0], &images.pair[1], ratio, pixels.get());
    // SIGPIPE and SIGXFSZ blocked once for every write of the output, and consumed once.
    const QuietSignals quiet;
    OutputFile* out = nullptr;
    const int error = output.stream != nullptr ? BeginOutputStream(output.stream, nullptr, 0, &out)
                                               : BeginOutput(output.path, &out);
    if (error != 0) return OutputFailure(BlendFailure::kCannotWrite, error);
    return WriteWholeOutput(out, sink, base, first, second, [&](BlendResult* failure) {
        const std::int64_t stride = RowStride(base.info.biWidth), rows = RowCount(base.info);
        const std::uint8_t* all = pixels.get();
        const int written = sink == nullptr        ? WriteOutput(out, all, bytes)
                            : IsTopDown(base.info) ? sink->Rows(all, stride, rows)
                                                   : sink->Rows(all + (rows - 1) * stride, -stride, rows);
        if (written != 0)
            *failure = WriteFailure(sink, written);
        return written == 0;
    });
}

// Blends the two open inputs into output. The inputs are closed before the output is put
// in place.
BlendResult BlendOpened(OpenedInput* first, OpenedInput* second, const BlendOutput& output, float ratio,
                        const BlendOptions& options) {
    std::optional<BandStream> stream;
    BandStream& s = stream.emplace();
    int threads = PlanStream(&s, first, second, output, ratio, options, true);
    BlendResult prepared = PrepareStream(&s);
    if (prepared.status == BLEND_ERR_MEMORY && s.parallel) {
        // The slots of every thread did not fit: one slot, the bands in order.
        stream.emplace();
        threads = PlanStream(&s, first, second, output, ratio, options, false);
        prepared = PrepareStream(&s);
    }
    if (prepared.status != BLEND_SUCCESS) return prepared;

    // SIGPIPE and SIGXFSZ blocked once for the whole write phase, on this thread and the
    // workers it starts, instead of around each band; those that became pending consumed once.
    const QuietSignals quiet;
    OutputFile* out = nullptr;
    std::FILE* const inputs[2] = {first->stream, second->stream};
    const int error = output.stream != nullptr ? BeginOutputStream(output.stream, inputs, 2, &out)
                                               : BeginOutputBesideInputs(output.path, inputs, 2, &out);
    if (error == kErrorOutputIsOpenInput) {
        // The band buffers go before the whole images come; a picture decoded whole already
        // is kept.
        OwnedArray<std::uint8_t> decodedWhole[2];
        decodedWhole[s.baseInput == first ? 0 : 1] = s.slots[0].base.TakeWhole();
        decodedWhole[s.resampledInput == first ? 0 : 1] = s.slots[0].resampled.TakeWhole();
        PictureSink* const sink = s.sink;
        stream.reset();
        return BlendWhole(first, second, output, ratio, sink, decodedWhole);
    }
    if (error != 0) return OutputFailure(BlendFailure::kCannotWrite, error);
    const BitmapImage baseImage{s.baseInput->layout.file, s.baseInput->layout.info, nullptr};
    BandWorkers workers(threads);
    // An output that turned out not to take writes at offsets is written in order.
    const bool parallel = s.parallel && OutputTakesOffsets(out);
    return WriteWholeOutput(out, s.sink, baseImage, first, second, [&](BlendResult* failure) {
        // Every pixel is read: the output takes the target's place only if neither input
        // changed meanwhile.
        if (parallel ? !StreamBandsInParallel(&s, out, &workers, failure) : !StreamBands(&s, out, &workers, failure)) {
            // In parallel both inputs are BMP files whose pixels were checked when they opened.
            if (!parallel) *failure = FirstInputFirst(&s, *first, *failure);
            return false;
        }
        *failure = ChangedInputs(*first, *second);
        return failure->status == BLEND_SUCCESS;
    });
}

// Where imagefile2 is refused and imagefile1 is a picture of another form, whose pixel data
// is checked only as it is read: imagefile1 read through, drawing nothing, and its failure in
// place of imagefile2's where it is damaged too, so that the first input's failure comes first
// whatever the forms.
BlendResult FirstPictureFirst(OpenedInput* first, const BlendResult& secondFailure) {
    if (first->picture == nullptr || secondFailure.status == BLEND_ERR_MEMORY) return secondFailure;
    const OwnedArray<std::uint8_t> row = AllocateArray<std::uint8_t>(static_cast<std::size_t>(RowStride(first->layout.width)));
    if (row == nullptr) return secondFailure;  // nothing more can be told
    for (std::int64_t y = 0; y < RowCount(first->layout.info); ++y) {
        const ReadResult read = first->picture->NextRow(row.get());
        if (read == ReadResult::kUnsupported) return PixelFailure(*first, DecodeResult::kTruncated);
        if (read != ReadResult::kOk) break;
    }
    return secondFailure;
}

}  // namespace

BlendResult BlendFiles(const BlendInput& first, const BlendInput& second, const BlendOutput& output,
                       float ratio, const BlendOptions& options) {
    if (!RatioInRange(ratio)) return Failure(BLEND_ERR_RATIO, BlendArgument::kRatio, BlendFailure::kRatio);
    OpenedInput firstInput;
    BlendResult result = OpenAndCheck(first, kFirstInput, options.readers, &firstInput);
    if (result.status != BLEND_SUCCESS) return result;
    OpenedInput secondInput;
    result = OpenAndCheck(second, kSecondInput, options.readers, &secondInput);
    if (result.status != BLEND_SUCCESS) return FirstPictureFirst(&firstInput, result);
    if (output.path == nullptr && output.stream == nullptr) return OutputFailure(BlendFailure::kNoName, 0);
    return BlendOpened(&firstInput, &secondInput, output, ratio, options);
}

}  // namespace varnelith
