// Filter states: geometry, kernels and mask of one strip filter in one aligned block.
#include <string.h>

#include "vmjb_filters.h"

namespace pexlin_features {

// Lays out the state, integer taps, float taps and mask in one block, so a single free releases
// them. Null means a bad argument or no memory.
VfFilterState* JORVATH_ivfFilterInitAlloc(MMemMgr memory, int32_t width, int32_t kind, int32_t channels, int32_t kw,
                                          int32_t kh, int32_t ax, int32_t ay) {
    // The cap of 4096 also keeps the size sums within 32 bits, as kw * kh is at most 16777216.
    if (width <= 0 || (kind != kVfKind8U && kind != kVfKindInt && kind != kVfKindFloat) || channels < 1 ||
        channels > 4 || kw <= 0 || kh <= 0 || ax < 0 || ay < 0 || ax >= kw || ay >= kh || kw > 4096 || kh > 4096) {
        return nullptr;
    }
    const uint32_t head = (sizeof(VfFilterState) + 7u) & ~7u;
    // Room for both kernels at 4 bytes a tap: kw = 5 and kh = 3 need 32 bytes, taken twice, plus
    // 15 mask bytes rounded up to 16.
    const uint32_t taps = static_cast<uint32_t>(kw + kh) * 4u;
    const uint32_t kernels = 2u * ((taps + 7u) & ~7u);
    const uint32_t mask = (static_cast<uint32_t>(kw * kh) + 7u) & ~7u;
    uint8_t* block = static_cast<uint8_t*>(vfAlloc(head + kernels + mask, memory));
    if (block == nullptr) {
        return nullptr;
    }
    // vfAlloc does not clear, so this is what makes the taps and mask start at zero.
    memset(block, 0, head + kernels + mask);
    VfFilterState* st = reinterpret_cast<VfFilterState*>(block);
    st->kw = kw;
    st->kh = kh;
    st->ax = ax;
    st->ay = ay;
    st->width = width;
    st->kind = kind;
    st->channels = channels;
    st->divisor = 1.0;
    st->memory = memory;
    uint8_t* at = block + head;
    st->ikx = reinterpret_cast<int32_t*>(at);
    st->iky = st->ikx + kw;
    at += (taps + 7u) & ~7u;
    st->fkx = reinterpret_cast<float*>(at);
    st->fky = st->fkx + kw;
    at += (taps + 7u) & ~7u;
    // The mask area is reserved but not in use until mask is pointed at it.
    st->mask = nullptr;
    st->maskArea = at;
    return st;
}

void JORVATH_ivfFilterFree(VfFilterState** state, MMemMgr memory) {
    if (state == nullptr || *state == nullptr) {
        return;
    }
    // vfFree clears only this local copy, so *state is reset separately.
    void* block = *state;
    vfFree(&block, memory);
    *state = nullptr;
}

void ivfSmoothFree(VfFilterState** state, MMemMgr memory) { JORVATH_ivfFilterFree(state, memory); }
void ivfMorphologyFree(VfFilterState** state, MMemMgr memory) { JORVATH_ivfFilterFree(state, memory); }

}  // namespace pexlin_features
