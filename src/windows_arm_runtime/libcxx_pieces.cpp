// What libc++'s headers declare but its library defines, for the parts of it this code uses:
// std::nothrow and std::to_string of integers.
#include <new>
#include <string>

const std::nothrow_t std::nothrow{};

namespace {

template <typename Unsigned>
std::string Digits(Unsigned value, bool negative) {
    char text[24];
    char* p = text + sizeof text;
    do {
        *--p = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    if (negative) *--p = '-';
    return std::string(p, static_cast<std::size_t>(text + sizeof text - p));
}

template <typename Signed>
std::string SignedDigits(Signed value) {
    using Unsigned = std::make_unsigned_t<Signed>;
    // The magnitude in the unsigned type, which holds that of the most negative value too.
    const Unsigned magnitude = value < 0 ? Unsigned(0) - static_cast<Unsigned>(value) : static_cast<Unsigned>(value);
    return Digits(magnitude, value < 0);
}

}  // namespace

std::string std::to_string(int value) { return SignedDigits(value); }
std::string std::to_string(long value) { return SignedDigits(value); }
std::string std::to_string(long long value) { return SignedDigits(value); }
std::string std::to_string(unsigned value) { return Digits(value, false); }
std::string std::to_string(unsigned long value) { return Digits(value, false); }
std::string std::to_string(unsigned long long value) { return Digits(value, false); }
