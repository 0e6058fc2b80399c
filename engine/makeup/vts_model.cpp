// Model data: typed records whose templates the engine's slots point into.
#include <string.h>

#include "vts_engine.h"

namespace {

constexpr int32_t kMaxValues = 4;

int32_t Word(const uint8_t* p) {
    int32_t v;
    memcpy(&v, p, sizeof(v));
    return v;
}

// Planes a template format carries in the block, and the bytes of one pixel in each.
int32_t PlaneCount(int32_t format) {
    if (format >= 0x11 && format <= 0x14) {
        return format & 0xF;
    }
    return format == 0x33 ? 1 : 0;
}

struct Record {
    int32_t type;
    int32_t n;
    const uint8_t* anchors;
    int32_t m;
    const uint8_t* values;
    int32_t width;
    int32_t height;
    int32_t format;
    const uint8_t* plane[4];
    int32_t pitch[4];
    int64_t size;
};

// Reads the record at offset; false when it runs past the block or its counts and sizes are not
// of the format.
bool ReadRecord(const uint8_t* data, int64_t length, int64_t offset, Record* r) {
    int64_t at = offset;
    auto need = [&](int64_t bytes) { return bytes >= 0 && at + bytes <= length; };
    if (!need(8)) {
        return false;
    }
    r->type = Word(data + at);
    r->n = Word(data + at + 4);
    at += 8;
    if (r->n < 0 || !need(8 * static_cast<int64_t>(r->n) + 4)) {
        return false;
    }
    r->anchors = data + at;
    at += 8 * static_cast<int64_t>(r->n);
    r->m = Word(data + at);
    at += 4;
    if (r->m < 0 || !need(4 * static_cast<int64_t>(r->m) + 12)) {
        return false;
    }
    r->values = data + at;
    at += 4 * static_cast<int64_t>(r->m);
    r->width = Word(data + at);
    r->height = Word(data + at + 4);
    r->format = Word(data + at + 8);
    at += 12;
    if (r->width < 0 || r->height < 0) {
        return false;
    }
    const int32_t planes = PlaneCount(r->format);
    const int64_t rowBytes = static_cast<int64_t>(r->width) * (r->format == 0x33 ? 3 : 1);
    for (int32_t i = 0; i < 4; ++i) {
        r->plane[i] = nullptr;
        r->pitch[i] = 0;
    }
    for (int32_t i = 0; i < planes; ++i) {
        if (!need(4)) {
            return false;
        }
        const int32_t pitch = Word(data + at);
        at += 4;
        // Rows must hold the template's width, so readers stay inside the block.
        if (pitch < rowBytes || pitch < 0 || !need(static_cast<int64_t>(pitch) * r->height)) {
            return false;
        }
        r->plane[i] = data + at;
        r->pitch[i] = pitch;
        at += static_cast<int64_t>(pitch) * r->height;
    }
    if ((r->type == 0 || r->type == 7) && r->m > kMaxValues) {
        return false;
    }
    // Blush paints every template it is given: a blush record must carry its pixels (or be empty).
    if (r->type == 0 && r->format != 0 && planes == 0) {
        return false;
    }
    if (r->type >= 0 && r->type < VTS_TEMPLATE_SLOTS && r->n > VTS_MAX_ANCHORS) {
        return false;
    }
    r->size = at - offset;
    return true;
}

void CopyValues(const Record& r, uint32_t* list, int32_t* count) {
    for (int32_t i = 0; i < r.m; ++i) {
        list[i] = static_cast<uint32_t>(Word(r.values + 4 * i));
    }
    *count = r.m;
}

}  // namespace

extern "C" int32_t VTS_SetModelData(VTS_CONTEXT e, const VTS_MODEL_DATA* data, int32_t length) {
    if (e == nullptr) {
        return VTS_ERR_NULL;
    }
    if (length <= 0) {
        return VTS_OK;
    }
    if (data == nullptr) {
        return VTS_ERR_NULL;
    }
    // The whole block is checked before any slot changes.
    Record r;
    for (int64_t at = 0; at < length; at += r.size) {
        if (!ReadRecord(data, length, at, &r)) {
            return VTS_ERR_NULL;
        }
    }
    for (int64_t at = 0; at < length; at += r.size) {
        ReadRecord(data, length, at, &r);
        if (r.type < 0 || r.type >= VTS_TEMPLATE_SLOTS) {
            continue;
        }
        VTS_TEMPLATE& slot = e->slots[r.type];
        memset(&slot, 0, sizeof(slot));
        slot.image.format = pexlin_makeup::InteriorCode(static_cast<uint32_t>(r.format));
        slot.image.width = r.width;
        slot.image.height = r.height;
        for (int32_t i = 0; i < 4; ++i) {
            // Templates are only ever read.
            slot.image.plane[i] = const_cast<uint8_t*>(r.plane[i]);
            slot.image.pitch[i] = r.pitch[i];
        }
        // Anchors are copied out of the block, which need not be aligned for them.
        VTS_POINT* anchors = e->slotAnchors[r.type];
        for (int32_t i = 0; i < r.n; ++i) {
            anchors[i] = {Word(r.anchors + 8 * i), Word(r.anchors + 8 * i + 4)};
        }
        slot.points = r.n > 0 ? anchors : nullptr;
        slot.count = r.n;
        if (r.type == 0) {
            CopyValues(r, e->blushColor, &e->blushColorCount);
        } else if (r.type == 7) {
            CopyValues(r, e->type7Color, &e->type7Count);
        }
    }
    return VTS_OK;
}
