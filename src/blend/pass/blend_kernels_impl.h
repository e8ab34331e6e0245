// The blend kernels over vectors of VARNELITH_LANES binary32 values, written with the
// compiler's vector extensions so that one source serves SSE2, AVX2, AVX-512 and NEON.
// Included once per instruction set, inside that set's namespace; everything here has
// internal linkage so that no copy compiled for a wider set is ever shared with another.
// A file that includes it may define VARNELITH_LOAD_BYTES, VARNELITH_STORE_BYTES,
// VARNELITH_WINDOW_LANES, VARNELITH_GATHER_BLOCK(column, windows, offset) and
// VARNELITH_PLANNED_OFFSET(o) with its instruction set's own instructions.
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

// A block of kLanes lanes takes its column values from windows of kWindowLanes values each,
// one window for each kWindowLanes lanes: a file may define VARNELITH_WINDOW_LANES, a divisor
// of kLanes, where its instruction set fetches parts of a vector more cheaply than a whole one.
#ifdef VARNELITH_WINDOW_LANES
constexpr int kWindowLanes = VARNELITH_WINDOW_LANES;
#else
constexpr int kWindowLanes = kLanes;
#endif
static_assert(kLanes % kWindowLanes == 0, "a block holds whole windows");

// The values column[windows[l / kWindowLanes] + offset[l]] of a block's kLanes lanes, each
// offset below kWindowLanes. A file may define VARNELITH_GATHER_BLOCK(column, windows, offset)
// for its own way of doing that. Below 2^24 columns a source column is nearly always the one
// before it or the next one (the source is no wider), and then n neighbouring lanes' source
// lanes, from the lowest (the first lane's, or channel 0 of the next output column where that
// one has the same source column), span fewer than n: where the first two output columns
// share a source column, the rest reach at most one column further a step; where they do
// not, the lanes span no more source lanes than output lanes. But where a position crosses a
// power of two and the source is nearly as wide, the rounding of binary32 positions can step
// two columns (19663 columns from 19657: 16383.999, then 16385): LayOutStrip finds the windows
// that then hold more, and the strip goes to the spread mix. The horizontal mix reads
// column + 3 with the same windows and offsets, the right neighbours.
VF Gather(const float* column, const std::int32_t* windows, const std::int32_t* offset) {
#ifdef VARNELITH_GATHER_BLOCK
    return VARNELITH_GATHER_BLOCK(column, windows, offset);
#else
    VF v;
    for (int l = 0; l < kLanes; ++l) v[l] = column[windows[l / kWindowLanes] + offset[l]];
    return v;
#endif
}

// The byte numbers of float o of a window, 4o .. 4o + 3 from the lowest byte up, as one
// number: what a byte shuffle (SSSE3's pshufb, NEON's tbl) takes to pick that float. Offsets
// past a window (a plan that is not windowed) give numbers no kernel uses.
[[maybe_unused]] std::int32_t FloatBytesOf(std::int32_t o) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(o) * 0x04040404u + 0x03020100u);
}

