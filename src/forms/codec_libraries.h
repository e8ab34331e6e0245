// libspng, libjpeg, libwebp and zlib, loaded when the tool first meets a PNG, JPEG or WebP file, not
// when it starts: loading them and zlib takes longer than the rest of the tool's start, which a
// BMP blend would pay for nothing. codec_libraries.cpp defines each library function that the readers
// and the writer call, forwarding to the library's own once it is loaded; the tool links
// neither library.
#ifndef QUORVANTILE_CODEC_LIBRARIES_H
#define QUORVANTILE_CODEC_LIBRARIES_H

#include <cstddef>

namespace quorvantile {

// One function to find in a library: its name, and where its address goes.
struct WantedFunction {
    const char* name;
    void** address;
};

// Opens the library soname and finds every wanted function in it; false, with why in reason
// ("libspng.so.0 could not be loaded (...)"), when the library is not there or lacks one.
bool LoadFunctions(const char* soname, const WantedFunction* wanted, std::size_t count, char* reason,
                   std::size_t reasonSize);

// libspng, libjpeg and libwebp, each loaded once for the whole process (from any thread); false, with
// why in reason, when it could not be. Call before any function of that library.
bool LoadSpng(char* reason, std::size_t reasonSize);
bool LoadJpeg(char* reason, std::size_t reasonSize);
bool LoadWebp(char* reason, std::size_t reasonSize);
// Every one of the four that can be loaded, loaded now on the calling thread, failures left for
// the call that needs the library to tell: for a caller about to start threads that may each
// need one. (glibc's dlopen of zlib on another thread than the one that loaded libspng, which
// depends on it, leaves a record of the loader's unfreed.)
void LoadCodecLibraries();
// zlib, for the PNG writer's own deflate (libspng reads PNG files with a zlib of its own loading).
bool LoadZlib(char* reason, std::size_t reasonSize);

}  // namespace quorvantile

#endif
