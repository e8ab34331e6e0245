// An input's bytes as a byte source, for the tool's own reads of an input (its size, and the
// held copies of --frames, --each and --fit).
#ifndef QUORVANTILE_INPUT_FILES_H
#define QUORVANTILE_INPUT_FILES_H

#include <cstdint>
#include <cstdio>

#include "bitmap/byte_source.h"
#include "blend/pipeline/blend_files.h"
#include "platform/files.h"
#include "platform/read_at.h"

namespace quorvantile {

// An input opened by its name (closed again with this), or the stream it was given (left open),
// read at any offset.
class InputBytes {
public:
    explicit InputBytes(const varnelith::BlendInput& input) : given_(input.stream), stream_(input.stream) {
        varnelith::InputError error{};
        opened_ = stream_ != nullptr ? varnelith::InputLength(stream_, &length_, &error)
                                     : varnelith::OpenInput(input.path, &stream_, &length_, &error);
        reader_ = {stream_, 0};
    }
    ~InputBytes() {
        if (stream_ != nullptr && stream_ != given_) std::fclose(stream_);
    }
    InputBytes(const InputBytes&) = delete;
    InputBytes& operator=(const InputBytes&) = delete;

    bool Opened() const { return opened_; }
    varnelith::ByteSource Source() const { return {length_, varnelith::ReadInputAt, &reader_}; }

private:
    std::FILE* given_;
    std::FILE* stream_;
    std::uint64_t length_ = 0;
    bool opened_ = false;
    varnelith::InputReader reader_{};
};

}  // namespace quorvantile

#endif
