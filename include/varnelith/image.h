/* Varnelith images in memory: read a BMP file (or, with the _any_ functions, a PNG, JPEG or WebP
 * file) from a path or a buffer, blend two images, write a BMP file (or, by the name's
 * extension, any of those forms) to a path or a growing buffer.
 *
 *   VarnelithImage a = {0}, b = {0}, out = {0};
 *   varnelith_image_read_file(L"a.bmp", &a, NULL);
 *   varnelith_image_read_memory(bytes, size, &b, NULL);
 *   varnelith_image_blend(&a, &b, 0.25f, &out, NULL);
 *   varnelith_image_write_file(&out, L"out.bmp", NULL);
 *   varnelith_image_free(&a); varnelith_image_free(&b); varnelith_image_free(&out);
 *
 * An image is width x height pixels of three bytes, blue, green, red, rows top first, each row
 * stride bytes from the next; its memory holds stride x height bytes. The blend of two images
 * gives exactly the pixels BMPBlend writes for the same two pictures stored as top-down BMP
 * files: every colour byte ratio x first + (1 - ratio) x second in binary32, the wider image
 * the base (the second on equal widths), the other resampled bilinearly onto its grid.
 *
 * Every function returns VARNELITH_IMAGE_OK or the status of its failure, and fills *error
 * with the details when error is not NULL. Nothing is printed, nothing is kept between calls:
 * every function may be called from many threads at once, on different records.
 */
#ifndef VARNELITH_IMAGE_H
#define VARNELITH_IMAGE_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#if defined(_WIN32) && !defined(VARNELITH_IMAGE_STATIC)
#  if defined(VARNELITH_IMAGE_BUILDING)
#    define VARNELITH_IMAGE_API __declspec(dllexport)
#  else
#    define VARNELITH_IMAGE_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define VARNELITH_IMAGE_API __attribute__((visibility("default")))
#else
#  define VARNELITH_IMAGE_API
#endif

/* The version of this header (VARNELITH_IMAGE_VERSION_MAJOR, _MINOR, _PATCH, _TWEAK, _TEXT and
 * VARNELITH_IMAGE_VERSION), which the build writes from its project version;
 * varnelith_image_version() gives the library's, which may be newer than the header a program
 * was built with (never older in its major number). */
#include <varnelith/image_version.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum VarnelithImageStatus {
    VARNELITH_IMAGE_OK = 0,
    VARNELITH_IMAGE_ERR_NULL = 1,         /* a pointer the function needs is NULL */
    VARNELITH_IMAGE_ERR_SIZE = 2,         /* a width, height or byte count of zero or less */
    VARNELITH_IMAGE_ERR_STRIDE = 3,       /* a stride smaller than 3 x width */
    VARNELITH_IMAGE_ERR_TOO_LARGE = 4,    /* sizes that overflow, or more than a BMP file holds */
    VARNELITH_IMAGE_ERR_RATIO = 5,        /* a ratio outside 0 to 1, or NaN */
    VARNELITH_IMAGE_ERR_OPEN = 6,         /* the file cannot be opened or read: system_error */
    VARNELITH_IMAGE_ERR_NOT_A_FILE = 7,   /* the path names a folder, a device or a pipe */
    VARNELITH_IMAGE_ERR_FORMAT = 8,       /* not a BMP file this library reads: reason */
    VARNELITH_IMAGE_ERR_WRITE = 9,        /* the file cannot be written: system_error; a file
                                             that was there is untouched */
    VARNELITH_IMAGE_ERR_BUFFER_TOO_SMALL = 10, /* the caller's memory is smaller than the rows
                                                  it must hold */
    VARNELITH_IMAGE_ERR_NO_MEMORY = 11,   /* not enough memory */
    VARNELITH_IMAGE_ERR_OVERLAP = 12,     /* the output is one of the inputs, or its memory
                                             overlaps theirs: nothing is changed */
    VARNELITH_IMAGE_ERR_OWNED = 13,       /* the output record still owns pixels: release them
                                             with varnelith_image_free first; the record is
                                             left as it is, so nothing leaks */
    VARNELITH_IMAGE_ERR_FORM = 14         /* a write of a form this library does not write
                                             (the name's extension, or the form named), or
                                             a quality outside 0 to 100: reason says which */
} VarnelithImageStatus;

