/* The ARMNT division and conversion helpers (src/windows_arm_runtime/armnt_helpers.c), built
 * for armhf Linux, whose calling convention is Windows on ARM's, and run under qemu-arm. They
 * are called as clang calls them (divisor first; the 64-bit divisions return the quotient in
 * r0:r1 and the remainder in r2:r3) and compared with GCC's own division and conversions
 * (libgcc's), on a table of edge cases and on random values. Prints a line per mismatch and
 * "N passed, M failed".
 *
 *   arm-linux-gnueabihf-gcc -O2 -mthumb -march=armv7-a -mfpu=vfpv3-d16 -mfloat-abi=hard -static \
 *     armnt_helpers_test.c ../../src/windows_arm_runtime/armnt_helpers.c -o armnt_helpers_test
 */
#include <inttypes.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* The first two pack both results into one 64-bit value, quotient in the low word and remainder in
   the high word: __rt_udiv(7, 100) gives 2 << 32 | 14. Operands have the same type, so the
   compiler cannot notice a swapped pair. */
uint64_t __rt_udiv(uint32_t divisor, uint32_t dividend);
uint64_t __rt_sdiv(int32_t divisor, int32_t dividend);
/* These two give back four registers, which no C prototype can express. The void type is only a
   placeholder, and Divide64 makes the real call. */
void __rt_udiv64(void);
void __rt_sdiv64(void);
double __u64tod(uint64_t value);
double __i64tod(int64_t value);
float __i64tos(int64_t value);
uint64_t __dtou64(double value);
int64_t __dtoi64(double value);
int64_t __stoi64(float value);

static int passed, failed;

/* a and b are only printed. Divisions pass their operands, conversions the input and the helper's
   result. */
static void Check(int ok, const char* what, uint64_t a, uint64_t b) {
    if (ok) {
        ++passed;
        return;
    }
    ++failed;
    printf("FAILED: %s (0x%016" PRIx64 ", 0x%016" PRIx64 ")\n", what, a, b);
}

/* A 64-bit division helper called with its own convention: the four argument registers in,
 * the four result registers out. The C function behind it may clobber what the procedure
 * call standard lets it. */
static void Divide64(void (*helper)(void), uint64_t divisor, uint64_t dividend, uint64_t* quotient,
                     uint64_t* remainder) {
    /* Each 64-bit operand takes a register pair, low word in the lower register, and the results
       come back in the same layout. */
    register uint32_t r0 __asm__("r0") = (uint32_t)divisor;
    register uint32_t r1 __asm__("r1") = (uint32_t)(divisor >> 32);
    register uint32_t r2 __asm__("r2") = (uint32_t)dividend;
    register uint32_t r3 __asm__("r3") = (uint32_t)(dividend >> 32);
    /* The + constraints make each register both input and output. The clobber list names the rest
       that a called function may change: r12, lr through blx, the flags, and d0 to d7. Without it
       the compiler could keep a live value there across the call. */
    __asm__ volatile("blx %[helper]"
                     : "+r"(r0), "+r"(r1), "+r"(r2), "+r"(r3)
                     : [helper] "r"(helper)
                     : "r12", "lr", "memory", "cc", "d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7");
    *quotient = (uint64_t)r1 << 32 | r0;
    *remainder = (uint64_t)r3 << 32 | r2;
}

static void CheckUnsigned32(uint32_t dividend, uint32_t divisor) {
    const uint64_t both = __rt_udiv(divisor, dividend);
    Check((uint32_t)both == dividend / divisor && (uint32_t)(both >> 32) == dividend % divisor, "__rt_udiv",
          dividend, divisor);
}

/* The divisor must not be 0, nor the pair INT32_MIN and -1: C's own / and % are undefined there,
   so callers filter these out. */
static void CheckSigned32(int32_t dividend, int32_t divisor) {
    const uint64_t both = __rt_sdiv(divisor, dividend);
    Check((int32_t)(uint32_t)both == dividend / divisor && (int32_t)(uint32_t)(both >> 32) == dividend % divisor,
          "__rt_sdiv", (uint64_t)(int64_t)dividend, (uint64_t)(int64_t)divisor);
}

static void CheckUnsigned64(uint64_t dividend, uint64_t divisor) {
    uint64_t q, r;
    Divide64(__rt_udiv64, divisor, dividend, &q, &r);
    Check(q == dividend / divisor && r == dividend % divisor, "__rt_udiv64", dividend, divisor);
}

