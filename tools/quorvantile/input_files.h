// The files the tool keeps of its inputs for --frames, --each and --fit: an input's bytes as a
// byte source, and unnamed files in memory that hold an input decoded.
#ifndef QUORVANTILE_INPUT_FILES_H
#define QUORVANTILE_INPUT_FILES_H

#include <sys/mman.h>
#include <unistd.h>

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

// An unnamed file in memory, read and written, gone when closed; nullptr with errno set when
// the system gives none.
inline std::FILE* MemoryFile(const char* name) {
    const int fd = memfd_create(name, MFD_CLOEXEC);
    if (fd < 0) return nullptr;
    std::FILE* file = fdopen(fd, "w+b");
    if (file == nullptr) close(fd);
    return file;
}

}  // namespace quorvantile

#endif
