// The functions of libspng, libjpeg and libwebp that the readers and the writers call, each
// forwarding to the library's own, found with dlsym when LoadSpng, LoadJpeg or LoadWebp first
// runs. The sonames are the ones of the libraries the tool was built against
// (QUORVANTILE_SPNG_SONAME, QUORVANTILE_JPEG_SONAME, QUORVANTILE_WEBP_SONAME), so the loaded library has the ABI of the headers compiled here.
// The tool exports none of these definitions: a library's calls to its own functions stay
// inside it.
#include "codec_libraries.h"

#include <dlfcn.h>
#include <spng.h>
#include <webp/decode.h>
#include <webp/encode.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

namespace quorvantile {
namespace {

// The members take their types from spng.h through decltype, which needs only the declarations, so
// nothing here makes the linker look for the library. As a namespace-scope object the table starts
// all null and is filled by LoadSpng alone. A new function needs three matching additions: a
// member here, an entry in LoadSpng's list and a forwarding definition below.
struct SpngFunctions {
    decltype(&::spng_ctx_new) ctx_new;
    decltype(&::spng_ctx_free) ctx_free;
    decltype(&::spng_set_png_stream) set_png_stream;
    decltype(&::spng_set_chunk_limits) set_chunk_limits;
    decltype(&::spng_set_option) set_option;
    decltype(&::spng_set_crc_action) set_crc_action;
    decltype(&::spng_get_ihdr) get_ihdr;
    decltype(&::spng_set_ihdr) set_ihdr;
    decltype(&::spng_get_trns) get_trns;
    decltype(&::spng_decode_image) decode_image;
    decltype(&::spng_decode_row) decode_row;
    decltype(&::spng_decode_chunks) decode_chunks;
    decltype(&::spng_get_row_info) get_row_info;
    decltype(&::spng_encode_image) encode_image;
    decltype(&::spng_encode_row) encode_row;
    decltype(&::spng_strerror) strerror;
} g_spng;

// CreateDecompress and CreateCompress keep libjpeg's capitals because those are the real exported
// functions; jpeg_create_decompress and jpeg_create_compress are macros in jpeglib.h over them, so
// dlsym could not find those names.
struct JpegFunctions {
    decltype(&::jpeg_std_error) std_error;
    decltype(&::jpeg_CreateDecompress) CreateDecompress;
    decltype(&::jpeg_destroy_decompress) destroy_decompress;
    decltype(&::jpeg_read_header) read_header;
    decltype(&::jpeg_start_decompress) start_decompress;
    decltype(&::jpeg_read_scanlines) read_scanlines;
    decltype(&::jpeg_finish_decompress) finish_decompress;
    decltype(&::jpeg_resync_to_restart) resync_to_restart;
    decltype(&::jpeg_CreateCompress) CreateCompress;
    decltype(&::jpeg_destroy_compress) destroy_compress;
    decltype(&::jpeg_set_defaults) set_defaults;
    decltype(&::jpeg_set_quality) set_quality;
    decltype(&::jpeg_start_compress) start_compress;
    decltype(&::jpeg_write_scanlines) write_scanlines;
    decltype(&::jpeg_finish_compress) finish_compress;
} g_jpeg;

// The names ending in Internal are what libwebp's headers call from their inline WebPGetFeatures,
// WebPInitDecoderConfig, WebPConfigInit and WebPPictureInit. Those inline functions are compiled
// into the callers, so only the exported functions beneath them need a pointer.
struct WebpFunctions {
    decltype(&::WebPGetFeaturesInternal) GetFeaturesInternal;
    decltype(&::WebPInitDecoderConfigInternal) InitDecoderConfigInternal;
    decltype(&::WebPDecode) Decode;
    decltype(&::WebPFreeDecBuffer) FreeDecBuffer;
    decltype(&::WebPConfigInitInternal) ConfigInitInternal;
    decltype(&::WebPPictureInitInternal) PictureInitInternal;
    decltype(&::WebPPictureAlloc) PictureAlloc;
    decltype(&::WebPPictureFree) PictureFree;
    decltype(&::WebPPictureImportBGR) PictureImportBGR;
    decltype(&::WebPPictureImportBGRA) PictureImportBGRA;
    decltype(&::WebPEncode) Encode;
} g_webp;

// deflateInit2_ is the function behind zlib's deflateInit2 macro. Only compression and checksums
// are here; there is no inflate, so code that calls it would find no forwarding function.
struct ZlibFunctions {
    decltype(&::deflateInit2_) deflateInit2_;
    decltype(&::deflate) deflate;
    decltype(&::deflateEnd) deflateEnd;
    decltype(&::deflateBound) deflateBound;
    decltype(&::adler32) adler32;
    decltype(&::adler32_combine) adler32_combine;
    decltype(&::crc32) crc32;
} g_zlib;

// POSIX's way from dlsym's object pointer to a function pointer.
template <class Function>
void** AddressOf(Function* function) {
    // Function is deduced as a pointer-to-function type, so the result is the address of the
    // table's slot, not of the library function. LoadFunctions can then store dlsym's result
    // straight into g_spng and the other tables, whatever each slot's signature.
    return reinterpret_cast<void**>(function);
}

// Whether a library loaded, and if not, why.
struct Loaded {
    // The reason is an array inside the object, not a pointer, because the object is kept in a
    // static and read by later calls, long after dlerror's own text may have been replaced.
    bool ok;
    char reason[512];
};

// Loads soname with every wanted function, as LoadFunctions does, keeping the reason, which
// names the Debian package that holds the library (QUORVANTILE_SPNG_PACKAGE and the others,
// found when the tool was built; empty where it is not known).
template <std::size_t kCount>
Loaded LoadLibrary(const char* soname, const char* package, const WantedFunction (&wanted)[kCount]) {
    Loaded result{};
    result.ok = LoadFunctions(soname, wanted, kCount, result.reason, sizeof result.reason);
    // LoadFunctions has written a terminated reason whenever it returns false, so its length can
    // be taken here. An empty package name leaves the reason as it is.
    if (!result.ok && *package != '\0') {
        const std::size_t used = std::strlen(result.reason);
        // The hint is written over the reason's terminator, within the space that is left: after
        // 40 characters of reason, 472 of the 512 bytes remain. A reason that fills the array has
        // 511 characters, which leaves one byte, and snprintf then writes only the terminator
        // again.
        std::snprintf(result.reason + used, sizeof result.reason - used, ": install Debian's package %s", package);
    }
    return result;
}

// Whether loaded is a success, with its reason in reason if not.
bool Tell(const Loaded& loaded, char* reason, std::size_t reasonSize) {
    // On success the caller's buffer is left untouched, so it must not be read unless the result
    // is false. A reason longer than the caller's buffer is cut to fit and still terminated.
    if (!loaded.ok) std::snprintf(reason, reasonSize, "%s", loaded.reason);
    return loaded.ok;
}

}  // namespace

// All or nothing: on true every wanted address is filled, and on false none that this call wrote
// is left set. RTLD_NOW makes dlopen itself fail when the library has undefined functions that
// cannot be resolved, instead of the process ending at a later call.
bool LoadFunctions(const char* soname, const WantedFunction* wanted, std::size_t count, char* reason,
                   std::size_t reasonSize) {
    // Kept open for the rest of the process, like a library the tool had been linked with.
    void* const library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    // dlerror describes the latest failure and clears it when read, so it is called once, before
    // any other dl function.
    if (library == nullptr) {
        std::snprintf(reason, reasonSize, "%s could not be loaded (%s)", soname, dlerror());
        return false;
    }
    // The search goes through this library's handle, which covers the library and its dependencies
    // but not the tool. A search of the whole process could find the forwarding functions below,
    // which have the same names, and each would then call itself without end.
    for (std::size_t k = 0; k < count; ++k) {
        *wanted[k].address = dlsym(library, wanted[k].name);
        if (*wanted[k].address == nullptr) {
            std::snprintf(reason, reasonSize, "%s could not be loaded (it has no %s)", soname, wanted[k].name);
            // With the fourth name missing, k is 3: slots 0 to 2 are cleared here and slot 3
            // already holds dlsym's null. This comes before dlclose, after which the addresses
            // could point into unmapped memory.
            for (std::size_t found = 0; found < k; ++found) *wanted[found].address = nullptr;
            dlclose(library);
            return false;
        }
    }
    return true;
}

// The lambda runs once, as the initializer of a function-local static: C++ makes threads that
// arrive meanwhile wait for it, so none sees a half-filled table. Its outcome is kept either way.
// After a failure, later calls repeat the same reason and do not try again, even if the library
// has been installed since.
bool LoadSpng(char* reason, std::size_t reasonSize) {
    static const Loaded loaded = [] {
        // The names are plain strings that the compiler cannot check against the slots beside
        // them, so each pair must be kept matched by hand. The number of entries is deduced from
        // the array. Their order matters only for the message, which names the first one missing.
        const WantedFunction wanted[] = {
            {"spng_ctx_new", AddressOf(&g_spng.ctx_new)},
            {"spng_ctx_free", AddressOf(&g_spng.ctx_free)},
            {"spng_set_png_stream", AddressOf(&g_spng.set_png_stream)},
            {"spng_set_chunk_limits", AddressOf(&g_spng.set_chunk_limits)},
            {"spng_set_option", AddressOf(&g_spng.set_option)},
            {"spng_set_crc_action", AddressOf(&g_spng.set_crc_action)},
            {"spng_get_ihdr", AddressOf(&g_spng.get_ihdr)},
            {"spng_set_ihdr", AddressOf(&g_spng.set_ihdr)},
            {"spng_get_trns", AddressOf(&g_spng.get_trns)},
            {"spng_decode_image", AddressOf(&g_spng.decode_image)},
            {"spng_decode_row", AddressOf(&g_spng.decode_row)},
            {"spng_decode_chunks", AddressOf(&g_spng.decode_chunks)},
            {"spng_get_row_info", AddressOf(&g_spng.get_row_info)},
            {"spng_encode_image", AddressOf(&g_spng.encode_image)},
            {"spng_encode_row", AddressOf(&g_spng.encode_row)},
            {"spng_strerror", AddressOf(&g_spng.strerror)},
        };
        // The list may be a local array because LoadFunctions uses it only during the call; the
        // slots it points to belong to g_spng, which outlives it.
        return LoadLibrary(QUORVANTILE_SPNG_SONAME, QUORVANTILE_SPNG_PACKAGE, wanted);
    }();
    return Tell(loaded, reason, reasonSize);
}

// This must succeed before jpeg_std_error too, which callers of libjpeg normally run first, before
// they create a compressor or decompressor. Its static is its own, so a missing libjpeg does not
// affect the other libraries.
bool LoadJpeg(char* reason, std::size_t reasonSize) {
    static const Loaded loaded = [] {
        const WantedFunction wanted[] = {
            {"jpeg_std_error", AddressOf(&g_jpeg.std_error)},
            {"jpeg_CreateDecompress", AddressOf(&g_jpeg.CreateDecompress)},
            {"jpeg_destroy_decompress", AddressOf(&g_jpeg.destroy_decompress)},
            {"jpeg_read_header", AddressOf(&g_jpeg.read_header)},
            {"jpeg_start_decompress", AddressOf(&g_jpeg.start_decompress)},
            {"jpeg_read_scanlines", AddressOf(&g_jpeg.read_scanlines)},
            {"jpeg_finish_decompress", AddressOf(&g_jpeg.finish_decompress)},
            {"jpeg_resync_to_restart", AddressOf(&g_jpeg.resync_to_restart)},
            {"jpeg_CreateCompress", AddressOf(&g_jpeg.CreateCompress)},
            {"jpeg_destroy_compress", AddressOf(&g_jpeg.destroy_compress)},
            {"jpeg_set_defaults", AddressOf(&g_jpeg.set_defaults)},
            {"jpeg_set_quality", AddressOf(&g_jpeg.set_quality)},
            {"jpeg_start_compress", AddressOf(&g_jpeg.start_compress)},
            {"jpeg_write_scanlines", AddressOf(&g_jpeg.write_scanlines)},
            {"jpeg_finish_compress", AddressOf(&g_jpeg.finish_compress)},
        };
        return LoadLibrary(QUORVANTILE_JPEG_SONAME, QUORVANTILE_JPEG_PACKAGE, wanted);
    }();
    return Tell(loaded, reason, reasonSize);
}

// Decoding and encoding functions are wanted from the same library, so one that lacks any of them
// is refused for both reading and writing.
bool LoadWebp(char* reason, std::size_t reasonSize) {
    static const Loaded loaded = [] {
        const WantedFunction wanted[] = {
            {"WebPGetFeaturesInternal", AddressOf(&g_webp.GetFeaturesInternal)},
            {"WebPInitDecoderConfigInternal", AddressOf(&g_webp.InitDecoderConfigInternal)},
            {"WebPDecode", AddressOf(&g_webp.Decode)},
            {"WebPFreeDecBuffer", AddressOf(&g_webp.FreeDecBuffer)},
            {"WebPConfigInitInternal", AddressOf(&g_webp.ConfigInitInternal)},
            {"WebPPictureInitInternal", AddressOf(&g_webp.PictureInitInternal)},
            {"WebPPictureAlloc", AddressOf(&g_webp.PictureAlloc)},
            {"WebPPictureFree", AddressOf(&g_webp.PictureFree)},
            {"WebPPictureImportBGR", AddressOf(&g_webp.PictureImportBGR)},
            {"WebPPictureImportBGRA", AddressOf(&g_webp.PictureImportBGRA)},
            {"WebPEncode", AddressOf(&g_webp.Encode)},
        };
        return LoadLibrary(QUORVANTILE_WEBP_SONAME, QUORVANTILE_WEBP_PACKAGE, wanted);
    }();
    return Tell(loaded, reason, reasonSize);
}

// The PNG writer needs this besides LoadSpng: a zlib that libspng brought in as its dependency
// fills none of the slots in g_zlib.
bool LoadZlib(char* reason, std::size_t reasonSize) {
    static const Loaded loaded = [] {
        const WantedFunction wanted[] = {
            {"deflateInit2_", AddressOf(&g_zlib.deflateInit2_)},
            {"deflate", AddressOf(&g_zlib.deflate)},
            {"deflateEnd", AddressOf(&g_zlib.deflateEnd)},
            {"deflateBound", AddressOf(&g_zlib.deflateBound)},
            {"adler32", AddressOf(&g_zlib.adler32)},
            {"adler32_combine", AddressOf(&g_zlib.adler32_combine)},
            {"crc32", AddressOf(&g_zlib.crc32)},
        };
        return LoadLibrary(QUORVANTILE_ZLIB_SONAME, QUORVANTILE_ZLIB_PACKAGE, wanted);
    }();
    return Tell(loaded, reason, reasonSize);
}

// One buffer serves all four calls, each overwriting the last one's reason. Nothing is lost by
// that, since each loader's static keeps its own outcome and tells it again when called. A failure
// does not stop the loaders after it.
void LoadCodecLibraries() {
    char ignored[512];
    LoadSpng(ignored, sizeof ignored);
    LoadJpeg(ignored, sizeof ignored);
    LoadWebp(ignored, sizeof ignored);
    LoadZlib(ignored, sizeof ignored);
}

}  // namespace quorvantile

