// The files the tool keeps of its inputs for --frames, --each and --fit: an input's bytes as a
// byte source, and unnamed files in memory that hold an input decoded.
#ifndef QUORVANTILE_INPUT_FILES_H
#define QUORVANTILE_INPUT_FILES_H

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <cstdio>

#include "bitmap/byte_source.h"
#include "blend/pipeline/blend_files.h"
#include "platform/files.h"
#include "platform/read_at.h"
#include "standard_streams.h"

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

// An unnamed file, read and written, gone when closed: in memory on Linux, elsewhere (and
// where the kernel refuses a memory file) a scratch file in the temporary folder; nullptr
// with errno set when the system gives neither.
inline std::FILE* MemoryFile(const char* name) {
#if defined(__linux__)
    const int fd = memfd_create(name, MFD_CLOEXEC);
    if (fd >= 0) {
        if (std::FILE* file = fdopen(fd, "w+b")) return file;
        close(fd);
    }
#else
    (void)name;
#endif
    return ScratchFile();
}

}  // namespace quorvantile

#endif