static void CheckSigned64(int64_t dividend, int64_t divisor) {
    uint64_t q, r;
    Divide64(__rt_sdiv64, (uint64_t)divisor, (uint64_t)dividend, &q, &r);
    Check((int64_t)q == dividend / divisor && (int64_t)r == dividend % divisor, "__rt_sdiv64", (uint64_t)dividend,
          (uint64_t)divisor);
}

/* Results are compared as bits because == would accept -0.0 for 0.0. */
static uint64_t Bits(double d) {
    uint64_t u;
    memcpy(&u, &d, sizeof u);
    return u;
}

static uint32_t FloatBits(float f) {
    uint32_t u;
    memcpy(&u, &f, sizeof u);
    return u;
}

/* One bit pattern is tried both ways: UINT64_MAX is 2^64-1 to __u64tod and -1 to the signed
   helpers. */
static void CheckFromInteger(uint64_t value) {
    Check(Bits(__u64tod(value)) == Bits((double)value), "__u64tod", value, Bits(__u64tod(value)));
    const int64_t s = (int64_t)value;
    Check(Bits(__i64tod(s)) == Bits((double)s), "__i64tod", value, Bits(__i64tod(s)));
    Check(FloatBits(__i64tos(s)) == FloatBits((float)s), "__i64tos", value, FloatBits(__i64tos(s)));
}

/* In range, the helpers truncate as a cast does. */
static void CheckToInteger(double d) {
    /* A cast outside the target's range is undefined in C, so the guards skip such values. NaN
       fails the comparisons and is skipped too. */
    if (d > -1.0 && d < 18446744073709551616.0)
        Check(__dtou64(d) == (uint64_t)d, "__dtou64", Bits(d), __dtou64(d));
    if (d > -9223372036854775809.0 && d < 9223372036854775808.0)
        Check(__dtoi64(d) == (int64_t)d, "__dtoi64", Bits(d), (uint64_t)__dtoi64(d));
    /* Narrowing comes before the range test because it can round up to the limit: 2^63-1024
       becomes 2^63 as a float and is then left out. */
    const float f = (float)d;
    if (f > -9223372036854775808.0f && f < 9223372036854775808.0f)
        Check(__stoi64(f) == (int64_t)f, "__stoi64", FloatBits(f), (uint64_t)__stoi64(f));
}

/* The fixed seed repeats the sequence on later runs. It must not be 0, from which xorshift never
   leaves. */
static uint64_t state = 0x9E3779B97F4A7C15u;

static uint64_t Random(void) { /* xorshift64* */
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return state * 0x2545F4914F6CDD1Du;
}

