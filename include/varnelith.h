/* Varnelith: blends two BMP images into a third.
 *
 *   status = BMPBlend(imagefile1, imagefile2, outputfile, ratio);
 *
 * Every colour byte of the output is ratio x (first image) + (1 - ratio) x (second image),
 * computed in IEEE binary32. The wider input is the base: the output takes its geometry,
 * and the other input is resampled bilinearly onto its grid. On failure the call prints a
 * message, the usage text and an example line on standard output and returns a status
 * other than BLEND_SUCCESS. The call keeps no state and may be called from many threads.
 */
#ifndef VARNELITH_H
#define VARNELITH_H

#include <wchar.h>

#if defined(_WIN32)
#  if defined(VARNELITH_BUILDING)
#    define VARNELITH_API __declspec(dllexport)
#  else
#    define VARNELITH_API __declspec(dllimport)
#  endif
#else
#  define VARNELITH_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum {
    BLEND_SUCCESS = 999,    /* output written */
    BLEND_ERR_RATIO = 1,    /* the ratio is not within 0 to 1 */
    BLEND_ERR_IMAGE1 = 2,   /* imagefile1 cannot be opened or is not a regular file */
    BLEND_ERR_FORMAT1 = 3,  /* imagefile1 is not a supported BMP file */
    BLEND_ERR_IMAGE2 = 21,  /* imagefile2 cannot be opened or is not a regular file */
    BLEND_ERR_FORMAT2 = 22, /* imagefile2 is not a supported BMP file */
    BLEND_ERR_OUTPUT = 31,  /* outputfile could not be written; an existing file is untouched */
    BLEND_ERR_MEMORY = 41   /* not enough memory for the pixel arrays */
};

/* Blends imagefile1 and imagefile2 into outputfile. ratio is decimal text from 0 to 1, the
 * weight of imagefile1. All four arguments are zero-terminated wide strings. Note the order:
 * outputfile comes third, ratio fourth. */
VARNELITH_API int BMPBlend(const wchar_t* imagefile1, const wchar_t* imagefile2,
                           const wchar_t* outputfile, const wchar_t* ratio);

#ifdef __cplusplus
}
#endif

#endif
