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

// Truncation toward zero, as a conversion to an integer does; the values are whole bytes.
VF Truncate(VF v) { return __builtin_convertvector(__builtin_convertvector(v, VI), VF); }

// Stores the truncated values, each a whole number from 0 to 255, as bytes.
void StoreBytes(std::uint8_t* p, VF v) {
#ifdef VARNELITH_STORE_BYTES
    VARNELITH_STORE_BYTES(p, v);
#else
    const VB b = __builtin_convertvector(__builtin_convertvector(v, VI), VB);
    std::memcpy(p, &b, sizeof b);
#endif
}

// The values table[at[l]] for the kLanes lanes from the first of a block. A file may define
// VARNELITH_GATHER_BLOCK(table, at, first) for its own way of doing that: first is the table
// index of the first lane's source pixel. Source columns never decrease from lane to lane
// and the source is no wider than the output, so every index of a block of 16 lanes (at most
// 6 output columns) lies within 8 source pixels from first: below first + 24 + 3.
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

void MixStore(std::uint8_t* out, VF baseBytes, VF resampled, MixWeights m, VF ratio, VF g) {
    const VF first = m.firstIsBase ? baseBytes : resampled;
    const VF second = m.firstIsBase ? resampled : baseBytes;
    StoreBytes(out, Interpolate(first, ratio, second, g));
}

void MixRow(const std::uint8_t* base, const std::uint8_t* r0, const std::uint8_t* r1, float gy,
            float fy, std::size_t lanes, MixWeights mix, std::uint8_t* out) {
    const VF vgy = Splat(gy), vfy = Splat(fy), ratio = Splat(mix.ratio), g = Splat(mix.g);
    std::size_t k = 0;
    if (fy == 0.0f) {
        // A whole row position: r0 x 1 + r1 x 0 is the byte of r0 itself.
        for (; k + kLanes <= lanes; k += kLanes)
            MixStore(out + k, LoadBytes(base + k), LoadBytes(r0 + k), mix, ratio, g);
    }
    for (; k + kLanes <= lanes; k += kLanes) {
        const VF resampled = Truncate(Interpolate(LoadBytes(r0 + k), vgy, LoadBytes(r1 + k), vfy));
        MixStore(out + k, LoadBytes(base + k), resampled, mix, ratio, g);
    }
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
void HorizontalMixOf(const float* column, const std::int32_t* at0, const std::int32_t* at1,
                   const float* fx, const float* gx, const std::uint8_t* base, std::size_t lanes,
                   MixWeights mix, std::uint8_t* out) {
    const VF ratio = Splat(mix.ratio), g = Splat(mix.g);
    std::size_t k = 0;
    for (; k + kLanes <= lanes; k += kLanes) {
        // Strips hold whole columns, so lane k is channel k % 3 of its pixel.
        const std::int32_t first = at0[k] - static_cast<std::int32_t>(k % 3);
        const VF v1 = kNearby ? Gather(column, at1 + k, first) : GatherAny(column, at1 + k);
        const VF v0 = kNearby ? Gather(column, at0 + k, first) : GatherAny(column, at0 + k);
        const VF resampled = Truncate(Interpolate(v1, LoadFloats(fx + k), v0, LoadFloats(gx + k)));
        MixStore(out + k, LoadBytes(base + k), resampled, mix, ratio, g);
    }
    for (; k < lanes; ++k) {
        const float resampled = TruncateLane(Interpolate(column[at1[k]], fx[k], column[at0[k]], gx[k]));
        out[k] = MixLane(base[k], resampled, mix);
    }
}

void HorizontalMix(const float* column, const std::int32_t* at0, const std::int32_t* at1,
                   const float* fx, const float* gx, const std::uint8_t* base, std::size_t lanes,
                   MixWeights mix, std::uint8_t* out) {
    HorizontalMixOf<true>(column, at0, at1, fx, gx, base, lanes, mix, out);
}

void HorizontalMixSpread(const float* column, const std::int32_t* at0, const std::int32_t* at1,
                         const float* fx, const float* gx, const std::uint8_t* base, std::size_t lanes,
                         MixWeights mix, std::uint8_t* out) {
    HorizontalMixOf<false>(column, at0, at1, fx, gx, base, lanes, mix, out);
}

}  // namespace

const BlendKernels kKernels = {VARNELITH_KERNEL_NAME, MixRow, VerticalRow, HorizontalMix, HorizontalMixSpread};
