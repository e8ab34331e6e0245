/* The blend as libvips does it on its own .v format: the narrower image resized bilinearly onto
 * the base's grid, both weighted by 0.5, summed and cut to bytes, written as .v, through
 * libvips's demand-driven pipeline on its thread pool. A peer for bench/compare.py.
 *
 *   vips_blend imagefile1.v imagefile2.v output.v
 *
 * The base is the wider image, the second on equal widths, as quorvantile has it. */
#include <stdio.h>
#include <vips/vips.h>

int main(int argc, char** argv) {
    if (VIPS_INIT(argv[0]) != 0) vips_error_exit(NULL);
    if (argc != 4) {
        fprintf(stderr, "usage: vips_blend imagefile1.v imagefile2.v output.v\n");
        return 64;
    }
    VipsImage* a = vips_image_new_from_file(argv[1], NULL);
    VipsImage* b = vips_image_new_from_file(argv[2], NULL);
    if (a == NULL || b == NULL) vips_error_exit(NULL);
    const int firstIsBase = vips_image_get_width(b) < vips_image_get_width(a);
    VipsImage* base = firstIsBase ? a : b;
    VipsImage* other = firstIsBase ? b : a;
    VipsImage* resized = other;
    if (vips_image_get_width(other) != vips_image_get_width(base) ||
        vips_image_get_height(other) != vips_image_get_height(base)) {
        const double h = (double)vips_image_get_width(base) / vips_image_get_width(other);
        const double v = (double)vips_image_get_height(base) / vips_image_get_height(other);
        if (vips_resize(other, &resized, h, "vscale", v, "kernel", VIPS_KERNEL_LINEAR, NULL) != 0)
            vips_error_exit(NULL);
    }
    VipsImage *wa, *wb, *sum, *out;
    if (vips_linear1(base, &wa, 0.5, 0.0, NULL) != 0 || vips_linear1(resized, &wb, 0.5, 0.0, NULL) != 0 ||
        vips_add(wa, wb, &sum, NULL) != 0 || vips_cast_uchar(sum, &out, NULL) != 0 ||
        vips_image_write_to_file(out, argv[3], NULL) != 0)
        vips_error_exit(NULL);
    return 0;
}