using quorvantile::g_jpeg;
using quorvantile::g_zlib;
using quorvantile::g_webp;
using quorvantile::g_spng;

// The forwarding functions, as the headers declare them.
spng_ctx* spng_ctx_new(int flags) { return g_spng.ctx_new(flags); }
// The slot is null until LoadSpng has succeeded, so clean-up code must not come here after a
// failed load, not even with a null ctx: the call itself goes through the null pointer. The same
// holds for each forwarding function and its own loader.
void spng_ctx_free(spng_ctx* ctx) { g_spng.ctx_free(ctx); }
// The library keeps rw_func and user and calls back into the tool as it reads or writes, so both
// must stay valid for as long as ctx is used.
int spng_set_png_stream(spng_ctx* ctx, spng_rw_fn* rw_func, void* user) {
    return g_spng.set_png_stream(ctx, rw_func, user);
}
int spng_set_chunk_limits(spng_ctx* ctx, size_t chunk_size, size_t cache_size) {
    return g_spng.set_chunk_limits(ctx, chunk_size, cache_size);
}
int spng_set_option(spng_ctx* ctx, enum spng_option option, int value) { return g_spng.set_option(ctx, option, value); }
int spng_set_crc_action(spng_ctx* ctx, int critical, int ancillary) {
    return g_spng.set_crc_action(ctx, critical, ancillary);
}
int spng_get_ihdr(spng_ctx* ctx, struct spng_ihdr* ihdr) { return g_spng.get_ihdr(ctx, ihdr); }
int spng_set_ihdr(spng_ctx* ctx, struct spng_ihdr* ihdr) { return g_spng.set_ihdr(ctx, ihdr); }
int spng_get_trns(spng_ctx* ctx, struct spng_trns* trns) { return g_spng.get_trns(ctx, trns); }
int spng_decode_image(spng_ctx* ctx, void* out, size_t len, int fmt, int flags) {
    return g_spng.decode_image(ctx, out, len, fmt, flags);
}
int spng_decode_row(spng_ctx* ctx, void* out, size_t len) { return g_spng.decode_row(ctx, out, len); }
int spng_decode_chunks(spng_ctx* ctx) { return g_spng.decode_chunks(ctx); }
int spng_get_row_info(spng_ctx* ctx, struct spng_row_info* row_info) { return g_spng.get_row_info(ctx, row_info); }
int spng_encode_image(spng_ctx* ctx, const void* img, size_t len, int fmt, int flags) {
    return g_spng.encode_image(ctx, img, len, fmt, flags);
}
int spng_encode_row(spng_ctx* ctx, const void* row, size_t len) { return g_spng.encode_row(ctx, row, len); }
// The text lies in the library, so this can explain the codes that libspng's functions return but
// not a failure to load it; that is told by LoadSpng's reason.
const char* spng_strerror(int err) { return g_spng.strerror(err); }

