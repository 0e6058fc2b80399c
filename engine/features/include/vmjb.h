// Facial feature points: eye, brow, nose, mouth, cheek and chin points of one face box.
#ifndef PEXLIN_VMJB_H
#define PEXLIN_VMJB_H

#include "mmem.h"
#include "pexlin_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Results of VMJB_FeatureDetect.
enum {
    VMJB_OK = 0,
    VMJB_ERR_INVALID = 2,   // null record, box, format, mode, or an unsupported combination
    VMJB_ERR_NOMEM = 4,     // out of memory, or a cascade table that cannot be loaded
    VMJB_ERR_CANCELLED = 6, // the progress callback asked to stop
    VMJB_ERR_NO_FACE = 8    // face-and-feature detection found no face
};

// Modes 1..8 write 4, 5, 7, 8, 12, 13, 15 and 16 points; 3, 4, 7 and 8 add cheek and chin points.
#define VMJB_MODE_MIN 1
#define VMJB_MODE_MAX 8
#define VMJB_MAX_POINTS 16

typedef PexPoint VMJB_POINT;  // input-image pixels

typedef struct VMJB_IMAGE {
    int32_t width;
    int32_t height;
    uint32_t format;
    int32_t pitch;   // bytes per row of plane 0
    uint8_t* data;   // plane 0
} VMJB_IMAGE;

typedef struct VMJB_FACEINPUT {
    int32_t left;    // face box in image pixels, inclusive
    int32_t top;
    int32_t right;
    int32_t bottom;
    int32_t orientation;  // 1 up, 2 rotated 90, 3 rotated 270, 4 rotated 180
    VMJB_POINT* points;   // caller's array with room for the mode's points
    int32_t mode;         // 1..8
} VMJB_FACEINPUT;

// Compact cascade tables of the face, nose and mouth detectors.
typedef struct VMJB_MODELS {
    const uint8_t* face;
    const void* reserved;
    const uint8_t* nose;
    const uint8_t* mouth;
} VMJB_MODELS;

// Version record with its texts inline; the bytes after each text are zero.
typedef struct VMJB_Version {
    int32_t codebase;
    int32_t major;
    int32_t minor;
    int32_t build;
    char version[20];
    char date[20];
    char notice[52];
} VMJB_Version;

// Called as progress(done, 0, user); a nonzero answer cancels the request.
typedef int32_t (*VMJB_PROGRESS)(int32_t done, int32_t reserved, void* user);

// Eye-centre engine: two eye rectangles for each face box of an 8-bit image.
typedef struct VS_JORVATH_ENGINE_REC* VS_JORVATH_ENGINE;

typedef struct VS_JORVATH_FACES {
    __tag_rect* rects;        // left, top, right, bottom, all inclusive
    uint32_t* orientations;   // 1 up, 2 rotated 90, 3 rotated 270, 4 rotated 180
    int32_t count;            // 1..15
} VS_JORVATH_FACES;

typedef struct VS_JORVATH_EYE_RECT {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
} VS_JORVATH_EYE_RECT;

typedef struct VS_JORVATH_EYES {
    VS_JORVATH_EYE_RECT eyes[2];
    int32_t count;
} VS_JORVATH_EYES;

// Both arrays belong to the engine and stay valid until its next call or its release.
typedef struct VS_JORVATH_RESULT {
    VS_JORVATH_EYES* faces;
    int32_t* flags;       // 1 for each face that ended with two eyes
    int32_t count;
    int32_t twoEyeFaces;
} VS_JORVATH_RESULT;

#define VS_JORVATH_MAX_FACES 15

// 0; 2 for a null out pointer or an eye table that does not load (none is built in yet); 4 out of memory.
PEXLIN_EXPORT int32_t VS_JORVATH_InitialEngine(MMemMgr manager, VS_JORVATH_ENGINE* engine);
// 0; 2 invalid argument (formats 0x601, 0x701 and 0x801, orientations 1..4); 4 out of memory.
PEXLIN_EXPORT int32_t VS_JORVATH_EyeCenterLocation(VS_JORVATH_ENGINE engine, const __tag_VSVL_OFFSCREEN* image,
                                                   const VS_JORVATH_FACES* faces, VS_JORVATH_RESULT* result);
PEXLIN_EXPORT int32_t VS_JORVATH_UnInitialEngine(VS_JORVATH_ENGINE engine);

PEXLIN_EXPORT int32_t VMJB_FeatureDetect(MMemMgr manager, const VMJB_IMAGE* image, VMJB_FACEINPUT* request,
                                         VMJB_PROGRESS progress, void* user);
PEXLIN_EXPORT const VMJB_Version* Velmora_Jorvath_GetVersion(void);
// Finds the face of a whole image and its points: the face box is written into request, then the
// mode's points. 0; 2 invalid argument; 4 out of memory or a table that does not load; 6 cancelled;
// 8 no face (nothing written). Formats 0x201, 0x204 (24-bit), 0x101, 0x105, 0x401, 0x402 (16-bit), and
// 0x602, 0x801 with the chroma plane(s) right after the luma plane, all rows `pitch` apart (pitch / 2
// for the two chroma planes of 0x602, each `height` rows, V after U). Only whole chroma pairs are read:
// the last column of an odd width takes the pair before it.
PEXLIN_EXPORT int32_t VMJB_FaceFeatureDetect(MMemMgr manager, const VMJB_IMAGE* image, VMJB_FACEINPUT* request,
                                             VMJB_PROGRESS progress, void* user);
// The same pipeline on a raw buffer (16 bits: 565 words as 0x101, 24 bits: 0x201; rows
// (width * bits / 8 + 3) & ~3 bytes apart) with the caller's face, nose and mouth tables, each read no
// further than its size word. The face box goes into request; out gets p0, p7, p8, p10 as (x, y)
// pairs when the result is 0. 0; 2 invalid argument; 4 out of memory or a face table that does not
// load; 8 no face.
PEXLIN_EXPORT int32_t DetectFaceAndFeature(MMemMgr manager, const VMJB_MODELS* models, const uint8_t* data,
                                           int32_t width, int32_t height, int32_t bits, VMJB_FACEINPUT* request,
                                           int32_t out[8]);

#ifdef __cplusplus
}
#endif

#if defined(__arm__) && !defined(__aarch64__) && defined(__cplusplus)
static_assert(sizeof(VMJB_IMAGE) == 20, "feature image record layout");
static_assert(sizeof(VMJB_FACEINPUT) == 28, "feature request layout");
static_assert(sizeof(VMJB_MODELS) == 16, "feature model record layout");
static_assert(sizeof(VMJB_Version) == 108, "feature version record layout");
static_assert(sizeof(VS_JORVATH_FACES) == 12, "eye request layout");
static_assert(sizeof(VS_JORVATH_EYES) == 36, "eye record layout");
static_assert(sizeof(VS_JORVATH_RESULT) == 16, "eye result layout");
#endif

#endif
