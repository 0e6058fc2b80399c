// A planar 4:2:0 host image described as the library's image record. Header only: it needs the
// library's types.
#ifndef PEXLIN_HOST_YUV_OFFSCREEN_H
#define PEXLIN_HOST_YUV_OFFSCREEN_H

#include "pexlin_types.h"
#include "yuv_image.h"

namespace host {

// The image's three planes as an I420 record; the image must outlive the record.
inline __tag_VSVL_OFFSCREEN I420Record(YuvImage& image)
{
    __tag_VSVL_OFFSCREEN d = {};
    d.format = PX_FMT_I420;
    d.width = image.width;
    d.height = image.height;
    d.plane[0] = image.y.data();
    d.plane[1] = image.u.data();
    d.plane[2] = image.v.data();
    d.pitch[0] = image.width;
    d.pitch[1] = image.ChromaWidth();
    d.pitch[2] = image.ChromaWidth();
    return d;
}

}  // namespace host

#endif
