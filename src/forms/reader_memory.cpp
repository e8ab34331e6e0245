/*
 * Builds the refusal messages for a picture that would pass the memory limit, turning each byte
 * count into a short rounded size before placing it in the caller's buffer, which snprintf cuts to
 * fit.
 */
#include <cstdio>
#include <cstring>

#include "forms.h"

namespace quorvantile {
namespace {

// A size in bytes as a person reads it: "3.9 GiB", "512 MiB", "1 GiB".
void SayBytes(std::uint64_t bytes, char* text, std::size_t size) {
    static constexpr const char* kUnits[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    // Stopping at unit 4 keeps the index inside kUnits, so larger sizes stay in TiB; exactly 1024
    // bytes becomes 1 KiB.
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    // Rounds to the nearest tenth by adding a half and truncating: 1.46 gives 15.1, then 15, then
    // 1.5.
    const double tenths = static_cast<double>(static_cast<std::uint64_t>(value * 10 + 0.5)) / 10;
    if (unit == 0 || tenths == static_cast<double>(static_cast<std::uint64_t>(tenths)))
        std::snprintf(text, size, "%.0f %s", tenths, kUnits[unit]);
    else
        std::snprintf(text, size, "%.1f %s", tenths, kUnits[unit]);
}

}  // namespace

void SayNeedsMoreMemory(std::uint64_t needed, std::uint64_t limit, char* reason, std::size_t reasonSize) {
    // The longest text, 20 digits and " bytes" with its terminator, takes 27 of the 32.
    char neededText[32], limitText[32];
    SayBytes(needed, neededText, sizeof neededText);
    SayBytes(limit, limitText, sizeof limitText);
    // A need just over the limit rounds to the same words: then both in bytes, which differ.
    if (std::strcmp(neededText, limitText) == 0) {
        std::snprintf(neededText, sizeof neededText, "%llu bytes", static_cast<unsigned long long>(needed));
        std::snprintf(limitText, sizeof limitText, "%llu bytes", static_cast<unsigned long long>(limit));
    }
    std::snprintf(reason, reasonSize, "needs %s, more than the memory limit of %s: raise it with --memory-limit",
                  neededText, limitText);
}

// For callers with no total to give: only the limit is named.
void SayMemoryLimitReached(std::uint64_t limit, char* reason, std::size_t reasonSize) {
    char limitText[32];
    SayBytes(limit, limitText, sizeof limitText);
    std::snprintf(reason, reasonSize, "needs more than the memory limit of %s: raise it with --memory-limit",
                  limitText);
}

}  // namespace quorvantile
