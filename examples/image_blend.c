/* Decode two BMP files, blend them in memory, write the result. */
#include <stdio.h>
#include <varnelith/image.h>

int main(void) {
    /* Zeroed records are required: one that owns pixels would be refused. They also let the frees
       below run after any failure. */
    VarnelithImage flowers = {0}, jar = {0}, out = {0};
    VarnelithImageError error = {0};
    /* The chain stops at the first failure, so error describes that call; failed is only 0 or 1. */
    int failed = varnelith_image_read_file(L"flowers.bmp", &flowers, &error) ||
                 varnelith_image_read_file(L"jar.bmp", &jar, &error) ||
                 varnelith_image_blend(&flowers, &jar, 0.5f, &out, &error) ||
                 varnelith_image_write_file(&out, L"result.bmp", &error);
    if (failed) fprintf(stderr, "%s: %s\n", varnelith_image_status_text(error.status), error.reason);
    varnelith_image_free(&flowers);
    varnelith_image_free(&jar);
    varnelith_image_free(&out);
    return failed;
}