// This fills err with pointers to functions inside the library, which stay valid because a library
// that loaded is not closed. The default error_exit among them ends the process, so a caller that
// wants to survive a bad file must replace it.
struct jpeg_error_mgr* jpeg_std_error(struct jpeg_error_mgr* err) { return g_jpeg.std_error(err); }
// The jpeg_create_decompress macro supplies version and structsize from the header compiled here,
// and the library compares them with its own. It reports a mismatch through the error manager, so
// cinfo->err must be set first.
void jpeg_CreateDecompress(j_decompress_ptr cinfo, int version, size_t structsize) {
    g_jpeg.CreateDecompress(cinfo, version, structsize);
}
void jpeg_destroy_decompress(j_decompress_ptr cinfo) { g_jpeg.destroy_decompress(cinfo); }
// libjpeg reports fatal errors by calling error_exit, which may leave by longjmp, straight over
// this frame. The libjpeg forwarding functions hold no object with a destructor, so such a jump
// skips no clean-up; keep them that way.
int jpeg_read_header(j_decompress_ptr cinfo, boolean require_image) { return g_jpeg.read_header(cinfo, require_image); }
boolean jpeg_start_decompress(j_decompress_ptr cinfo) { return g_jpeg.start_decompress(cinfo); }
JDIMENSION jpeg_read_scanlines(j_decompress_ptr cinfo, JSAMPARRAY scanlines, JDIMENSION max_lines) {
    return g_jpeg.read_scanlines(cinfo, scanlines, max_lines);
}
boolean jpeg_finish_decompress(j_decompress_ptr cinfo) { return g_jpeg.finish_decompress(cinfo); }
// This one is customarily stored in a source manager as its resync_to_restart method, not called
// directly. The address stored is that of this function, which reaches the library when called.
boolean jpeg_resync_to_restart(j_decompress_ptr cinfo, int desired) {
    return g_jpeg.resync_to_restart(cinfo, desired);
}
void jpeg_CreateCompress(j_compress_ptr cinfo, int version, size_t structsize) {
    g_jpeg.CreateCompress(cinfo, version, structsize);
}
void jpeg_destroy_compress(j_compress_ptr cinfo) { g_jpeg.destroy_compress(cinfo); }
void jpeg_set_defaults(j_compress_ptr cinfo) { g_jpeg.set_defaults(cinfo); }
void jpeg_set_quality(j_compress_ptr cinfo, int quality, boolean force_baseline) {
    g_jpeg.set_quality(cinfo, quality, force_baseline);
}
void jpeg_start_compress(j_compress_ptr cinfo, boolean write_all_tables) {
    g_jpeg.start_compress(cinfo, write_all_tables);
}
// The result is the number of rows taken, which may be fewer than num_lines, so callers must go by
// it.
JDIMENSION jpeg_write_scanlines(j_compress_ptr cinfo, JSAMPARRAY scanlines, JDIMENSION num_lines) {
    return g_jpeg.write_scanlines(cinfo, scanlines, num_lines);
}
void jpeg_finish_compress(j_compress_ptr cinfo) { g_jpeg.finish_compress(cinfo); }

