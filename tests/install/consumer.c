/* Calls BMPBlend from C through the installed header and library. */
#include <stdio.h>
#include <varnelith.h>

int main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    /* A ratio out of range: the call refuses it before touching any file. */
    int status = BMPBlend(L"a.bmp", L"b.bmp", L"out.bmp", L"2");
    return status == BLEND_ERR_RATIO ? 0 : 1;
}