// How a lane's offset o in its window is kept in the plan, for VARNELITH_GATHER_BLOCK to use
// as it is: a file whose instruction set picks values by byte keeps FloatBytesOf(o).
std::int32_t PlannedOffset(std::int32_t o) {
#ifdef VARNELITH_PLANNED_OFFSET
    return VARNELITH_PLANNED_OFFSET(o);
#else
    return o;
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

template <bool kFirstIsBase>
std::uint8_t MixLane(float baseByte, float resampled, MixWeights m) {
    const float first = kFirstIsBase ? baseByte : resampled;
    const float second = kFirstIsBase ? resampled : baseByte;
    return static_cast<std::uint8_t>(static_cast<std::int32_t>(Interpolate(first, m.ratio, second, m.g)));
}

template <bool kFirstIsBase>
VF Mix(VF baseBytes, VF resampled, VF ratio, VF g) {
    const VF first = kFirstIsBase ? baseBytes : resampled;
    const VF second = kFirstIsBase ? resampled : baseBytes;
    return Interpolate(first, ratio, second, g);
}

// Lane k of a row pair at equal widths: trunc(r0[k] x gy + r1[k] x fy), or at a whole row
// position (fy = 0, where r0 x 1 + r1 x 0 is r0's byte itself) r0[k].
template <bool kWholeRow>
VF RowValue(const std::uint8_t* r0, const std::uint8_t* r1, VF gy, VF fy) {
    if (kWholeRow) return LoadBytes(r0);
    return Truncate(Interpolate(LoadBytes(r0), gy, LoadBytes(r1), fy));
}

template <bool kWholeRow, bool kFirstIsBase>
std::size_t MixRowOf(const std::uint8_t* base, const std::uint8_t* r0, const std::uint8_t* r1, float gy,
                     float fy, std::size_t lanes, MixWeights mix, std::uint8_t* out) {
    const VF vgy = Splat(gy), vfy = Splat(fy), ratio = Splat(mix.ratio), g = Splat(mix.g);
    const auto lane = [&](std::size_t at) {
        return Mix<kFirstIsBase>(LoadBytes(base + at), RowValue<kWholeRow>(r0 + at, r1 + at, vgy, vfy), ratio, g);
    };
    std::size_t k = 0;
    for (; k + 4 * kLanes <= lanes; k += 4 * kLanes)
        StoreFourVectors(out + k, lane(k), lane(k + kLanes), lane(k + 2 * kLanes), lane(k + 3 * kLanes));
    for (; k + kLanes <= lanes; k += kLanes) StoreBytes(out + k, lane(k));
    for (; k < lanes; ++k) {
        const float resampled = TruncateLane(Interpolate(r0[k], gy, r1[k], fy));
        out[k] = MixLane<kFirstIsBase>(base[k], resampled, mix);
    }
    return k;
}

template <bool kFirstIsBase>
void MixRowFor(const std::uint8_t* base, const std::uint8_t* r0, const std::uint8_t* r1, float gy,
               float fy, std::size_t lanes, MixWeights mix, std::uint8_t* out) {
    if (fy == 0.0f)
        MixRowOf<true, kFirstIsBase>(base, r0, r1, gy, fy, lanes, mix, out);
    else
        MixRowOf<false, kFirstIsBase>(base, r0, r1, gy, fy, lanes, mix, out);
}

void MixRow(const std::uint8_t* base, const std::uint8_t* r0, const std::uint8_t* r1, float gy,
            float fy, std::size_t lanes, MixWeights mix, std::uint8_t* out) {
    if (mix.firstIsBase)
        MixRowFor<true>(base, r0, r1, gy, fy, lanes, mix, out);
    else
        MixRowFor<false>(base, r0, r1, gy, fy, lanes, mix, out);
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

// The plan of a strip in blocks of kLanes lanes: each window starts at its lowest source lane,
// and the strip is windowed where every offset is below kWindowLanes (Gather says when).
void LayOutStrip(std::size_t lanes, StripPlan* plan) {
    const std::size_t blockLanes = lanes / kLanes * kLanes;
    bool windowed = true;
    for (std::size_t k = 0; k < blockLanes; k += kWindowLanes) {
        std::int32_t window = plan->at[k];
        for (int l = 1; l < kWindowLanes; ++l) window = plan->at[k + l] < window ? plan->at[k + l] : window;
        plan->window[k / kWindowLanes] = window;
        for (int l = 0; l < kWindowLanes; ++l) {
            const std::int32_t offset = plan->at[k + l] - window;
            plan->offset[k + l] = PlannedOffset(offset);
            windowed = windowed && offset < kWindowLanes;
        }
    }
    plan->windowed = windowed;
    for (std::size_t k = 0; k < lanes; ++k) plan->gx[k] = 1.0f - plan->fx[k];
}

template <bool kFirstIsBase>
void HorizontalMixOf(const float* column, const StripPlan& plan, const std::uint8_t* base, std::size_t lanes,
                     MixWeights mix, std::uint8_t* out) {
    const VF ratio = Splat(mix.ratio), g = Splat(mix.g);
    const auto block = [&](std::size_t k) {
        const std::int32_t* windows = plan.window + k / kWindowLanes;
        const VF v1 = Gather(column + 3, windows, plan.offset + k);
        const VF v0 = Gather(column, windows, plan.offset + k);
        const VF resampled = Truncate(Interpolate(v1, LoadFloats(plan.fx + k), v0, LoadFloats(plan.gx + k)));
        return Mix<kFirstIsBase>(LoadBytes(base + k), resampled, ratio, g);
    };
    std::size_t k = 0;
    for (; k + 4 * kLanes <= lanes; k += 4 * kLanes)
        StoreFourVectors(out + k, block(k), block(k + kLanes), block(k + 2 * kLanes), block(k + 3 * kLanes));
    for (; k + kLanes <= lanes; k += kLanes) StoreBytes(out + k, block(k));
    for (; k < lanes; ++k) {
        const std::int32_t at = plan.at[k];
        const float resampled = TruncateLane(Interpolate(column[at + 3], plan.fx[k], column[at], plan.gx[k]));
        out[k] = MixLane<kFirstIsBase>(base[k], resampled, mix);
    }
}

void HorizontalMix(const float* column, const StripPlan& plan, const std::uint8_t* base, std::size_t lanes,
                   MixWeights mix, std::uint8_t* out) {
    if (mix.firstIsBase)
        HorizontalMixOf<true>(column, plan, base, lanes, mix, out);
    else
        HorizontalMixOf<false>(column, plan, base, lanes, mix, out);
}

template <bool kFirstIsBase>
void HorizontalMixSpreadOf(const float* column, const std::int32_t* at, const float* fx, const std::uint8_t* base,
                           std::size_t lanes, MixWeights mix, std::uint8_t* out) {
    const VF ratio = Splat(mix.ratio), g = Splat(mix.g), one = Splat(1.0f);
    std::size_t k = 0;
    for (; k + kLanes <= lanes; k += kLanes) {
        const VF f = LoadFloats(fx + k);
        const VF resampled = Truncate(Interpolate(GatherAny(column + 3, at + k), f, GatherAny(column, at + k), one - f));
        StoreBytes(out + k, Mix<kFirstIsBase>(LoadBytes(base + k), resampled, ratio, g));
    }
    for (; k < lanes; ++k) {
        const float resampled = TruncateLane(Interpolate(column[at[k] + 3], fx[k], column[at[k]], 1.0f - fx[k]));
        out[k] = MixLane<kFirstIsBase>(base[k], resampled, mix);
    }
}

void HorizontalMixSpread(const float* column, const std::int32_t* at, const float* fx, const std::uint8_t* base,
                         std::size_t lanes, MixWeights mix, std::uint8_t* out) {
    if (mix.firstIsBase)
        HorizontalMixSpreadOf<true>(column, at, fx, base, lanes, mix, out);
    else
        HorizontalMixSpreadOf<false>(column, at, fx, base, lanes, mix, out);
}

}  // namespace

const BlendKernels kKernels = {VARNELITH_KERNEL_NAME, MixRow, VerticalRow, LayOutStrip, HorizontalMix,
                               HorizontalMixSpread};
