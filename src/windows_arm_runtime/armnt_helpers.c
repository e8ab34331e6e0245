/* The integer division and 64-bit conversion helpers that clang calls on 32-bit Windows on ARM
 * (ARMNT), where the processor may lack a divide instruction and the VFP unit converts only
 * 32-bit integers. Microsoft's runtime has them; Debian's compiler-rt has no Windows build, so
 * they are written here, with nothing in them that would call one of them again: division by
 * shifting and subtracting, conversions through 32-bit halves.
 *
 * Their conventions, as clang calls them: the divisor comes first (clang has checked it is not
 * zero); __rt_udiv and __rt_sdiv return the quotient in r0 and the remainder in r1, the 64-bit
 * ones the quotient in r0:r1 and the remainder in r2:r3. Conversions to integers truncate
 * toward zero; a value out of the type's range gives its nearest end, NaN gives 0.
 *
 * tests/platforms/armnt_helpers_test.c checks the same source built for armhf Linux, whose
 * calling convention is the same. */
#include <stdint.h>

/* dividend / divisor, its remainder into *remainder; divisor is not 0. */
static uint64_t DivideUnsigned(uint64_t dividend, uint64_t divisor, uint64_t* remainder) {
    uint64_t quotient = 0, rest = 0;
    for (int bit = 63; bit >= 0; --bit) {
        rest = (rest << 1) | ((dividend >> bit) & 1);
        if (rest >= divisor) {
            rest -= divisor;
            quotient |= (uint64_t)1 << bit;
        }
    }
    *remainder = rest;
    return quotient;
}

static uint64_t Magnitude(int64_t value) { return value < 0 ? (uint64_t)0 - (uint64_t)value : (uint64_t)value; }

static uint64_t Negated(uint64_t value, int negative) { return negative ? (uint64_t)0 - value : value; }

/* Quotient in the low half, remainder in the high half: r0 and r1. */
uint64_t __rt_udiv(uint32_t divisor, uint32_t dividend) {
    uint64_t remainder;
    const uint64_t quotient = DivideUnsigned(dividend, divisor, &remainder);
    return quotient | remainder << 32;
}

uint64_t __rt_sdiv(int32_t divisor, int32_t dividend) {
    uint64_t remainder;
    const uint64_t quotient = DivideUnsigned(Magnitude(dividend), Magnitude(divisor), &remainder);
    const uint32_t q = (uint32_t)Negated(quotient, (dividend < 0) != (divisor < 0));
    const uint32_t r = (uint32_t)Negated(remainder, dividend < 0);
    return q | (uint64_t)r << 32;
}

/* The 64-bit ones in C, called by the two entry points below, which return both results in
 * registers as clang expects: out[0] the quotient, out[1] the remainder. */
void varnelith_rt_udiv64(uint64_t divisor, uint64_t dividend, uint64_t* out);
void varnelith_rt_sdiv64(int64_t divisor, int64_t dividend, uint64_t* out);

void varnelith_rt_udiv64(uint64_t divisor, uint64_t dividend, uint64_t* out) {
    out[0] = DivideUnsigned(dividend, divisor, &out[1]);
}

void varnelith_rt_sdiv64(int64_t divisor, int64_t dividend, uint64_t* out) {
    uint64_t remainder;
    const uint64_t quotient = DivideUnsigned(Magnitude(dividend), Magnitude(divisor), &remainder);
    out[0] = Negated(quotient, (dividend < 0) != (divisor < 0));
    out[1] = Negated(remainder, dividend < 0);
}

/* divisor in r0:r1 and dividend in r2:r3 stay where the C function takes them; its third
 * argument, a pointer to 16 bytes of this frame, goes on the stack. */
#define DIVIDE64_ENTRY(name, body)                 \
    __attribute__((naked)) void name(void) {      \
        __asm__("push {r4, lr}\n"                  \
                "sub sp, sp, #24\n"                \
                "add r4, sp, #8\n"                 \
                "str r4, [sp]\n"                   \
                "bl " #body "\n"                   \
                "ldrd r0, r1, [sp, #8]\n"          \
                "ldrd r2, r3, [sp, #16]\n"         \
                "add sp, sp, #24\n"                \
                "pop {r4, pc}\n");                 \
    }

void __rt_udiv64(void);
void __rt_sdiv64(void);
DIVIDE64_ENTRY(__rt_udiv64, varnelith_rt_udiv64)
DIVIDE64_ENTRY(__rt_sdiv64, varnelith_rt_sdiv64)

#define TWO_TO_32 4294967296.0
#define TWO_TO_63 9223372036854775808.0
#define TWO_TO_64 18446744073709551616.0

/* Each half is exact in a double, and so is high x 2^32: the sum is the one rounding. */
double __u64tod(uint64_t value) { return (double)(uint32_t)(value >> 32) * TWO_TO_32 + (double)(uint32_t)value; }

double __i64tod(int64_t value) {
    return (double)(int32_t)(uint32_t)((uint64_t)value >> 32) * TWO_TO_32 + (double)(uint32_t)value;
}

/* One rounding to binary32: below 2^53 the double is exact. Above, the bits below the 53
 * kept are folded into the lowest kept one (a sticky bit), which rounds as they would; the
 * shift is undone by an exact scaling. */
float __i64tos(int64_t value) {
    uint64_t magnitude = Magnitude(value);
    double scale = 1.0;
    if (magnitude >> 53 != 0) {
        magnitude = magnitude >> 11 | ((magnitude & 0x7FF) != 0);
        scale = 2048.0;
    }
    const float rounded = (float)((double)(uint32_t)(magnitude >> 32) * TWO_TO_32 + (double)(uint32_t)magnitude);
    const float scaled = (float)((double)rounded * scale);
    return value < 0 ? -scaled : scaled;
}

/* The high half first (a division by 2^32 is exact); what is left of value is below 2^32. */
uint64_t __dtou64(double value) {
    if (!(value > 0)) return 0;
    if (value >= TWO_TO_64) return UINT64_MAX;
    const uint32_t high = (uint32_t)(value / TWO_TO_32);
    const uint32_t low = (uint32_t)(value - (double)high * TWO_TO_32);
    return (uint64_t)high << 32 | low;
}

int64_t __dtoi64(double value) {
    if (value != value) return 0;
    if (value >= TWO_TO_63) return INT64_MAX;
    if (value <= -TWO_TO_63) return INT64_MIN;
    const uint64_t magnitude = __dtou64(value < 0 ? -value : value);
    return value < 0 ? (int64_t)((uint64_t)0 - magnitude) : (int64_t)magnitude;
}

/* A float widens to a double exactly. */
int64_t __stoi64(float value) { return __dtoi64(value); }
