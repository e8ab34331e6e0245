// libFuzzer target: the tool's PNG, JPEG and WebP readers on any bytes, as the band pipeline drives
// them (opened by their first bytes, then every row top first, the last with the checks of what
// follows the pixels). Whatever they are fed, they must end in a status without reading or
// writing outside a buffer, and release what they allocated; the fuzzing build's pixel limit
// and a memory limit of 64 MiB keep each picture small, and refusals for the limit are fuzzed
// too.
#include <cstdint>
#include <memory>
#include <vector>

#include "forms/forms.h"

// One read of every row, with the alpha handed over or not (as the blends that keep it and the
// streaming blends read pictures).
void ReadThrough(const varnelith::MemoryBytes& memory, bool withAlpha) {
    quorvantile::ToolReaders readers(std::uint64_t{64} << 20);
    readers.HandOverAlpha(withAlpha);
    std::unique_ptr<varnelith::PictureSource> picture;
    const char* form = nullptr;
    char reason[varnelith::kReasonBytes];
    if (readers.Open(varnelith::MemorySource(&memory), 0, &picture, &form, reason, sizeof reason) !=
        varnelith::PictureOpen::kOk)
        return;
    std::vector<std::uint8_t> row(static_cast<std::size_t>(picture->Width()) * 3);
    volatile std::uint8_t sink = 0;
    for (std::int32_t y = 0; y < picture->Height(); ++y) {
        if (picture->NextRow(row.data()) != varnelith::ReadResult::kOk) break;
        // Touch the row's ends, so that a short write shows under the sanitizers; the alpha's
        // too.
        sink = sink + row.front() + row.back();
        if (const std::uint8_t* alpha = picture->RowAlpha())
            sink = sink + alpha[0] + alpha[static_cast<std::size_t>(picture->Width()) - 1];
    }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const varnelith::MemoryBytes memory{data, size};
    ReadThrough(memory, false);
    ReadThrough(memory, true);
    return 0;
}