/* What went wrong, for the caller that wants more than the status. */
typedef struct VarnelithImageError {
    VarnelithImageStatus status;
    int system_error; /* the errno behind VARNELITH_IMAGE_ERR_OPEN and _WRITE (or, above
                         0x10000, one of the library's own causes, such as a file name that
                         cannot be encoded; reason says which), else 0 */
    char reason[256]; /* a few words: the reader's reason ("embedded JPEG"), the system's
                         text, or the status text */
} VarnelithImageError;

typedef struct VarnelithImage {
    int32_t width;
    int32_t height;
    size_t stride;       /* bytes from the start of one row to the next, at least 3 x width */
    uint8_t* pixels;     /* blue, green, red; the top row first */
    int owns_pixels;     /* nonzero: the library allocated pixels, and varnelith_image_free
                            releases them; zero: they belong to the caller */
} VarnelithImage;

/* A growing buffer of bytes. Start from {0}: the library allocates data and reallocates it
 * as it grows, so data must never be the caller's own memory; varnelith_image_buffer_free
 * releases it. */
typedef struct VarnelithImageBuffer {
    uint8_t* data;
    size_t size;         /* bytes in use */
    size_t capacity;     /* bytes allocated */
} VarnelithImageBuffer;

/* Reads the BMP file at path (any form the blend call reads) into a new image that owns its
 * pixels: stride is 3 x width rounded up to a multiple of 4. *image must start as {0} (or be
 * cleared by varnelith_image_free): a record that still owns pixels is refused with
 * VARNELITH_IMAGE_ERR_OWNED and left as it is. On failure *image is cleared. */
VARNELITH_IMAGE_API VarnelithImageStatus varnelith_image_read_file(
    const wchar_t* path, VarnelithImage* image, VarnelithImageError* error);

/* The same from the size bytes of a BMP file at data. */
VARNELITH_IMAGE_API VarnelithImageStatus varnelith_image_read_memory(
    const void* data, size_t size, VarnelithImage* image, VarnelithImageError* error);

/* Writes image as a 24-bit BMP file (40-byte header, rows bottom-up) to path. The whole file
 * is written beside the target and takes its place only once complete: path holds either what
 * it held before or the whole new file. */
VARNELITH_IMAGE_API VarnelithImageStatus varnelith_image_write_file(
    const VarnelithImage* image, const wchar_t* path, VarnelithImageError* error);

/* Appends the same file's bytes to buffer, growing it as needed. The image's pixels must not
 * lie in the buffer (growing it may move them): VARNELITH_IMAGE_ERR_OVERLAP. On failure buffer
 * is as it was. */
VARNELITH_IMAGE_API VarnelithImageStatus varnelith_image_write_memory(
    const VarnelithImage* image, VarnelithImageBuffer* buffer, VarnelithImageError* error);

/* Reads an image file of any form the library reads, told apart by its first bytes, never by
 * its name: BMP as varnelith_image_read_file reads it, and PNG, JPEG and WebP where the
 * library was built with libspng, libjpeg-turbo and libwebp, which it loads when it first
 * meets one (it links none of them). Their pixels are those the quorvantile tool blends
 * (docs/tool.md): 8-bit colour, alpha ignored, 16-bit PNG samples rounded. A library without
 * them reports such a file as VARNELITH_IMAGE_ERR_FORMAT ("not a BMP file: a PNG file"), as
 * varnelith_image_read_file does; a damaged one is VARNELITH_IMAGE_ERR_FORMAT with the
 * decoder's reason. The image record as for varnelith_image_read_file. */
VARNELITH_IMAGE_API VarnelithImageStatus varnelith_image_read_any_file(
    const wchar_t* path, VarnelithImage* image, VarnelithImageError* error);
/* The same from the size bytes of a file at data. */
VARNELITH_IMAGE_API VarnelithImageStatus varnelith_image_read_any_memory(
    const void* data, size_t size, VarnelithImage* image, VarnelithImageError* error);
/* Writes image to path in the form its extension names, in any case: .bmp or .dib (exactly
 * varnelith_image_write_file's file), .png, .jpg or .jpeg, .webp (lossy). quality is the JPEG
 * and WebP quality, 1 to 100, or 0 for 90; PNG and BMP take none. A name without an
 * extension or with another, and a form this library was built without, is refused with
 * VARNELITH_IMAGE_ERR_FORM and nothing is written. The file takes path's place only once it
 * is complete, as with varnelith_image_write_file. */