int main(void) {
    /* Literal values first: a helper and libgcc could agree on a wrong answer only here. */
    Check(__rt_udiv(7, 100) == ((uint64_t)2 << 32 | 14), "100 / 7 is 14 rest 2", __rt_udiv(7, 100), 0);
    /* In two's complement 0xFFFFFFFD is -3 and 0xFFFFFFFF is -1; -3 * 2 - 1 = -7, the remainder
       taking the dividend's sign. */
    Check(__rt_sdiv(2, -7) == ((uint64_t)0xFFFFFFFFu << 32 | 0xFFFFFFFDu), "-7 / 2 is -3 rest -1",
          __rt_sdiv(2, -7), 0);
    uint64_t q, r;
    Divide64(__rt_udiv64, 10, UINT64_MAX, &q, &r);
    Check(q == 1844674407370955161u && r == 5, "(2^64-1) / 10", q, r);
    Divide64(__rt_sdiv64, 3, (uint64_t)INT64_MIN, &q, &r);
    Check((int64_t)q == -3074457345618258602 && (int64_t)r == -2, "-2^63 / 3", q, r);
    Check(Bits(__u64tod(UINT64_MAX)) == Bits(18446744073709551616.0), "2^64-1 rounds up to 2^64", 0, 0);
    Check(Bits(__i64tod(((int64_t)1 << 53) + 1)) == Bits(9007199254740992.0), "2^53+1 ties to even", 0, 0);
    /* Floats near 2^60 are 2^37 apart, so 2^36 is exactly half a step and the final 1 tips it
       upward. Going through a double would lose that 1 and round down to 2^60. */
    Check(FloatBits(__i64tos(((int64_t)1 << 60) + ((int64_t)1 << 36) + 1)) == FloatBits(1152921642045800448.0f),
          "a tie broken by a bit far below it rounds up", 0, 0);
    /* Out-of-range input has no C cast to compare with, so the expected values are written out:
       the nearest limit, and 0 for NaN. */
    Check(__dtou64(1e30) == UINT64_MAX && __dtou64(-5.0) == 0 && __dtou64(NAN) == 0, "__dtou64 out of range", 0, 0);
    Check(__dtoi64(1e30) == INT64_MAX && __dtoi64(-1e30) == INT64_MIN && __dtoi64(NAN) == 0, "__dtoi64 out of range",
          0, 0);

    const uint32_t u32[] = {0, 1, 2, 3, 7, 10, 0x7FFFFFFF, 0x80000000u, 0x80000001u, 0xFFFFFFFEu, 0xFFFFFFFFu};
    const int32_t s32[] = {0, 1, -1, 2, -2, 7, -7, INT32_MAX, -INT32_MAX, INT32_MIN};
    /* The values sit around 2^32, where a carry crosses words, around 2^53, where doubles stop
       holding every integer, and around the sign bit. */
    const uint64_t u64[] = {0, 1, 2, 3, 10, 0xFFFFFFFFu, 0x100000000u, 0x100000001u, (uint64_t)1 << 53,
                            ((uint64_t)1 << 53) + 1, ((uint64_t)1 << 63) - 1, (uint64_t)1 << 63, UINT64_MAX - 1,
                            UINT64_MAX};
    for (size_t a = 0; a < sizeof u32 / sizeof u32[0]; ++a)
        for (size_t b = 0; b < sizeof u32 / sizeof u32[0]; ++b)
            if (u32[b] != 0) CheckUnsigned32(u32[a], u32[b]);
    for (size_t a = 0; a < sizeof s32 / sizeof s32[0]; ++a)
        for (size_t b = 0; b < sizeof s32 / sizeof s32[0]; ++b)
            if (s32[b] != 0 && !(s32[a] == INT32_MIN && s32[b] == -1)) CheckSigned32(s32[a], s32[b]);
    for (size_t a = 0; a < sizeof u64 / sizeof u64[0]; ++a) {
        CheckFromInteger(u64[a]);
        CheckFromInteger((uint64_t)0 - u64[a]);
        for (size_t b = 0; b < sizeof u64 / sizeof u64[0]; ++b) {
            if (u64[b] == 0) continue;
            CheckUnsigned64(u64[a], u64[b]);
            const int64_t x = (int64_t)u64[a], y = (int64_t)u64[b];
            if (!(x == INT64_MIN && y == -1)) CheckSigned64(x, y);
        }
    }
    const double doubles[] = {0.0, -0.0, 0.5, -0.5, 0.999999, 1.0, -1.0, 4294967295.5, 4294967296.0,
                              9007199254740993.0, 9223372036854774784.0, -9223372036854775808.0,
                              18446744073709549568.0};
    for (size_t k = 0; k < sizeof doubles / sizeof doubles[0]; ++k) CheckToInteger(doubles[k]);

    for (int k = 0; k < 200000; ++k) {
        /* The random shift varies the magnitude. Unshifted values would nearly all be close to 64
           bits long, and their quotients small. */
        const uint64_t a = Random() >> (Random() % 64), b = Random() >> (Random() % 64);
        /* The | 1 keeps the 32-bit divisor from being 0; b itself may be 0 and is tested below. */
        const uint32_t a32 = (uint32_t)a, b32 = (uint32_t)(b >> 32) | 1;
        CheckUnsigned32(a32, b32);
        if (!((int32_t)a32 == INT32_MIN && (int32_t)b32 == -1)) CheckSigned32((int32_t)a32, (int32_t)b32);
        if (b != 0) {
            CheckUnsigned64(a, b);
            if (!((int64_t)a == INT64_MIN && (int64_t)b == -1)) CheckSigned64((int64_t)a, (int64_t)b);
        }
        CheckFromInteger(a);
        double d;
        /* Random bits reach all kinds of double, NaN and infinities included, but many are out of
           range or below 1. The second call adds values from 0.25 up to about 2^63, with a real
           fraction while they are small. */
        const uint64_t bits = Random();
        memcpy(&d, &bits, sizeof d);
        CheckToInteger(d);
        CheckToInteger((double)(a >> 1) + 0.25);
    }
    printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
