// Layout conversions between BGR888 and the YUV and RGB layouts: BT.601 full range in Q15.
// Image conversions take (source, source pitch, destination, destination pitch, width, height);
// a planar side is an array of plane pointers and an array of pitches.
#ifndef PEXLIN_VDK_CONVERT_H
#define PEXLIN_VDK_CONVERT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Packed values: YUV as Y << 16 | U << 8 | V, RGB as R << 16 | G << 8 | B.
void vfvideomskd_YUV2RGB(int32_t yuv, int32_t* rgb);
void vfvideomskd_RGB2YUV(int32_t rgb, int32_t* yuv);
uint8_t vfvideomskd_RGB2Y(int32_t r, int32_t g, int32_t b, uint8_t* y);

#define VDK_CONV_ARGS const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, int32_t width, int32_t height
#define VDK_CONV_TO_PLANAR const uint8_t* src, int32_t srcPitch, uint8_t* const* dst, const int32_t* dstPitch, int32_t width, int32_t height
#define VDK_CONV_FROM_PLANAR const uint8_t* const* src, const int32_t* srcPitch, uint8_t* dst, int32_t dstPitch, int32_t width, int32_t height

void vfvideomskd_YUVIMG2BGR(VDK_CONV_ARGS);
void vfvideomskd_BGRIMG2YUV(VDK_CONV_ARGS);
void vfvideomskd_BGRIMG2Y(VDK_CONV_ARGS);
void vfvideomskd_BGRIMG2RGB565(VDK_CONV_ARGS);
void vfvideomskd_RGBIMG2RGB565(VDK_CONV_ARGS);
void vfvideomskd_RGB565IMG2BGR(VDK_CONV_ARGS);
void vfvideomskd_BGRIMG2RGB(VDK_CONV_ARGS);
void vfvideomskd_RGBIMG2BGR(VDK_CONV_ARGS);
void vfvideomskd_BGRIMG2YUYV(VDK_CONV_ARGS);
void vfvideomskd_BGRIMG2UYVY(VDK_CONV_ARGS);
void vfvideomskd_BGRIMG2Y1VY0U(VDK_CONV_ARGS);
void vfvideomskd_BGRIMG2YYUV(VDK_CONV_ARGS);
void vfvideomskd_YUYVIMG2BGR(VDK_CONV_ARGS);
void vfvideomskd_UYVYIMG2BGR(VDK_CONV_ARGS);
void vfvideomskd_Y1VY0UIMG2BGR(VDK_CONV_ARGS);
void vfvideomskd_YYUVIMG2BGR(VDK_CONV_ARGS);
void vfvideomskd_BGRIMG2Y8U4V4(VDK_CONV_ARGS);
void vfvideomskd_Y8U4V4IMG2BGR(VDK_CONV_ARGS);
void vfvideomskd_BGRIMG2YUV444Planar(VDK_CONV_TO_PLANAR);
void vfvideomskd_YUV444PlanarIMG2BGR(VDK_CONV_FROM_PLANAR);
void vfvideomskd_BGRIMG2YUV422Planar(VDK_CONV_TO_PLANAR);
void vfvideomskd_YUV422PlanarIMG2BGR(VDK_CONV_FROM_PLANAR);
void vfvideomskd_BGRIMG2YUV420Planar(VDK_CONV_TO_PLANAR);
void vfvideomskd_YUV420PlanarIMG2BGR(VDK_CONV_FROM_PLANAR);
void vfvideomskd_BGRIMG2YUV422LP(VDK_CONV_TO_PLANAR);
void vfvideomskd_YUV422LPIMG2BGR(VDK_CONV_FROM_PLANAR);
void vfvideomskd_BGRIMG2YUV420LP(VDK_CONV_TO_PLANAR);
void vfvideomskd_YUV420LPIMG2BGR(VDK_CONV_FROM_PLANAR);
void vfvideomskd_BGRIMG2YUV420VU(VDK_CONV_TO_PLANAR);
void vfvideomskd_YUV420VUIMG2BGR(VDK_CONV_FROM_PLANAR);

#ifdef __cplusplus
}
#endif

#endif
