// The band reader of a streamed blend: what band k of the output needs of each input, read
// and decoded into a slot, and the bands streamed in order, blended by the helper threads while
// this one reads and writes.
#include "blend/pipeline/band_stream.h"

#include <cstring>
#include <initializer_list>

#include "bitmap/bitmap.h"
#include "blend/pipeline/blend_failures.h"
#include "blend/pipeline/picture_forms.h"
#include "varnelith.h"

namespace varnelith {
namespace {

const std::uint8_t* BandBaseRow(const void* context, std::int64_t y) {
    return PictureRow(static_cast<const Band*>(context)->base, y);
}

const std::uint8_t* BandResampledRow(const void* context, std::int64_t row) {
    return PictureRow(static_cast<const Band*>(context)->resampled, row);
}

std::uint8_t* BandOutRow(const void* context, std::int64_t y) {
    const auto* band = static_cast<const Band*>(context);
    return band->out + (StoredRowOf(*band->base.info, y) - band->s0) * band->base.stride;
}

// The pass over one band, its columns shared out among threads in blocks.
struct BandPass {
    const BlendKernels* kernels;
    const PassShape* shape;
    const Band* band;
    std::int64_t blocksPerTask;
    const StripGeometry* plans;
};

void RunBandTask(const void* context, std::int64_t task) {
    const auto* pass = static_cast<const BandPass*>(context);
    const std::int64_t W = pass->shape->W;
    const std::int64_t j0 = task * pass->blocksPerTask * kPassColumnBlock;
    const std::int64_t end = j0 + pass->blocksPerTask * kPassColumnBlock;
    BlendRowsWith(*pass->kernels, *pass->shape, pass->band->rows, pass->band->y0, pass->band->y1, j0,
                  end < W ? end : W, pass->plans);
}

// The stored rows of the resampled image that the band's output rows y0 .. y1 - 1 read, into
// needed, ascending; their count.
std::int64_t ResampledRowsUnder(const BandStream& s, const Band& band, std::int64_t* needed) {
    std::int64_t count = 0;
    const BITMAPINFOHEADER& resampledInfo = s.resampledInput->layout.info;
    const bool reversed = IsTopDown(resampledInfo);
    for (std::int64_t y = band.y0; y < band.y1; ++y) {
        const AxisSample ay = ResampledRowsOf(s.shape, y);
        for (const std::int64_t row : {ay.i0, ay.i1}) {
            const std::int64_t stored = StoredRowOf(resampledInfo, row);
            if (count == 0 || (reversed ? stored < needed[count - 1] : stored > needed[count - 1]))
                needed[count++] = stored;
        }
    }
    if (reversed)
        for (std::int64_t a = 0, b = count - 1; a < b; ++a, --b) {
            const std::int64_t t = needed[a];
            needed[a] = needed[b];
            needed[b] = t;
        }
    return count;
}

}  // namespace

// Reads and decodes what band number k needs into band; false, with the result in failure,
// when an input cannot be read.
bool LoadBand(BandStream* s, BandSlot* slot, std::int64_t k, Band* band, BlendResult* failure) {
    const BITMAPINFOHEADER& baseInfo = s->baseInput->layout.info;
    const std::int64_t H = s->shape.H;
    const std::int64_t bands = (H + s->bandRows - 1) / s->bandRows;
    band->s0 = (s->bandsReversed ? bands - 1 - k : k) * s->bandRows;
    band->s1 = band->s0 + s->bandRows < H ? band->s0 + s->bandRows : H;
    band->y0 = IsTopDown(baseInfo) ? H - band->s1 : band->s0;
    band->y1 = IsTopDown(baseInfo) ? H - band->s0 : band->s1;
    std::int64_t* needed = slot->needed;
    std::int64_t count = 0;
    for (std::int64_t row = band->s0; row < band->s1; ++row) needed[count++] = row;
    DecodeResult decoded = slot->base.Load(needed, count);
    if (decoded != DecodeResult::kOk) {
        *failure = PixelFailure(*s->baseInput, decoded);
        return false;
    }
    decoded = slot->resampled.Load(needed, ResampledRowsUnder(*s, *band, needed));
    if (decoded != DecodeResult::kOk) {
        *failure = PixelFailure(*s->resampledInput, decoded);
        return false;
    }
    band->base = slot->base.View();
    band->resampled = slot->resampled.View();
    if (s->inPlace) {
        // The pass writes every colour byte over the base's; the row padding, which it never
        // reads, is made zero as the output's is.
        band->out = const_cast<std::uint8_t*>(band->base.buffer);
        const auto pixels = static_cast<std::size_t>(3 * std::int64_t{s->shape.W});
        const auto padding = static_cast<std::size_t>(band->base.stride) - pixels;
        if (padding != 0)
            for (std::int64_t row = 0; row < band->s1 - band->s0; ++row)
                std::memset(band->out + row * band->base.stride + pixels, 0, padding);
    } else {
        band->out = slot->out[k % 2];
    }
    band->rows = PassRows{BandBaseRow, BandResampledRow, BandOutRow, band};
    return true;
}

// Streams the bands from the two open inputs into output through the first slot; false, with
// the result in failure, when reading or writing fails. With helper threads and two output
// buffers, they blend band k while this thread writes band k - 1 and reads band k + 1;
// otherwise the threads blend each band together and this one then writes it.
bool StreamBands(BandStream* s, OutputFile* output, BandWorkers* workers, BlendResult* failure) {
    BandSlot* slot = &s->slots[0];
    const BlendKernels& kernels = FastestKernels();
    const std::int64_t bands = (s->shape.H + s->bandRows - 1) / s->bandRows;
    const std::int64_t blocks = (s->shape.W + kPassColumnBlock - 1) / kPassColumnBlock;
    // Over the base's rows, band k is blended in one of its two buffers while band k - 1 is
    // written from the other, which then takes band k + 1.
    const bool overlap = workers->Helpers() > 0 && (s->inPlace || slot->out[0] != slot->out[1]);
    // A few tasks per thread that blends, so that one slow thread does not hold the band up,
    // but no more than the band's work is worth: a band wakes as many helpers as it has tasks.
    const std::int64_t blending = overlap ? workers->Helpers() : workers->Threads();
    const std::int64_t wanted = blending <= 1 ? 1 : 4 * blending < s->mostBandTasks ? 4 * blending : s->mostBandTasks;
    const std::int64_t blocksPerTask = (blocks + (wanted < blocks ? wanted : blocks) - 1) /
                                       (wanted < blocks ? wanted : blocks);
    const std::int64_t tasks = (blocks + blocksPerTask - 1) / blocksPerTask;
    const std::int64_t stride = slot->base.Stride();
    const auto write = [&](const Band& band) {
        const std::int64_t count = band.s1 - band.s0;
        int error = 0;
        if (s->sink == nullptr)
            error = WriteOutput(output, band.out, static_cast<std::size_t>(count * stride));
        else if (IsTopDown(s->baseInput->layout.info))
            error = s->sink->Rows(band.out, stride, count);
        else
            error = s->sink->Rows(band.out + (count - 1) * stride, -stride, count);
        if (error != 0) *failure = WriteFailure(s->sink, error);
        return error == 0;
    };

    Band band[2];
    if (!LoadBand(s, slot, 0, &band[0], failure)) return false;
    for (std::int64_t k = 0; k < bands; ++k) {
        const Band& current = band[k % 2];
        const BandPass pass{&kernels, &s->shape, &current, blocksPerTask, s->plans};
        bool ok = true;
        if (overlap) {
            workers->Start(tasks, RunBandTask, &pass);
            if (k > 0) ok = write(band[(k - 1) % 2]);
            if (ok && k + 1 < bands) ok = LoadBand(s, slot, k + 1, &band[(k + 1) % 2], failure);
            workers->Wait();
            if (!ok) return false;
        } else {
            workers->Run(tasks, RunBandTask, &pass);
            if (!write(current)) return false;
            if (k + 1 < bands && !LoadBand(s, slot, k + 1, &band[(k + 1) % 2], failure)) return false;
        }
    }
    return !overlap || write(band[(bands - 1) % 2]);
}

// A failure of imagefile2's pixels, met as the bands came, is imagefile1's instead where the
// rest of imagefile1 is damaged too (it is read through to its end to tell): the first input's
// failure is reported first, as when both inputs' headers are wrong, whatever their forms.
BlendResult FirstInputFirst(BandStream* s, const OpenedInput& first, const BlendResult& failure) {
    if (failure.argument != BlendArgument::kImagefile2 || failure.status == BLEND_ERR_MEMORY) return failure;
    PictureRows& rows = s->baseInput == &first ? s->slots[0].base : s->slots[0].resampled;
    // Memory that runs out on the way tells nothing about imagefile1's data.
    const DecodeResult decoded = rows.ReadThrough();
    return decoded == DecodeResult::kOk || decoded == DecodeResult::kNoMemory ? failure : PixelFailure(first, decoded);
}

}  // namespace varnelith
