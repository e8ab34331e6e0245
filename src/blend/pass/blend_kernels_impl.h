// The blend kernels over vectors of VARNELITH_LANES binary32 values, written with the
// compiler's vector extensions so that one source serves SSE2, AVX2, AVX-512 and NEON.
// Included once per instruction set, inside that set's namespace; everything here has
// internal linkage so that no copy compiled for a wider set is ever shared with another.
// A file that includes it may define VARNELITH_LOAD_BYTES, VARNELITH_STORE_BYTES and
// VARNELITH_GATHER_BLOCK(table, at, first) with its instruction set's own instructions.
// The including file provides <cstring>, <cstdint> and blend_kernels.h.

namespace {

constexpr int kLanes = VARNELITH_LANES;
typedef float VF __attribute__((vector_size(kLanes * 4)));
typedef std::int32_t VI __attribute__((vector_size(kLanes * 4)));
typedef std::uint8_t VB __attribute__((vector_size(kLanes)));

VF Splat(float v) { return VF{} + v; }

// Bytes to binary32 values and back. The including file may define VARNELITH_LOAD_BYTES and
// VARNELITH_STORE_BYTES with the instruction set's own widening and narrowing, which the
// compiler does not find by itself.
VF LoadBytes(const std::uint8_t* p) {
#ifdef VARNELITH_LOAD_BYTES
    return reinterpret_cast<VF>(VARNELITH_LOAD_BYTES(p));
#else
    VB b;
    std::memcpy(&b, p, sizeof b);
    return __builtin_convertvector(__builtin_convertvector(b, VI), VF);
#endif
}

VF LoadFloats(const float* p) {
    VF v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Truncation toward zero, as a conversion to an integer does; the values lie in 0 .. 256. The
// including file may define VARNELITH_TRUNCATE with a rounding instruction that does it in one
// step.
VF Truncate(VF v) {
#ifdef VARNELITH_TRUNCATE
    return reinterpret_cast<VF>(VARNELITH_TRUNCATE(v));
#else
    return __builtin_convertvector(__builtin_convertvector(v, VI), VF);
#endif
}

// Stores the truncated values, each a whole number from 0 to 255, as bytes.
void StoreBytes(std::uint8_t* p, VF v) {
#ifdef VARNELITH_STORE_BYTES
    VARNELITH_STORE_BYTES(p, v);
#else
    const VB b = __builtin_convertvector(__builtin_convertvector(v, VI), VB);
    std::memcpy(p, &b, sizeof b);
#endif
}

// Four vectors of truncated values, 4 x kLanes bytes. The including file may define
// VARNELITH_STORE_FOUR_BYTES(p, a, b, c, d) to narrow them together, which saves most of the
// narrowing steps of four separate stores.
void StoreFourVectors(std::uint8_t* p, VF a, VF b, VF c, VF d) {
#ifdef VARNELITH_STORE_FOUR_BYTES
    VARNELITH_STORE_FOUR_BYTES(p, a, b, c, d);
#else
    StoreBytes(p, a);
    StoreBytes(p + kLanes, b);
    StoreBytes(p + 2 * kLanes, c);
    StoreBytes(p + 3 * kLanes, d);
#endif
}

// The values table[at[l]] for the kLanes lanes from the first of a block. A file may define
// VARNELITH_GATHER_BLOCK(table, at, first) for its own way of doing that: first is the table
// index of the first lane's source pixel. Source columns never decrease from lane to lane
// and step by at most one from output column to output column (the source is no wider), so
// a block of kLanes lanes, which spans at most kLanes / 3 + 2 output columns, has every index
// below first + 3 x (kLanes / 3 + 2): below first + 12 for 8 lanes, first + 18 for 16. The
// horizontal mix reads table + 3 with the same indices, the right neighbours.
VF Gather(const float* table, const std::int32_t* at, [[maybe_unused]] std::int32_t first) {
#ifdef VARNELITH_GATHER_BLOCK
    return VARNELITH_GATHER_BLOCK(table, at, first);
#else
    VF v;
    for (int l = 0; l < kLanes; ++l) v[l] = table[at[l]];
    return v;
#endif
}

// The values table[at[l]] wherever they lie.
VF GatherAny(const float* table, const std::int32_t* at) {
    VF v;
    for (int l = 0; l < kLanes; ++l) v[l] = table[at[l]];
    return v;
}

// The same two steps for one vector and for one lane: each product and the sum rounded.
VF Interpolate(VF a, VF wa, VF b, VF wb) {
    const VF pa = a * wa;
    const VF pb = b * wb;
    return pa + pb;
}

float Interpolate(float a, float wa, float b, float wb) {
    const float pa = a * wa;
    const float pb = b * wb;
    return pa + pb;
}

float TruncateLane(float v) { return static_cast<float>(static_cast<std::int32_t>(v)); }

std::uint8_t MixLane(float baseByte, float resampled, MixWeights m) {
    const float first = m.firstIsBase ? baseByte : resampled;
    const float second = m.firstIsBase ? resampled : baseByte;
    return static_cast<std::uint8_t>(static_cast<std::int32_t>(Interpolate(first, m.ratio, second, m.g)));
}

VF Mix(VF baseBytes, VF resampled, MixWeights m, VF ratio, VF g) {
    const VF first = m.firstIsBase ? baseBytes : resampled;
    const VF second = m.firstIsBase ? resampled : baseBytes;
    return Interpolate(first, ratio, second, g);
}

void MixStore(std::uint8_t* out, VF baseBytes, VF resampled, MixWeights m, VF ratio, VF g) {
    StoreBytes(out, Mix(baseBytes, resampled, m, ratio, g));
}

// Lane k of a row pair at equal widths: trunc(r0[k] x gy + r1[k] x fy), or at a whole row
// position (fy = 0, where r0 x 1 + r1 x 0 is r0's byte itself) r0[k].
template <bool kWholeRow>
VF RowValue(const std::uint8_t* r0, const std::uint8_t* r1, VF gy, VF fy) {
    if (kWholeRow) return LoadBytes(r0);
    return Truncate(Interpolate(LoadBytes(r0), gy, LoadBytes(r1), fy));
}

template <bool kWholeRow>
std::size_t MixRowOf(const std::uint8_t* base, const std::uint8_t* r0, const std::uint8_t* r1, float gy,
                     float fy, std::size_t lanes, MixWeights mix, std::uint8_t* out) {
    const VF vgy = Splat(gy), vfy = Splat(fy), ratio = Splat(mix.ratio), g = Splat(mix.g);
    std::size_t k = 0;
    for (; k + 4 * kLanes <= lanes; k += 4 * kLanes) {
        VF v[4];
        for (int q = 0; q < 4; ++q) {
            const std::size_t at = k + static_cast<std::size_t>(q) * kLanes;
            v[q] = Mix(LoadBytes(base + at), RowValue<kWholeRow>(r0 + at, r1 + at, vgy, vfy), mix, ratio, g);
        }
        StoreFourVectors(out + k, v[0], v[1], v[2], v[3]);
    }
    for (; k + kLanes <= lanes; k += kLanes)
        MixStore(out + k, LoadBytes(base + k), RowValue<kWholeRow>(r0 + k, r1 + k, vgy, vfy), mix, ratio, g);
    return k;
}

void MixRow(const std::uint8_t* base, const std::uint8_t* r0, const std::uint8_t* r1, float gy,
            float fy, std::size_t lanes, MixWeights mix, std::uint8_t* out) {
    std::size_t k = fy == 0.0f ? MixRowOf<true>(base, r0, r1, gy, fy, lanes, mix, out)
                               : MixRowOf<false>(base, r0, r1, gy, fy, lanes, mix, out);
    for (; k < lanes; ++k) {
        const float resampled = TruncateLane(Interpolate(r0[k], gy, r1[k], fy));
        out[k] = MixLane(base[k], resampled, mix);
    }
}

void VerticalRow(const std::uint8_t* r0, const std::uint8_t* r1, float gy, float fy,
                 std::size_t lanes, float* column) {
    const VF vgy = Splat(gy), vfy = Splat(fy);
    std::size_t k = 0;
    for (; k + kLanes <= lanes; k += kLanes) {
        const VF v = Truncate(Interpolate(LoadBytes(r0 + k), vgy, LoadBytes(r1 + k), vfy));
        std::memcpy(column + k, &v, sizeof v);
    }
    for (; k < lanes; ++k) column[k] = TruncateLane(Interpolate(r0[k], gy, r1[k], fy));
}

template <bool kNearby>
void HorizontalMixOf(const float* column, const std::int32_t* at, const float* fx, const std::uint8_t* base,
                     std::size_t lanes, MixWeights mix, std::uint8_t* out) {
    const VF ratio = Splat(mix.ratio), g = Splat(mix.g), one = Splat(1.0f);
    const float* right = column + 3;
    // Strips hold whole columns, so lane k is channel k % 3 of its pixel.
    std::int32_t channel = 0;
    const auto block = [&](std::size_t k) {
        const std::int32_t first = at[k] - channel;
        channel += kLanes % 3;
        channel -= channel >= 3 ? 3 : 0;
        const VF v1 = kNearby ? Gather(right, at + k, first) : GatherAny(right, at + k);
        const VF v0 = kNearby ? Gather(column, at + k, first) : GatherAny(column, at + k);
        const VF f = LoadFloats(fx + k);
        const VF resampled = Truncate(Interpolate(v1, f, v0, one - f));
        return Mix(LoadBytes(base + k), resampled, mix, ratio, g);
    };
    std::size_t k = 0;
    for (; k + 4 * kLanes <= lanes; k += 4 * kLanes) {
        const VF a = block(k), b = block(k + kLanes), c = block(k + 2 * kLanes), d = block(k + 3 * kLanes);
        StoreFourVectors(out + k, a, b, c, d);
    }
    for (; k + kLanes <= lanes; k += kLanes) StoreBytes(out + k, block(k));
    for (; k < lanes; ++k) {
        const float resampled = TruncateLane(Interpolate(right[at[k]], fx[k], column[at[k]], 1.0f - fx[k]));
        out[k] = MixLane(base[k], resampled, mix);
    }
}

void HorizontalMix(const float* column, const std::int32_t* at, const float* fx, const std::uint8_t* base,
                   std::size_t lanes, MixWeights mix, std::uint8_t* out) {
    HorizontalMixOf<true>(column, at, fx, base, lanes, mix, out);
}

void HorizontalMixSpread(const float* column, const std::int32_t* at, const float* fx, const std::uint8_t* base,
                         std::size_t lanes, MixWeights mix, std::uint8_t* out) {
    HorizontalMixOf<false>(column, at, fx, base, lanes, mix, out);
}

}  // namespace

const BlendKernels kKernels = {VARNELITH_KERNEL_NAME, MixRow, VerticalRow, HorizontalMix, HorizontalMixSpread};