VARNELITH_IMAGE_API VarnelithImageStatus varnelith_image_write_any_file(
    const VarnelithImage* image, const wchar_t* path, int quality, VarnelithImageError* error);
/* Appends the file of form ("bmp", "dib", "png", "jpg", "jpeg" or "webp", any case) to buffer,
 * growing it as needed: the bytes varnelith_image_write_any_file writes for that extension.
 * On failure buffer->size is as it was (its capacity may have grown). */
VARNELITH_IMAGE_API VarnelithImageStatus varnelith_image_write_any_memory(
    const VarnelithImage* image, const char* form, int quality, VarnelithImageBuffer* buffer,
    VarnelithImageError* error);
/* The geometry of the blend of first and second: the wider one's (the second's on equal
 * widths). */
VARNELITH_IMAGE_API VarnelithImageStatus varnelith_image_blend_size(
    const VarnelithImage* first, const VarnelithImage* second, int32_t* width, int32_t* height,
    VarnelithImageError* error);

/* Blends first and second into a new image that owns its pixels: every colour byte
 * ratio x first + (1 - ratio) x second. *out must start as {0} (or be cleared by
 * varnelith_image_free): a record that still owns pixels is refused with
 * VARNELITH_IMAGE_ERR_OWNED and left as it is. On failure *out is cleared. */
VARNELITH_IMAGE_API VarnelithImageStatus varnelith_image_blend(
    const VarnelithImage* first, const VarnelithImage* second, float ratio, VarnelithImage* out,
    VarnelithImageError* error);

/* The same blend into memory the caller gives: out->pixels, size bytes, rows out->stride bytes
 * apart, as in a region of a larger canvas. The call sets out->width and out->height to the
 * blend's geometry (leaving out->owns_pixels as it is) and writes only the 3 x width colour
 * bytes of each row: the bytes between rows stay as they are. size must be at least
 * out->stride x (height - 1) + 3 x width; out must not overlap the inputs. Any stride is read
 * and written in place, with no copy. */
VARNELITH_IMAGE_API VarnelithImageStatus varnelith_image_blend_into(
    const VarnelithImage* first, const VarnelithImage* second, float ratio, VarnelithImage* out,
    size_t size, VarnelithImageError* error);

/* Releases the pixels of an image the library allocated and clears the record; NULL or a
 * caller-owned image is only cleared. */
VARNELITH_IMAGE_API void varnelith_image_free(VarnelithImage* image);

/* Releases a buffer's bytes and clears it. */
VARNELITH_IMAGE_API void varnelith_image_buffer_free(VarnelithImageBuffer* buffer);

/* A sentence for a status ("the ratio is not within 0 to 1"); "unknown status" for a value
 * that is none, never NULL. */
VARNELITH_IMAGE_API const char* varnelith_image_status_text(int status);

/* The version of the library that is loaded, as VARNELITH_IMAGE_VERSION counts it, and as
 * text (VARNELITH_IMAGE_VERSION_TEXT's form); a program can compare them with the header's. */
VARNELITH_IMAGE_API long varnelith_image_version(void);
VARNELITH_IMAGE_API const char* varnelith_image_version_text(void);

/* --- Writing into the caller's own memory, which the library never reallocates or frees --- */

/* The bytes of the BMP file of image, as varnelith_image_write_fixed and _write_memory
 * write it: 54 header bytes and the rows, each padded to a multiple of 4 bytes. */
VARNELITH_IMAGE_API VarnelithImageStatus varnelith_image_encoded_size(
    const VarnelithImage* image, size_t* size, VarnelithImageError* error);

/* Writes the BMP file of image into the capacity bytes at data, which stay the caller's: the
 * library writes within them and nowhere else, and never reallocates them. *size receives the
 * bytes written. A capacity smaller than the file is refused with
 * VARNELITH_IMAGE_ERR_BUFFER_TOO_SMALL, nothing written and *size set to the bytes needed, so
 * that one call can serve as the size query too. The image's pixels must not lie in the
 * memory: VARNELITH_IMAGE_ERR_OVERLAP. */
VARNELITH_IMAGE_API VarnelithImageStatus varnelith_image_write_fixed(
    const VarnelithImage* image, void* data, size_t capacity, size_t* size, VarnelithImageError* error);

/* --- What a BMP file holds, from its headers alone --- */

