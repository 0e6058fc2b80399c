// Internal records of face region extraction.
#ifndef PEXLIN_VDK_RECORDS_H
#define PEXLIN_VDK_RECORDS_H

#include <stddef.h>
#include <stdint.h>

#include "vdk.h"

#ifdef __cplusplus
extern "C" {
#endif

// One plane of a rectangle of an image.
typedef struct VDK_BLOCK {
    int32_t width;
    int32_t height;
    int32_t pitch;
    uint8_t* data;
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
} VDK_BLOCK;

// Plane image: `depth` bits per channel (8, 32 or 128), `channels` interleaved channels.
typedef struct VDK_RAWIMG {
    int32_t width;
    int32_t height;
    int32_t widthStep;
    int32_t imageSize;
    int32_t channels;
    int32_t depth;
    uint8_t* data;
    uint8_t** rows;
} VDK_RAWIMG;

// One face in the coordinates of its zoomed crop.
typedef struct VDK_FACEREC {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
    int32_t roll;
    int32_t pointCount;
    PexPoint* points;
} VDK_FACEREC;

// One labelled region: inclusive box, area and centroid.
typedef struct VDK_REGION {
    int32_t label;
    int32_t minX;
    int32_t minY;
    int32_t maxX;
    int32_t maxY;
    int32_t area;
    int32_t cx;
    int32_t cy;
} VDK_REGION;

// Mean of channels 0, 1, 2, then their variances.
typedef struct VDK_COLORGAUSS {
    int32_t mean[3];
    int32_t var[3];
} VDK_COLORGAUSS;

typedef struct VDK_REGIONHIST {
    int32_t bins;   // per channel
    int32_t count;  // pixels counted
    int32_t* counts; // bins^3
} VDK_REGIONHIST;

// Running histograms of the video path.
typedef struct VDK_HISTPAIR {
    int32_t bins;
    int32_t foregroundCount;
    int32_t backgroundCount;
    int32_t* foreground;
    int32_t* background;
} VDK_HISTPAIR;

// Histogram of the still path: n[0] x n[1] x n[2] bins; total (counters) or peak (tri-linear).
typedef struct VDK_COLORHIST {
    int32_t n[3];
    int32_t total;
    int32_t* bins;
} VDK_COLORHIST;

typedef struct VDK_RGBHIST {
    int32_t* first;
    int32_t* second;
} VDK_RGBHIST;

typedef struct VDK_FLOWNODE {
    int32_t firstLink;
    int32_t parent;   // link index; VDK_NO_PARENT, VDK_TERMINAL or VDK_ORPHAN
    int32_t next;     // next active node; -1 not active; the last node of a queue points to itself
    int32_t dist;
    int32_t residual; // > 0 toward the source, < 0 toward the sink
    int32_t stamp;
    int32_t flags;    // bit 0: in the sink tree
} VDK_FLOWNODE;

typedef struct VDK_FLOWLINK {
    int32_t head;
    int32_t next;
    int32_t sister;
    int32_t capacity;
} VDK_FLOWLINK;

typedef struct VDK_ORPHAN {
    int32_t node;
    struct VDK_ORPHAN* next;
} VDK_ORPHAN;

enum { VDK_NO_PARENT = -1, VDK_TERMINAL = -2, VDK_ORPHAN_MARK = -3 };

typedef struct VDK_FLOWGRAPH {
    int32_t nodeCount;
    int32_t linkCount;
    VDK_FLOWNODE* nodes;
    VDK_FLOWLINK* links;
    int32_t nodeCapacity;
    int32_t linkCapacity;
    int32_t queue0First;
    int32_t queue0Last;
    int32_t queue1First;
    int32_t queue1Last;
    int32_t time;
    int32_t flow;
    VDK_ORPHAN* orphanFirst;
    VDK_ORPHAN* orphanLast;
    VDK_ORPHAN* freeCells;
    VDK_ORPHAN* blocks;
    int32_t blockSize; // cells per orphan block of the current run
} VDK_FLOWGRAPH;

// Per-face video state.
typedef struct VDK_FACESLOT {
    int32_t valid;
    int32_t* foreground;
    int32_t* background;
    int32_t foregroundTotal;
    int32_t backgroundTotal;
    __tag_rect* previousRect;
    int32_t binCount; // entries of each bin array (they depend on the image format)
} VDK_FACESLOT;

struct VDK_CONTEXT {
    MMemMgr memory;
    int32_t callerOwnsMask;
    int32_t started;
    VDK_MASK* ownMask;
    VDK_FACESLOT slots[VDK_MAX_FACES];
    int32_t acceptFlags;
    VDK_MASK* previousOutput;
    int32_t foreground; // set before every graph cut of this context
    int32_t flowNodes;  // max-flow nodes of the last video call, all faces
};

#ifdef __cplusplus
}
#endif

#endif
