// The output file as a picture sink's byte sink: what an encoder emits is appended to it.
#ifndef VARNELITH_OUTPUT_BYTES_H
#define VARNELITH_OUTPUT_BYTES_H

#include <cstddef>

#include "blend/pipeline/picture_forms.h"
#include "platform/files.h"

namespace varnelith {

class OutputBytes final : public ByteSink {
public:
    explicit OutputBytes(OutputFile* output) : output_(output) {}
    int Write(const void* bytes, std::size_t count) override { return WriteOutput(output_, bytes, count); }

private:
    OutputFile* output_;
};

}  // namespace varnelith

#endif
