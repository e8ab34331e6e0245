// The most memory a decoder of the forms layer may take for one image unless the caller says
// otherwise (quorvantile's --memory-limit): a desktop stays usable, and an image that needs
// more is refused before the memory is taken.
#ifndef VARNELITH_FORMS_MEMORY_LIMIT_H
#define VARNELITH_FORMS_MEMORY_LIMIT_H

#include <cstdint>

namespace quorvantile {

constexpr std::uint64_t kDefaultMemoryLimit = std::uint64_t{1} << 30;

}  // namespace quorvantile

#endif