typedef enum VarnelithImagePixelForm {
    VARNELITH_IMAGE_FORM_DIRECT = 0,     /* 24 bits a pixel: blue, green, red */
    VARNELITH_IMAGE_FORM_INDEXED = 1,    /* 1, 2, 4 or 8 bits a pixel into a colour table */
    VARNELITH_IMAGE_FORM_RLE8 = 2,       /* run-length coded, 8 bits a pixel */
    VARNELITH_IMAGE_FORM_RLE4 = 3,       /* run-length coded, 4 bits a pixel */
    VARNELITH_IMAGE_FORM_BIT_FIELDS = 4  /* 16 or 32 bits a pixel in colour masks */
} VarnelithImagePixelForm;

typedef struct VarnelithImageInfo {
    int32_t width;
    int32_t height;          /* rows, whichever way they are stored */
    int bits_per_pixel;      /* as stored in the file: 1, 2, 4, 8, 16, 24 or 32 */
    int top_down;            /* nonzero: the file stores the top row first */
    VarnelithImagePixelForm form;
    uint32_t header_bytes;   /* of the info header: 12, 40, 52, 56, 108 or 124 */
} VarnelithImageInfo;

/* Reads the headers (and masks and colour table) of the BMP file in the size bytes at data,
 * checks them as varnelith_image_read_memory would, and fills *info; the pixels are not
 * decoded, so a file whose rows are damaged can still pass here. */
VARNELITH_IMAGE_API VarnelithImageStatus varnelith_image_info_memory(
    const void* data, size_t size, VarnelithImageInfo* info, VarnelithImageError* error);

/* The same from the file at path, of which only the headers are read. */
VARNELITH_IMAGE_API VarnelithImageStatus varnelith_image_info_file(
    const wchar_t* path, VarnelithImageInfo* info, VarnelithImageError* error);

/* --- Paths as UTF-8 text, beside the wide ones --- */

/* The file functions with path as zero-terminated UTF-8. On Linux the name is the bytes
 * themselves, UTF-8 or not; on Windows it is UTF-8 converted to UTF-16, and text that is not
 * UTF-8 is refused with VARNELITH_IMAGE_ERR_OPEN (or _WRITE) and system_error EILSEQ. */
VARNELITH_IMAGE_API VarnelithImageStatus varnelith_image_read_file_utf8(
    const char* path, VarnelithImage* image, VarnelithImageError* error);
VARNELITH_IMAGE_API VarnelithImageStatus varnelith_image_write_file_utf8(
    const VarnelithImage* image, const char* path, VarnelithImageError* error);
VARNELITH_IMAGE_API VarnelithImageStatus varnelith_image_info_file_utf8(
    const char* path, VarnelithImageInfo* info, VarnelithImageError* error);

/* --- Grey and RGBA layouts: 1, 3 or 4 bytes a pixel --- */

/* Pixels in the caller's memory with their layout: 1 byte a pixel is grey; 3 are blue, green,
 * red, as in VarnelithImage; 4 are blue, green, red, alpha. As for three bytes, the blend only
 * carries the channels, so RGBA memory blends as well and keeps its order. */
typedef struct VarnelithPixels {
    int32_t width;
    int32_t height;
    size_t stride;          /* at least bytes_per_pixel x width */
    uint8_t* pixels;        /* the top row first */
    int bytes_per_pixel;    /* 1, 3 or 4 */
} VarnelithPixels;

/* Blends first and second, each of any of the three layouts, into out's memory in the layout
 * out->bytes_per_pixel asks for: size bytes at out->pixels, rows out->stride apart, of which
 * only the pixels' bytes are written (the call sets out->width and out->height, the blend's
 * geometry as varnelith_image_blend gives it). Colour bytes are exactly those of
 * varnelith_image_blend; a grey input counts as its value in blue, green and red, and an input
 * without alpha as alpha 255. Alpha is blended like a colour channel, resampled and mixed by
 * the same binary32 rule. A grey output takes grey inputs (VARNELITH_IMAGE_ERR_FORMAT
 * otherwise), and is the value every colour channel of their blend holds. size must be at least
 * out->stride x (height - 1) + bytes_per_pixel x width; out must not overlap the inputs. */
VARNELITH_IMAGE_API VarnelithImageStatus varnelith_image_blend_pixels(
    const VarnelithPixels* first, const VarnelithPixels* second, float ratio, VarnelithPixels* out,
    size_t size, VarnelithImageError* error);

#ifdef __cplusplus
}
#endif

#endif
