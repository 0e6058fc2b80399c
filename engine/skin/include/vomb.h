// Seamless clone: pastes a template image into a destination so that the pasted pixels keep the
// template's texture while their levels blend with the destination around the masked area.
#ifndef PEXLIN_VOMB_H
#define PEXLIN_VOMB_H

#include "mmem.h"
#include "pexlin_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Results of the VOMB_ functions.
enum {
    VOMB_OK = 0,
    VOMB_ERR_FORMAT = -101,         // unsupported or mismatching formats
    VOMB_ERR_SIZE = -102,           // source and destination sizes differ
    VOMB_ERR_TEMPLATE_SIZE = -103,
    VOMB_ERR_HANDLE = -200,         // null handle or null source
    VOMB_ERR_NOMEM = -201,
    VOMB_ERR_NO_RUNS = -1201        // the mask has nothing the solver can work on
};

// Format codes of VOMB_IMAGE.
enum {
    VOMB_FMT_GREY = 1,
    VOMB_FMT_BGR888 = 2,
    VOMB_FMT_BGR888_ALT = 4,
    VOMB_FMT_YUYV = 6,
    VOMB_FMT_UYVY = 7,
    VOMB_FMT_YUV = 8,
    VOMB_FMT_YUV422_PLANAR = 9,
    VOMB_FMT_YUV420_PLANAR = 10,
    VOMB_FMT_YUV422_LP = 11,
    VOMB_FMT_YUV420_LP = 12,
    VOMB_FMT_Y1VY0U = 13,
    VOMB_FMT_YUV444_PLANAR = 14
};

// Modes of VOMB_Create.
enum { VOMB_MODE_SINGLE = 0, VOMB_MODE_TWO_LEVEL = 1 };

// The same fields as VQL_IMAGE: planes in pitch[]/plane[], or one buffer in data with pitch[0].
typedef struct VOMB_IMAGE {
    int32_t width;
    int32_t height;
    int32_t format;
    int32_t pitch[4];
    uint8_t* plane[4];
    uint8_t* data;
} VOMB_IMAGE;

typedef void* VOMB_HANDLE;

PEXLIN_EXPORT const COMPONENT_VERSION* VOMB_GetVersion(void);
PEXLIN_EXPORT int32_t VOMB_Create(MMemMgr memory, int32_t mode, VOMB_HANDLE* out);
PEXLIN_EXPORT void VOMB_Release(VOMB_HANDLE handle);
// The records are copied; their pixels must stay valid until the last clone.
PEXLIN_EXPORT int32_t VOMB_SetImgTemplate(VOMB_HANDLE handle, const VOMB_IMAGE* image);
PEXLIN_EXPORT int32_t VOMB_SetMskTemplate(VOMB_HANDLE handle, const VOMB_IMAGE* mask);
PEXLIN_EXPORT int32_t VOMB_SetBoundary(VOMB_HANDLE handle, int32_t width);
// Copies src into dst, then clones the image template into dst with its top-left corner at (x, y).
PEXLIN_EXPORT int32_t VOMB_Clone(VOMB_HANDLE handle, const VOMB_IMAGE* src, int32_t x, int32_t y, VOMB_IMAGE* dst,
                                 int32_t reserved1, int32_t reserved2);

#ifdef __cplusplus
}
#endif

#endif
