// Makeup format codes at the interface and their interior codes.
#include "vts_engine.h"

#include <string.h>

namespace {

// Pairs a format code used at the interface with the one the engine uses internally.
struct FormatRow {
    uint32_t makeup;
    uint32_t interior;
};

const FormatRow kFormats[] = {
    {0x11, VTS_IFMT_GREY1},   {0x12, VTS_IFMT_GREY2}, {0x13, VTS_IFMT_GREY3},  {0x14, VTS_IFMT_GREY4},
    {0x23, VTS_IFMT_YUYV},    {0x123, VTS_IFMT_Y1VY0U}, {0x223, VTS_IFMT_NV12}, {0x323, VTS_IFMT_NV21},
    {0x423, VTS_IFMT_I420},   {0x523, VTS_IFMT_I422}, {0x623, VTS_IFMT_YYUV},  {0x723, VTS_IFMT_UYVY},
    {0x823, VTS_IFMT_YUV444}, {0x923, VTS_IFMT_Y8U4V4}, {0xA23, VTS_IFMT_NV16}, {0xB23, VTS_IFMT_I444},
    {0x33, VTS_IFMT_BGR},     {0x133, VTS_IFMT_RGB},  {0x233, VTS_IFMT_RGB565},
};

}  // namespace

namespace pexlin_makeup {

// Searches the table in order; a code that is not listed comes back unchanged.
uint32_t InteriorCode(uint32_t code) {
    for (const FormatRow& row : kFormats) {
        if (row.makeup == code) {
            return row.interior;
        }
    }
    return code;
}

}  // namespace pexlin_makeup

// Copies the whole descriptor and changes the format in the copy, so both describe the same pixel
// memory. memmove lets out and in be the same object. A null argument writes nothing.
extern "C" __tag_VSVL_OFFSCREEN* VTS_TransToInteriorImgFmt(__tag_VSVL_OFFSCREEN* out, const __tag_VSVL_OFFSCREEN* in) {
    if (out == nullptr || in == nullptr) {
        return out;
    }
    memmove(out, in, sizeof(*out));
    out->format = pexlin_makeup::InteriorCode(out->format);
    return out;
}
