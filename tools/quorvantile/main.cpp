// quorvantile: blends two BMP files from the command line through the Varnelith library.
//
//   quorvantile imagefile1 imagefile2 ratio outputfile
//
// Exits 0 when the output was written, with the library's status otherwise, and 64 when the
// arguments are not four. The library prints its own messages; the tool adds nothing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "platform/files.h"
#include "varnelith.h"

namespace {

constexpr int kUsageExit = 64;  // EX_USAGE
constexpr const char* kVersion = "1.0.0.1";
constexpr const char* kUsage =
    "Enter [programname] [imagefile1] [imagefile2] [ratio] [outputfile]\n"
    "ex.) ./quorvantile quorvantile flowers.bmp jar.bmp 0.5 result3.bmp\n";

void PrintHelp() {
    std::printf(
        "Usage: quorvantile imagefile1 imagefile2 ratio outputfile\n"
        "Blends two BMP images into outputfile: every colour byte is\n"
        "ratio x imagefile1 + (1 - ratio) x imagefile2, with ratio from 0 to 1.\n"
        "The output takes the geometry of the wider image; the other is resampled\n"
        "bilinearly onto its grid. An existing outputfile is replaced only once the\n"
        "new file is complete.\n"
        "\n"
        "Exit status: 0 when the output was written; otherwise the library's status\n"
        "(1 ratio, 2/3 imagefile1, 21/22 imagefile2, 31 outputfile, 41 memory);\n"
        "64 for a wrong number of arguments.\n"
        "\n"
        "  --help     show this text\n"
        "  --version  show the version\n");
}

#if !defined(_WIN32)
// Decodes UTF-8, the file-name encoding the library writes back: every path that is valid
// UTF-8 names the same file after the round trip. A byte that is not part of a valid sequence
// becomes U+FFFD. Returns nullptr when memory runs out.
wchar_t* WidenUtf8(const char* text) {
    const std::size_t length = std::strlen(text);
    auto* wide = static_cast<wchar_t*>(std::malloc((length + 1) * sizeof(wchar_t)));
    if (wide == nullptr) return nullptr;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* end = p + length;
    wchar_t* out = wide;
    while (p < end) {
        std::uint32_t u = *p;
        int extra = u < 0x80 ? 0 : u >= 0xF0 && u <= 0xF4 ? 3 : u >= 0xE0 ? 2 : u >= 0xC2 ? 1 : -1;
        if (u >= 0xF5) extra = -1;
        if (extra > 0) u &= 0x3Fu >> extra;
        bool valid = extra >= 0 && end - p > extra;
        for (int k = 1; valid && k <= extra; ++k) {
            if ((p[k] & 0xC0) != 0x80) valid = false;
            u = (u << 6) | (p[k] & 0x3F);
        }
        const std::uint32_t least[] = {0, 0x80, 0x800, 0x10000};
        if (valid && (u < least[extra] || u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)))
            valid = false;
        if (!valid) {
            *out++ = static_cast<wchar_t>(0xFFFD);
            ++p;
            continue;
        }
        if (sizeof(wchar_t) == 2 && u >= 0x10000) {
            *out++ = static_cast<wchar_t>(0xD800 + ((u - 0x10000) >> 10));
            *out++ = static_cast<wchar_t>(0xDC00 + ((u - 0x10000) & 0x3FF));
        } else {
            *out++ = static_cast<wchar_t>(u);
        }
        p += extra + 1;
    }
    *out = L'\0';
    return wide;
}
#endif

// The tool on wide arguments, as the call takes them.
int Run(int argc, wchar_t** argv) {
    if (argc == 2 && std::wcscmp(argv[1], L"--help") == 0) {
        PrintHelp();
        return 0;
    }
    if (argc == 2 && std::wcscmp(argv[1], L"--version") == 0) {
        std::printf("quorvantile (Varnelith) %s\n", kVersion);
        return 0;
    }
    if (argc != 5) {
        std::fputs(kUsage, stdout);
        return kUsageExit;
    }
    // The call takes outputfile third and ratio fourth; the command line the other way.
    const int status = BMPBlend(argv[1], argv[2], argv[4], argv[3]);
    return status == BLEND_SUCCESS ? 0 : status;
}

}  // namespace

#if defined(_WIN32)
// Windows hands the arguments over as wide text, whatever the code page can spell.
int wmain(int argc, wchar_t** argv) { return Run(argc, argv); }
#else
int main(int argc, char** argv) {
    varnelith::RemoveNamedTemporariesOnSignals();  // Ctrl-C leaves no temporary file behind
    auto** wide = static_cast<wchar_t**>(std::calloc(static_cast<std::size_t>(argc) + 1, sizeof(wchar_t*)));
    bool widened = wide != nullptr;
    for (int k = 0; widened && k < argc; ++k) widened = (wide[k] = WidenUtf8(argv[k])) != nullptr;
    int exitCode = 41;
    if (widened)
        exitCode = Run(argc, wide);
    else
        std::fputs("not enough memory to blend these images\n", stdout);
    for (int k = 0; wide != nullptr && k < argc; ++k) std::free(wide[k]);
    std::free(wide);
    return exitCode;
}
#endif
