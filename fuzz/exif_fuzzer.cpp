// libFuzzer target: the Exif orientation reader on any bytes, as a TIFF block and as the three
// files that hold one (the input after a PNG signature, a JPEG SOI and a RIFF WebP head), and
// the upright picture over a picture of its own, for every orientation the bytes give. Whatever
// it is fed, it must give 1 to 8 without reading outside the input; a block it refuses must say
// why.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "forms/exif_orientation.h"

namespace {

// A small picture of known rows, for the turns.
class Plain final : public varnelith::PictureSource {
public:
    Plain(std::int32_t width, std::int32_t height) : width_(width), height_(height) {}
    std::int32_t Width() const override { return width_; }
    std::int32_t Height() const override { return height_; }
    varnelith::ReadResult NextRow(std::uint8_t* row) override {
        if (next_ >= height_) return varnelith::ReadResult::kUnsupported;
        std::memset(row, next_++, static_cast<std::size_t>(width_) * 3);
        return varnelith::ReadResult::kOk;
    }
    const char* Reason() const override { return "no more rows"; }

private:
    std::int32_t width_, height_, next_ = 0;
};

void Check(const quorvantile::ExifOrientation& found) {
    if (found.orientation < 1 || found.orientation > 8) std::abort();
    if (found.damage != nullptr && found.orientation != 1) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const varnelith::MemoryBytes memory{data, size};
    const varnelith::ByteSource source = varnelith::MemorySource(&memory);
    const quorvantile::ExifOrientation tiff = quorvantile::TiffOrientation(source, 0, size);
    Check(tiff);
    static constexpr std::uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    static constexpr std::uint8_t kJpeg[2] = {0xFF, 0xD8};
    static constexpr std::uint8_t kWebp[12] = {'R', 'I', 'F', 'F', 0xFF, 0xFF, 0xFF, 0xFF, 'W', 'E', 'B', 'P'};
    const struct {
        const std::uint8_t* head;
        std::size_t count;
        quorvantile::ExifContainer container;
    } files[] = {{kPng, sizeof kPng, quorvantile::ExifContainer::kPng},
                 {kJpeg, sizeof kJpeg, quorvantile::ExifContainer::kJpeg},
                 {kWebp, sizeof kWebp, quorvantile::ExifContainer::kWebp}};
    for (const auto& file : files) {
        std::vector<std::uint8_t> bytes(file.head, file.head + file.count);
        bytes.insert(bytes.end(), data, data + size);
        const varnelith::MemoryBytes whole{bytes.data(), bytes.size()};
        Check(quorvantile::FileOrientation(varnelith::MemorySource(&whole), file.container));
    }
    // The turn the block gives, over a 5 x 3 picture, every row read.
    std::unique_ptr<varnelith::PictureSource> picture = std::make_unique<Plain>(5, 3);
    char reason[256];
    if (quorvantile::OrientPicture(tiff.orientation, std::uint64_t{1} << 20, &picture, reason, sizeof reason) !=
        varnelith::PictureOpen::kOk)
        std::abort();
    std::vector<std::uint8_t> row(static_cast<std::size_t>(picture->Width()) * 3);
    for (std::int32_t y = 0; y < picture->Height(); ++y)
        if (picture->NextRow(row.data()) != varnelith::ReadResult::kOk) std::abort();
    return 0;
}