// The version comes from the inline WebPGetFeatures in the header compiled here, so the library
// can refuse a caller built for an incompatible ABI.
VP8StatusCode WebPGetFeaturesInternal(const uint8_t* data, size_t size, WebPBitstreamFeatures* features, int version) {
    return g_webp.GetFeaturesInternal(data, size, features, version);
}
int WebPInitDecoderConfigInternal(WebPDecoderConfig* config, int version) {
    return g_webp.InitDecoderConfigInternal(config, version);
}
VP8StatusCode WebPDecode(const uint8_t* data, size_t size, WebPDecoderConfig* config) {
    return g_webp.Decode(data, size, config);
}
void WebPFreeDecBuffer(WebPDecBuffer* buffer) { g_webp.FreeDecBuffer(buffer); }
// Both WebPConfigInit and WebPConfigPreset are inline functions over this one, so the single slot
// serves the two.
int WebPConfigInitInternal(WebPConfig* config, WebPPreset preset, float quality, int version) {
    return g_webp.ConfigInitInternal(config, preset, quality, version);
}
int WebPPictureInitInternal(WebPPicture* picture, int version) { return g_webp.PictureInitInternal(picture, version); }
int WebPPictureAlloc(WebPPicture* picture) { return g_webp.PictureAlloc(picture); }
// This frees what the picture owns and not the WebPPicture itself, which stays the caller's.
void WebPPictureFree(WebPPicture* picture) { g_webp.PictureFree(picture); }
int WebPPictureImportBGR(WebPPicture* picture, const uint8_t* bgr, int stride) {
    return g_webp.PictureImportBGR(picture, bgr, stride);
}
int WebPPictureImportBGRA(WebPPicture* picture, const uint8_t* bgra, int stride) {
    return g_webp.PictureImportBGRA(picture, bgra, stride);
}
// The encoder hands its output to the picture's writer callback while this call runs, so control
// comes back into the tool before it returns.
int WebPEncode(const WebPConfig* config, WebPPicture* picture) { return g_webp.Encode(config, picture); }

// version and stream_size come from the deflateInit2 macro: the zlib.h version and the size of
// z_stream compiled here. zlib answers Z_VERSION_ERROR when they do not fit it.
int deflateInit2_(z_streamp strm, int level, int method, int windowBits, int memLevel, int strategy, const char* version,
                  int stream_size) {
    return g_zlib.deflateInit2_(strm, level, method, windowBits, memLevel, strategy, version, stream_size);
}
int deflate(z_streamp strm, int flush) { return g_zlib.deflate(strm, flush); }
int deflateEnd(z_streamp strm) { return g_zlib.deflateEnd(strm); }
uLong deflateBound(z_streamp strm, uLong sourceLen) { return g_zlib.deflateBound(strm, sourceLen); }
uLong adler32(uLong adler, const Bytef* buf, uInt len) { return g_zlib.adler32(adler, buf, len); }
// len2 is the length of the data behind adler2, the second block. With it the checksums of two
// adjoining blocks give that of the whole without reading the bytes again.
uLong adler32_combine(uLong adler1, uLong adler2, z_off_t len2) { return g_zlib.adler32_combine(adler1, adler2, len2); }
uLong crc32(uLong crc, const Bytef* buf, uInt len) { return g_zlib.crc32(crc, buf, len); }
