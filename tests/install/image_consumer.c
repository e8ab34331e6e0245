/* Blends two pictures in memory through the installed image library, and the same two
 * pictures as top-down BMP files through the installed BMPBlend: the pixels must agree. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <varnelith.h>
#include <varnelith/image.h>

/* Low byte first, as BMP fields are stored, whatever the host's byte order: 54 becomes 36 00 00 00
   in hex. Bits above the 32nd are dropped where unsigned long is wider. */
static void put32(unsigned char* at, unsigned long v) {
    for (int k = 0; k < 4; ++k) at[k] = (unsigned char)(v >> (8 * k));
}

/* The picture of image as a top-down 24-bit BMP file. */
static int write_top_down(const VarnelithImage* image, const char* name) {
    /* Rounded up to a multiple of four: 37 pixels take 111 bytes and are stored in 112. */
    size_t row = ((size_t)image->width * 3 + 3) / 4 * 4;
    /* The bytes not named are zero, which gives the header fields left unset below their value,
       such as 0 for no compression. */
    unsigned char head[54] = {'B', 'M'};
    put32(head + 2, 54 + row * image->height);
    put32(head + 10, 54);
    put32(head + 14, 40);
    put32(head + 18, (unsigned long)image->width);
    /* A negative height marks the rows as top first. Only the low 32 bits are stored, so 11 rows
       become 0xFFFFFFF5, which reads back as -11. */
    put32(head + 22, (unsigned long)-image->height);
    head[26] = 1;
    head[28] = 24;
    FILE* f = fopen(name, "wb");
    if (f == NULL) return 0;
    fwrite(head, 1, sizeof head, f);
    unsigned char zero[3] = {0};
    for (int y = 0; y < image->height; ++y) {
        fwrite(image->pixels + y * image->stride, 1, 3 * (size_t)image->width, f);
        /* Between 0 and 3 bytes, so the three zeros are enough for each width. */
        fwrite(zero, 1, row - 3 * (size_t)image->width, f);
    }
    /* Closing writes out what is still buffered, so a full disk may show only here. */
    return fclose(f) == 0;
}

/* Fills the padding with noise too, so a blend that took padding for pixels would give a different
   picture. The pixels come from malloc, so the caller releases them with free. */
static VarnelithImage painted(int width, int height, size_t stride, unsigned seed) {
    VarnelithImage image = {width, height, stride, malloc(stride * height), 0};
    for (size_t k = 0; k < stride * height; ++k) {
        seed = seed * 1103515245u + 12345u;
        /* Takes the higher bits, because the lowest bits of such a generator repeat after a few
           steps. */
        image.pixels[k] = (unsigned char)(seed >> 16);
    }
    return image;
}

/* A UTF-8 name (é, then U+1F338 outside the 16-bit plane) reaches the file the wide one
 * names, and text that is not UTF-8 is a name on Linux only. */
static int utf8_names(const VarnelithImage* image) {
    VarnelithImage back = {0};
    VarnelithImageInfo info;
    VarnelithImageError error;
    /* The calls must run in this order, as the second and third need the file the first writes. */
    if (varnelith_image_write_file_utf8(image, "caf\xc3\xa9 \xf0\x9f\x8c\xb8.bmp", &error) != VARNELITH_IMAGE_OK ||
        varnelith_image_info_file(L"caf\u00e9 \U0001F338.bmp", &info, &error) != VARNELITH_IMAGE_OK ||
        varnelith_image_read_file_utf8("caf\xc3\xa9 \xf0\x9f\x8c\xb8.bmp", &back, &error) != VARNELITH_IMAGE_OK) {
        fprintf(stderr, "UTF-8 name: %s\n", error.reason);
        return 0;
    }
    int same = info.width == image->width && back.width == image->width && back.height == image->height;
    varnelith_image_free(&back);
    VarnelithImageStatus status = varnelith_image_write_file_utf8(image, "caf\xe9.bmp", &error);
#if defined(_WIN32)
    same = same && status == VARNELITH_IMAGE_ERR_WRITE && error.system_error == EILSEQ;
#else
    same = same && status == VARNELITH_IMAGE_OK;
#endif
    printf("UTF-8 names %s\n", same ? "name the same files" : "go astray");
    return same;
}

int main(void) {
    /* Both strides differ from the packed rows: 116 against 111 bytes, and 40 against 39. */
    VarnelithImage first = painted(37, 11, 3 * 37 + 5, 1), second = painted(13, 29, 40, 2), mine = {0};
    VarnelithImage theirs = {0};
    VarnelithImageError error;
    /* 0.375 is exact in binary, so this and the text given to BMPBlend are the same ratio. */
    if (varnelith_image_blend(&first, &second, 0.375f, &mine, &error) != VARNELITH_IMAGE_OK) {
        fprintf(stderr, "blend: %s\n", error.reason);
        return 1;
    }
    if (!write_top_down(&first, "first.bmp") || !write_top_down(&second, "second.bmp")) return 1;
    int status = BMPBlend(L"first.bmp", L"second.bmp", L"call.bmp", L"0.375");
    if (status != BLEND_SUCCESS || varnelith_image_read_file(L"call.bmp", &theirs, &error) != VARNELITH_IMAGE_OK) {
        fprintf(stderr, "BMPBlend: %d\n", status);
        return 1;
    }
    int same = mine.width == theirs.width && mine.height == theirs.height;
    /* Stops at the first row that differs. Rows are compared without padding, as the strides need
       not agree. */
    for (int y = 0; same && y < mine.height; ++y)
        same = memcmp(mine.pixels + y * mine.stride, theirs.pixels + y * theirs.stride, 3 * (size_t)mine.width) == 0;
    printf("%dx%d blend in memory %s BMPBlend's\n", mine.width, mine.height, same ? "equals" : "differs from");
    /* The call stands first so that it runs even when the blends differ. */
    same = utf8_names(&mine) && same;
    varnelith_image_free(&mine);
    varnelith_image_free(&theirs);
    free(first.pixels);
    free(second.pixels);
    return same ? 0 : 1;
}
