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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const varnelith::MemoryBytes memory{data, size};
    quorvantile::ToolReaders readers(std::uint64_t{64} << 20);
    std::unique_ptr<varnelith::PictureSource> picture;
    const char* form = nullptr;
    char reason[varnelith::kReasonBytes];
    if (readers.Open(varnelith::MemorySource(&memory), 0, &picture, &form, reason, sizeof reason) !=
        varnelith::PictureOpen::kOk)
        return 0;
    std::vector<std::uint8_t> row(static_cast<std::size_t>(picture->Width()) * 3);
    volatile std::uint8_t sink = 0;
    for (std::int32_t y = 0; y < picture->Height(); ++y) {
        if (picture->NextRow(row.data()) != varnelith::ReadResult::kOk) break;
        // Touch the row's ends, so that a short write shows under the sanitizers.
        sink = sink + row.front() + row.back();
    }
    return 0;
}
