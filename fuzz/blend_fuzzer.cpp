// libFuzzer target: the whole call. The input is carved into a ratio text and two files:
//   byte 0          length of the ratio text (mod 16)
//   next n bytes    the ratio text
//   next 4 bytes    length of the first file (little-endian, mod what is left)
//   the rest        the first file, then the second
// The files are written to a temporary folder and blended into a third there.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "varnelith.h"

namespace {

// The folder of this process's files, removed when it exits.
const std::string& Folder() {
    static const std::string folder = [] {
        char pattern[] = "/tmp/varnelith-fuzz-XXXXXX";
        if (mkdtemp(pattern) == nullptr) std::abort();
        return std::string(pattern);
    }();
    static const int registered = std::atexit([] {
        for (const char* name : {"/a.bmp", "/b.bmp", "/out.bmp"}) std::remove((folder + name).c_str());
        rmdir(folder.c_str());
    });
    (void)registered;
    return folder;
}

void Write(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    std::fwrite(data, 1, size, f);
    std::fclose(f);
}

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& folder = Folder();
    if (size < 5) return 0;
    const std::size_t ratioLength = data[0] % 16;
    if (size < 1 + ratioLength + 4) return 0;
    std::wstring ratio;
    for (std::size_t k = 0; k < ratioLength; ++k) ratio += static_cast<wchar_t>(data[1 + k]);
    const std::uint8_t* rest = data + 1 + ratioLength;
    std::size_t left = size - 1 - ratioLength;
    std::uint32_t firstLength;
    std::memcpy(&firstLength, rest, 4);
    rest += 4;
    left -= 4;
    firstLength = left == 0 ? 0 : firstLength % static_cast<std::uint32_t>(left + 1);

    const std::string a = folder + "/a.bmp", b = folder + "/b.bmp", out = folder + "/out.bmp";
    Write(a, rest, firstLength);
    Write(b, rest + firstLength, left - firstLength);
    // Standard output is the call's console; the fuzzer's own output goes to standard error.
    std::FILE* console = std::freopen("/dev/null", "w", stdout);
    (void)console;
    BMPBlend(Wide(a).c_str(), Wide(b).c_str(), Wide(out).c_str(), ratio.c_str());
    std::remove(out.c_str());
    return 0;
}
