// Internal operations of face region extraction (C linkage, hidden in the shared library).
#ifndef PEXLIN_VDK_INTERNAL_H
#define PEXLIN_VDK_INTERNAL_H

#include "vdk_convert.h"
#include "vdk_math.h"
#include "vdk_records.h"

#ifdef __cplusplus
#include <cstddef>
namespace vdk {
// Allocation through the context's memory handle; null for zero or oversized requests.
void* Alloc(MMemMgr memory, size_t bytes);
// Label counts region areas straight into a block from here, so the cleared memory is what makes
// the counts start at 0 and leaves the centroid of an empty region at (0, 0).
void* AllocZero(MMemMgr memory, size_t bytes);
// Null has to be acceptable: Label hands over all of its blocks after a failed allocation,
// whichever of them came back null. Blocks from MMemAllocAligned8 do not come here; they go back
// through MMemFreeAligned8.
void Free(MMemMgr memory, void* block);
// Float to int32, truncated toward zero and clamped (NaN gives lo).
int32_t TruncClamp(double v, int32_t lo, int32_t hi);
// The lower limit is tested first, so it wins for a small v even if lo is above hi. With limits 0
// and 255, 300 gives 255 and -4 gives 0.
inline int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }
// Points that carry information: trailing (0, 0) padding of a 16- or 95-point record is dropped.
int32_t RealPointCount(const PexPoint* points, int32_t count);
// Cut side of a solved graph's node: the sink tree; free nodes count as source side.
inline bool InSinkTree(const VDK_FLOWGRAPH* g, int32_t node) {
    // Both tests are needed. Bit 0 of flags names the tree, but a node without a parent belongs to
    // neither tree, so a set bit alone would count free nodes as sink side.
    return (g->nodes[node].flags & 1) != 0 && g->nodes[node].parent != VDK_NO_PARENT;
}
// The video cut and matting, also reporting the max-flow nodes used (added to *nodes when not null).
int32_t GrabcutsVideo(MMemMgr memory, const VDK_IMAGE* crop, const VDK_RAWIMG* trimap, const VDK_HISTPAIR* hist,
                      VDK_RAWIMG* result, int32_t* nodes);
// prior is writable while slot is const, so a caller must not count on prior keeping its contents,
// but the histograms are only read.
int32_t FaceMattingVideo(MMemMgr memory, const VDK_IMAGE* crop, const VDK_FACEREC* face, VDK_RAWIMG* prior,
                         const VDK_HISTPAIR* slot, VDK_RAWIMG* result, int32_t* nodes);
// Three channels of crop pixel (x, y): its bytes, or for pixel pairs its own Y and the pair's U, V.
inline void CropColour(const VDK_IMAGE* im, int32_t x, int32_t y, int32_t* c) {
    // The row number is widened before the multiply, so the byte offset is formed in pointer
    // width. Neither x nor y is checked here; the caller keeps them inside the crop.
    const uint8_t* row = im->plane[0] + static_cast<ptrdiff_t>(y) * im->pitch[0];
    // Two neighbouring pixels share four bytes: Y of the even pixel, U, Y of the odd pixel, V.
    if (im->format == VDK_FMT_YUYV) {
        // Integer division finds the pair: x = 5 gives pair 2, which starts at byte 8.
        const uint8_t* p = row + (x / 2) * 4;
        // The low bit of x selects the pixel's own Y, at offset 0 or 2. For x = 5 that is byte 10,
        // while U and V come from bytes 9 and 11, the same ones x = 4 gets.
        c[0] = p[(x & 1) * 2];
        c[1] = p[1];
        c[2] = p[3];
    } else {
        // Every format other than YUYV is read as three interleaved bytes in plane 0, so a planar
        // image must not be passed. Pixel 5 lies in bytes 15 to 17, and the channel order is kept
        // as stored.
        c[0] = row[3 * x];
        c[1] = row[3 * x + 1];
        c[2] = row[3 * x + 2];
    }
}
// Output mask of a call by the ownership rules; cleared on success.
int32_t PrepareOutput(VDK_CONTEXT* ctx, const VDK_IMAGE* image, const VDK_FACEINFO* faces, VDK_MASK* output,
                      bool video);
}  // namespace vdk
extern "C" {
#endif

// ---- Context ----
int32_t vfvideomskd_ResetFaceSlot(VDK_CONTEXT* context, int32_t slot);
// No status is returned, unlike the single-slot reset above, so a caller has nothing to test here.
void vfvideomskd_ResetAllSlots(VDK_CONTEXT* context);

// ---- Images, masks, blocks and face lists ----
int32_t vfvideomskd_ImgCreate(MMemMgr memory, VDK_IMAGE* image, int32_t format, int32_t width, int32_t height);
// Takes the memory handle again; it has to be the one the image's pixels were allocated with.
void vfvideomskd_ImgRelease(MMemMgr memory, VDK_IMAGE* image);
// rect is given in pixels of src, and src itself stays unchanged.
int32_t vfvideomskd_ImgLocRect(MMemMgr memory, const VDK_IMAGE* src, const __tag_rect* rect, VDK_IMAGE* dst);
// Adds a scale to the arguments of ImgLocRect; note that it stands before the rectangle, not after
// it.
int32_t vfvideomskd_ImgLocZoom(MMemMgr memory, const VDK_IMAGE* src, float scale, const __tag_rect* rect, VDK_IMAGE* dst);
// No memory handle is passed, in contrast to ImgZoomOut_Simple below, so the destination has to be
// set up before the call.
int32_t vfvideomskd_ImgZoomOut(const VDK_IMAGE* src, VDK_IMAGE* dst);
int32_t vfvideomskd_ImgZoomOut_Simple(MMemMgr memory, const VDK_IMAGE* src, VDK_IMAGE* dst);
int32_t vfvideomskd_ImgTrans(const VDK_IMAGE* src, VDK_IMAGE* dst);
// The step comes before the two images, so check the argument order when changing from one of the
// calls above.
int32_t vfvideomskd_ImgDownSapling(MMemMgr memory, int32_t step, const VDK_IMAGE* src, VDK_IMAGE* dst);
// This and its counterpart below take no memory handle, so neither can draw new pixels from the
// context's memory.
int32_t vfvideomskd_RAWImg2VDK(const VDK_RAWIMG* raw, VDK_IMAGE* image);
int32_t vfvideomskd_VDK2RAWImg(const VDK_IMAGE* image, VDK_RAWIMG* raw);

int32_t vfvideomskd_BlockCreate(MMemMgr memory, VDK_BLOCK* block, const __tag_rect* rect);
void vfvideomskd_BlockRelease(MMemMgr memory, VDK_BLOCK* block);
// Neither image nor block is const, as toBlock decides which of the two is written. One call
// handles the single plane given by its index.
int32_t vfvideomskd_UpdateBlock(VDK_IMAGE* image, VDK_BLOCK* block, int32_t plane, int32_t toBlock);
// Both blocks must already exist, as there is no memory handle to create dst with.
int32_t vfvideomskd_BlockZoomOut_Simple(const VDK_BLOCK* src, VDK_BLOCK* dst);

int32_t vfvideomskd_MskCreate(MMemMgr memory, VDK_MASK* mask, int32_t width, int32_t height);
void vfvideomskd_MskRelease(MMemMgr memory, VDK_MASK* mask);
// The source comes first here; CopyImg2 for raw images has the two the other way round.
int32_t vfvideomskd_MskCpy(MMemMgr memory, const VDK_MASK* src, VDK_MASK* dst);
// Works in place: the grey levels of the mask are lost, so copy it first if they are needed later.
int32_t vfvideomskd_Thres_Msk(VDK_MASK* mask, int32_t threshold);
// dst is an operand as well as the result, so it must hold a valid mask before the call. Masks can
// be gathered by repeated calls into the same dst.
int32_t vfvideomskd_UnionMask(const VDK_MASK* src, VDK_MASK* dst);
// Union over the pixels of area (clipped to the mask) only: the same as the whole union when src is 0
// outside area.
int32_t vfvideomskd_UnionMaskIn(const VDK_MASK* src, const __tag_rect* area, VDK_MASK* dst);
int32_t vfvideomskd_GetMskArear(const VDK_MASK* mask, int32_t value);
// The rectangle comes back through out, and the return value is separate from it.
int32_t vfvideomskd_MskBound(const VDK_MASK* mask, int32_t value, __tag_rect* out);
// Bound of the pixels of value inside area (clipped to the mask): the same as the whole bound when no
// pixel outside area holds value.
int32_t vfvideomskd_MskBoundIn(const VDK_MASK* mask, int32_t value, const __tag_rect* area, __tag_rect* out);
// src is left alone and the result goes to dst. The argument order is size, then origin, then
// scale.
int32_t vfvideomskd_TransformRect(const __tag_rect* src, __tag_rect* dst, int32_t width, int32_t height,
                                  int32_t x0, int32_t y0, float scale);

// Depth comes before channels: MaxRegion passes 32, 1 to get a label image with one int32_t per
// pixel. Null means failure, and a successful result belongs to the caller until ReleaseImg.
VDK_RAWIMG* vfvideomskd_CreateImg(MMemMgr memory, int32_t width, int32_t height, int32_t depth, int32_t channels);
// Takes the address of the caller's pointer. That pointer may itself be null: MaxRegion releases
// both of its images even when only one could be made.
void vfvideomskd_ReleaseImg(MMemMgr memory, VDK_RAWIMG** image);
// Gives an independent image that may be overwritten; MaxRegion depends on this, as labelling
// changes the border of the image it is given. Null means failure.
VDK_RAWIMG* vfvideomskd_CopyImg(MMemMgr memory, const VDK_RAWIMG* src);
// The destination stands before the source, the reverse of MskCpy and FaceinfoCpy. Swapping them
// would only be caught by the const on src.
int32_t vfvideomskd_CopyImg2(MMemMgr memory, VDK_RAWIMG* dst, const VDK_RAWIMG* src);
// The result is a new image that the caller has to release; both operands are const.
VDK_RAWIMG* vfvideomskd_MskAbstract(MMemMgr memory, const VDK_RAWIMG* a, const VDK_RAWIMG* b);
// The labelling functions read pixels as int32_t and return 0 regions for any other depth, so a
// byte mask has to be widened before it goes there.
void vfvideomskd_U1to_I32(const VDK_RAWIMG* src, VDK_RAWIMG* dst);
// The way back after labelling. Both conversions return nothing and take no memory handle, so dst
// must already have the right size and depth.
void vfvideomskd_I32to_U1(const VDK_RAWIMG* src, VDK_RAWIMG* dst);
void vfvideomskd_Resize_grey(const VDK_RAWIMG* src, VDK_RAWIMG* dst);
void vfvideomskd_Resize_BGR(const VDK_RAWIMG* src, VDK_RAWIMG* dst);
void vfvideomskd_Resize_BGR2(const VDK_RAWIMG* src, VDK_RAWIMG* dst);

int32_t vfvideomskd_FaceinfoCpy(MMemMgr memory, const VDK_FACEINFO* src, VDK_FACEINFO* dst);
// Changes the face list itself, whereas FaceinfoResize below leaves its source as it was and
// writes to dst.
int32_t vfvideomskd_FaceinfoAdjust(VDK_FACEINFO* faces, int32_t width, int32_t height);
// Takes a memory handle because dst gets storage of its own, which FaceinfoRelease gives back.
int32_t vfvideomskd_FaceinfoResize(MMemMgr memory, float scale, const VDK_FACEINFO* src, VDK_FACEINFO* dst);
void vfvideomskd_FaceinfoRelease(MMemMgr memory, VDK_FACEINFO* faces);

// ---- Plane-image operations ----
int32_t vfvideomskd_RGB2Grey(const VDK_RAWIMG* src, VDK_RAWIMG* dst);
int32_t vfvideomskd_ReverseImgClr(const VDK_RAWIMG* src, VDK_RAWIMG* dst);
// bins comes without a length, so the caller must provide room for every counter that can be
// written.
int32_t vfvideomskd_Histgram_Grey(MMemMgr memory, const VDK_RAWIMG* image, int32_t* bins);
// Same counters as above, but a mask decides which pixels take part; the mask has to cover the
// image.
int32_t vfvideomskd_Histgram_Grey_Local(MMemMgr memory, const VDK_RAWIMG* image, const VDK_RAWIMG* mask, int32_t* bins);
// The bin width sets how many counters the caller must provide: a smaller width needs a larger
// array.
int32_t vfvideomskd_Histgram_RBG(const VDK_RAWIMG* image, int32_t binWidth, int32_t* bins);
int32_t vfvideomskd_Thresh_Proces(const VDK_RAWIMG* src, VDK_RAWIMG* dst, int32_t threshold, int32_t mode);
int32_t vfvideomskd_Get_BoundRect(const VDK_RAWIMG* mask, __tag_rect* out);
// The centre is returned through x and y, so both must point to valid storage.
int32_t vfvideomskd_GetMaskCenter(const VDK_RAWIMG* mask, int32_t value, int32_t* x, int32_t* y);
int32_t vfvideomskd_CalcSignedDistance(const VDK_RAWIMG* mask, VDK_RAWIMG* distance, int32_t value);
// The variant with a rectangle; apart from rect its arguments are those of MskBandRegion, in the
// same order.
int32_t vfvideomskd_MskBandRegion_loc(const VDK_MASK* src, VDK_MASK* dst, const __tag_rect* rect, int32_t arm,
                                      int32_t value, int32_t fill);
int32_t vfvideomskd_MskBandRegion(const VDK_MASK* src, VDK_MASK* dst, int32_t arm, int32_t value, int32_t fill);
int32_t vfvideomskd_Line_Erase_X(VDK_RAWIMG* mask, const __tag_rect* rect, int32_t limit);
// Centre and radius are the three values that GetPriorCircle returns.
int32_t vfvideomskd_FillCircle(VDK_RAWIMG* image, int32_t x0, int32_t y0, int32_t radius, int32_t value);
// ellipse has the form that GetPriorEllipse writes, so pass its result on unchanged.
int32_t vfvideomskd_FillEllipse(VDK_RAWIMG* image, const PexPoint* ellipse, int32_t value);
// points16 is the caller's array and needs room for the full 16-point record.
int32_t vfvideomskd_Trans95ptsTo16pts(const PexPoint* points95, PexPoint* points16, int32_t width, int32_t height);
int32_t vfvideomskd_Get_Gradient(const VDK_RAWIMG* image, VDK_RAWIMG* weights);
int32_t vfvideomskd_Get_variance(const VDK_RAWIMG* a, const VDK_RAWIMG* b, VDK_RAWIMG* out, int32_t radius);
// Differs from Get_variance by the mask alone, which stands between the inputs and the output.
int32_t vfvideomskd_Get_local_variance(const VDK_RAWIMG* a, const VDK_RAWIMG* b, const VDK_RAWIMG* mask,
                                       VDK_RAWIMG* out, int32_t radius);
void vfvideomskd_Kmeans(const VDK_RAWIMG* image, VDK_RAWIMG* mask);
int32_t vfvideomskd_ImgAbstract(const VDK_RAWIMG* a, const VDK_RAWIMG* b, VDK_RAWIMG* out);
int32_t vfvideomskd_ImgAdd(const VDK_RAWIMG* a, const VDK_RAWIMG* b, VDK_RAWIMG* out);
int32_t vfvideomskd_ImgIntersect(const VDK_RAWIMG* a, const VDK_RAWIMG* b, VDK_RAWIMG* out);
// dst is the first argument here, and fill supplies the value for what src does not cover.
int32_t vfvideomskd_MakeSameSize(VDK_RAWIMG* dst, const VDK_RAWIMG* src, int32_t fill);
void vfvideomskd_Hollow_Fill(VDK_RAWIMG* image, const __tag_rect* rect);
int32_t vfvideomskd_Shape_filter(const VDK_RAWIMG* mask, const __tag_rect* rect, VDK_RAWIMG* out);

// ---- Morphology, mask transforms and rotation ----
int32_t vfvideomskd_Erosion_cross(MMemMgr memory, VDK_RAWIMG* image, int32_t arm);
int32_t vfvideomskd_Dilate_cross(MMemMgr memory, VDK_RAWIMG* image, int32_t arm);
int32_t vfvideomskd_Dilate(MMemMgr memory, VDK_RAWIMG* image, int32_t radius, int32_t passes, int32_t threshold);
int32_t vfvideomskd_CloseOperation3(MMemMgr memory, VDK_RAWIMG* image, int32_t radius);
int32_t vfvideomskd_CloseOperation2(MMemMgr memory, VDK_RAWIMG* image, int32_t arm);
int32_t vfvideomskd_TranformMsk(MMemMgr memory, VDK_RAWIMG* mask, int32_t x0, int32_t y0, int32_t a, int32_t b,
                                float scale);
int32_t vfvideomskd_TranslateMsk(MMemMgr memory, VDK_RAWIMG* mask, int32_t a, int32_t b);
// Calculates only the size, from plain numbers, so it can be used before any image exists.
int32_t vfvideomskd_GetRolledSize(int32_t width, int32_t height, int32_t angle, int32_t* outWidth, int32_t* outHeight);
// A quarter turn exchanges width and height, so the result comes back as a new image through out
// instead of overwriting the source. The caller releases it.
int32_t vfvideomskd_rotate_clockwise_90(MMemMgr memory, const VDK_RAWIMG* image, VDK_RAWIMG** out);
int32_t vfvideomskd_rotate_clockwise_180(MMemMgr memory, const VDK_RAWIMG* image, VDK_RAWIMG** out);
int32_t vfvideomskd_rotate_unclockwise_90(MMemMgr memory, const VDK_RAWIMG* image, VDK_RAWIMG** out);
// Besides the rotated image, a map is handed back, and both belong to the caller. Keep the map as
// long as the result may have to be turned back.
int32_t vfvideomskd_RotateImgClockwise(MMemMgr memory, const VDK_RAWIMG* image, int32_t angle, VDK_RAWIMG** out,
                                       VDK_RAWIMG** map);
int32_t vfvideomskd_RotateImg(MMemMgr memory, const VDK_RAWIMG* image, int32_t angle, VDK_RAWIMG** out,
                              VDK_RAWIMG** map, int32_t tolerance);
// Needs the map of the very rotation that produced the layout of rotated; a map from another angle
// or size does not fit it.
int32_t vfvideomskd_ReRotateImg(MMemMgr memory, const VDK_RAWIMG* map, const VDK_RAWIMG* rotated, VDK_RAWIMG** out);

// ---- Connected-component labelling ----
// Table entry: parent, minX, minY, maxX, maxY, area, centroid x, centroid y.
enum { VDK_LABEL_FIELDS = 8 };
// Returns the number of regions, 0 for an image it cannot label, or a negative error. The regions
// block then belongs to the caller and is released with Free. Pixels in row 0 and column 0 are
// never labelled, but their values are put back before return.
int32_t vfvideomskd_Connectivity_labeling2(MMemMgr memory, VDK_RAWIMG* values, int32_t background,
                                           VDK_RAWIMG* labels, VDK_REGION** regions);
// Same contract as above with two differences: row 0 and column 0 of values stay overwritten with
// the background, and centroids are float sums, so they may differ by a pixel from the other
// version.
int32_t vfvideomskd_Connectivity_labeling(MMemMgr memory, VDK_RAWIMG* values, int32_t background,
                                          VDK_RAWIMG* labels, VDK_REGION** regions);
// Overwrites values with 255 for the chosen region and 0 elsewhere, and returns the region's pixel
// count. When no region qualifies, both values and out keep what they held. Only the midpoint of
// centre is used.
int32_t vfvideomskd_Maxregion_labeling(MMemMgr memory, VDK_RAWIMG* values, int32_t background, __tag_rect* out,
                                       const __tag_rect* centre);
// As above, but pixels outside the chosen region become 64 instead of 0. The numbering crosses
// over: this one labels with Connectivity_labeling, and the one above with Connectivity_labeling2.
int32_t vfvideomskd_Maxregion_labeling2(MMemMgr memory, VDK_RAWIMG* values, int32_t background, __tag_rect* out,
                                        const __tag_rect* centre);
// Both labels must already have been issued in the table. Returns the smaller of the two roots,
// which is the one that stays a root.
int32_t vfvideomskd_MergeLabels(int32_t* table, int32_t a, int32_t b);

// ---- Max-flow ----
int32_t vfvideomskd_Alloc_Fgraph(MMemMgr memory, VDK_FLOWGRAPH* graph, int32_t nodeCount, int32_t linkCount);
int32_t vfvideomskd_Free_Fgraph(MMemMgr memory, VDK_FLOWGRAPH* graph);
int32_t vfvideomskd_Add_Node(VDK_FLOWGRAPH* graph);
// One call sets both directions: capIJ applies from i to j and capJI from j to i. Both nodes must
// have been added first.
int32_t vfvideomskd_Add_Edge(VDK_FLOWGRAPH* graph, int32_t i, int32_t j, int32_t capIJ, int32_t capJI);
// The source capacity comes before the sink capacity; swapping them would turn the cut around.
int32_t vfvideomskd_Set_t_Weight(VDK_FLOWGRAPH* graph, int32_t node, int32_t source, int32_t sink);
// Call it when all nodes, edges and terminal weights are in place. Afterwards InSinkTree tells the
// side of each node, so the graph must not be freed before the cut has been read.
int32_t vfvideomskd_MaxFlow(MMemMgr memory, VDK_FLOWGRAPH* graph, int32_t blockSize);
void* vfvideomskd_NewOrphanCell(MMemMgr memory, VDK_FLOWGRAPH* graph);
int32_t vfvideomskd_SetOrphan(MMemMgr memory, VDK_FLOWGRAPH* graph, int32_t node);

// ---- Graph-cut energies and histograms ----
int32_t vfvideomskd_Grabcuts_video(MMemMgr memory, const VDK_IMAGE* crop, const VDK_RAWIMG* trimap,
                                   const VDK_HISTPAIR* hist, VDK_RAWIMG* result);
// Takes a rectangle where the video version takes a pair of histograms, so it needs no colour
// model from the caller.
int32_t vfvideomskd_Grabcuts_Img(MMemMgr memory, const VDK_IMAGE* crop, const VDK_RAWIMG* trimap,
                                 const __tag_rect* rect, VDK_RAWIMG* result);
// fgValue and bgValue are the mask values that pick the pixels of the two histograms. The next two
// functions share this argument list.
int32_t vfvideomskd_GetHistgram(MMemMgr memory, const VDK_IMAGE* image, const VDK_RAWIMG* mask, int32_t fgValue,
                                int32_t bgValue, VDK_HISTPAIR* hist);
int32_t vfvideomskd_Histgram_3Chnls(MMemMgr memory, const VDK_IMAGE* image, const VDK_RAWIMG* mask,
                                    int32_t fgValue, int32_t bgValue, VDK_HISTPAIR* hist);
int32_t vfvideomskd_Histo_YUYV(MMemMgr memory, const VDK_IMAGE* image, const VDK_RAWIMG* mask, int32_t fgValue,
                               int32_t bgValue, VDK_HISTPAIR* hist);
int32_t vfvideomskd_HistCreate(MMemMgr memory, VDK_COLORHIST* hist);
void vfvideomskd_HistRelease(MMemMgr memory, VDK_COLORHIST* hist);
// No memory handle is passed, so fg and bg have to come from HistCreate before the call.
int32_t vfvideomskd_Histo_BGR(const VDK_IMAGE* image, const VDK_RAWIMG* mask, int32_t fgValue, int32_t bgValue,
                              VDK_COLORHIST* fg, VDK_COLORHIST* bg);
int32_t vfvideomskd_Hist_YUYV(const VDK_IMAGE* image, const VDK_RAWIMG* mask, int32_t fgValue, int32_t bgValue,
                              VDK_COLORHIST* fg, VDK_COLORHIST* bg);
// Takes the same arguments as Histo_BGR, so the two can be exchanged at a call without touching
// the rest.
int32_t vfvideomskd_Histo_BGR_TriLinear(const VDK_IMAGE* image, const VDK_RAWIMG* mask, int32_t fgValue,
                                        int32_t bgValue, VDK_COLORHIST* fg, VDK_COLORHIST* bg);
int32_t vfvideomskd_Hist_YUYV_TriLinear(const VDK_IMAGE* image, const VDK_RAWIMG* mask, int32_t fgValue,
                                        int32_t bgValue, VDK_COLORHIST* fg, VDK_COLORHIST* bg);
int32_t vfvideomskd_TriLinearSplat(int32_t colour, int32_t* bins, int32_t weight, int32_t n0, int32_t n1, int32_t n2);
int32_t vfvideomskd_Create_RGBHist(MMemMgr memory, VDK_RGBHIST* hist);
void vfvideomskd_Release_RGBHist(MMemMgr memory, VDK_RGBHIST* hist);
// Releases both histograms of a pair together; do not release its members separately as well.
void vfvideomskd_ReleaseHistPair(MMemMgr memory, VDK_HISTPAIR* hist);

// ---- Face crop geometry ----
int32_t vfvideomskd_GetFaceSize(const __tag_rect* rect, const PexPoint* points, int32_t count, int32_t roll,
                                int32_t* size);
int32_t vfvideomskd_GetCropRect(const __tag_rect* rect, int32_t roll, int32_t width, int32_t height,
                                int32_t tolerance, __tag_rect* out);
// Needs the results of the two calls above; the zoom it writes then goes to CropZoomImage with the
// same crop rectangle.
int32_t vfvideomskd_GetZoomScale(const __tag_rect* crop, int32_t size, int32_t roll, float ratio, float* zoom);
int32_t vfvideomskd_CropZoomImage(MMemMgr memory, const VDK_IMAGE* src, float zoom, const __tag_rect* crop,
                                  VDK_IMAGE* out);
int32_t vfvideomskd_ClampFaceRec(VDK_FACEREC* face, int32_t width, int32_t height);
// rect places the face result in the full mask. The mask is updated in place, so it must exist at
// full size already.
int32_t vfvideomskd_PasteFaceMask(const VDK_RAWIMG* face, const __tag_rect* rect, VDK_MASK* mask);

// ---- Final region filter ----
int32_t vfvideomskd_Region_Filter(MMemMgr memory, VDK_RAWIMG* mask, int32_t mode, int32_t lineType,
                                  const VDK_FACEREC* face);
int32_t vfvideomskd_LineFilterByFeaturePts(const VDK_RAWIMG* src, const __tag_rect* rect, int32_t lineType,
                                           const PexPoint* points, VDK_RAWIMG* dst);
int32_t vfvideomskd_Line_Erase(VDK_RAWIMG* mask, const __tag_rect* rect, int32_t limit);
int32_t vfvideomskd_Line_Erase2(VDK_RAWIMG* mask, int32_t limit);
// Overwrites the points, so a second call would rotate them again.
int32_t vfvideomskd_RotatePts(int32_t roll, int32_t width, int32_t height, PexPoint* points, int32_t count);
// Rectangle and point are both changed in place and no status is returned.
void vfvideomskd_RotateRectPt(int32_t roll, int32_t width, int32_t height, __tag_rect* rect, PexPoint* point);

// ---- Colour statistics and region fill ----
int32_t vfvideomskd_Regn_Gauss(const VDK_IMAGE* image, const VDK_RAWIMG* mask, VDK_COLORGAUSS* out);
int32_t vfvideomskd_Regn_Gauss_3Chnls(const VDK_IMAGE* image, const VDK_RAWIMG* mask, VDK_COLORGAUSS* out);
int32_t vfvideomskd_Regn_Gauss_YUYV(const VDK_IMAGE* image, const VDK_RAWIMG* mask, VDK_COLORGAUSS* out);
int32_t vfvideomskd_Region_Gaussian_BGR(const VDK_RAWIMG* image, const VDK_RAWIMG* labels, int32_t value,
                                        VDK_COLORGAUSS* out);
int32_t vfvideomskd_ColorGauss(const VDK_RAWIMG* image, VDK_COLORGAUSS* out);
// inout is read as well as written, so it must hold a computed colour model on entry, not blank
// storage.
int32_t vfvideomskd_Region_Colorgaussian_Local(const VDK_RAWIMG* image, const VDK_RAWIMG* labels, int32_t value,
                                               VDK_COLORGAUSS* inout, const __tag_rect* rect);
int32_t vfvideomskd_Region_Histgram(MMemMgr memory, const VDK_RAWIMG* image, const VDK_RAWIMG* labels,
                                    int32_t value, VDK_REGIONHIST* hist);
int32_t vfvideomskd_Region_Filling(MMemMgr memory, VDK_RAWIMG* image, int32_t value);
int32_t vfvideomskd_Region_Contact(MMemMgr memory, VDK_RAWIMG* image, int32_t value);

// ---- Box filters and mask smoothing ----
int32_t vfvideomskd_AverageFilter_Fast(MMemMgr memory, VDK_RAWIMG* image, int32_t radius);
int32_t vfvideomskd_AverageFilterClr_Fast(MMemMgr memory, VDK_RAWIMG* image, int32_t radius);
int32_t vfvideomskd_SmoothBinaryImg(MMemMgr memory, VDK_RAWIMG* mask, int32_t radius, int32_t passes, int32_t lo,
                                    int32_t hi);
int32_t vfvideomskd_WeakenEdge(MMemMgr memory, VDK_RAWIMG* image, int32_t distance, int32_t steps);
int32_t vfvideomskd_CloseOperation(MMemMgr memory, VDK_RAWIMG* image, int32_t radius, int32_t threshold);

// ---- Clustering, Otsu thresholds and centroids ----
int32_t vfvideomskd_Otsu_Local(MMemMgr memory, const VDK_RAWIMG* grey, const VDK_RAWIMG* mask, VDK_RAWIMG* out,
                               int32_t* score);
int32_t vfvideomskd_Otsu_Local_Rect(MMemMgr memory, const VDK_RAWIMG* grey, const VDK_RAWIMG* mask,
                                    const __tag_rect* rect, int32_t flag, VDK_RAWIMG* out, int32_t* score);
// centres must have room for all k centres; it comes without a length.
int32_t vfvideomskd_KmeansInitial(MMemMgr memory, const VDK_RAWIMG* image, int32_t k, int32_t* centres);
int32_t vfvideomskd_KmeansInitial_local(MMemMgr memory, const VDK_RAWIMG* image, const VDK_RAWIMG* mask,
                                        int32_t k, int32_t* centres);
int32_t vfvideomskd_KmeansNew(MMemMgr memory, const VDK_RAWIMG* image, int32_t k, VDK_RAWIMG* labels);
int32_t vfvideomskd_kmeansNew_local(MMemMgr memory, const VDK_RAWIMG* image, const VDK_RAWIMG* mask, int32_t k,
                                    VDK_RAWIMG* labels);
int32_t vfvideomskd_Kmeans_local(const VDK_RAWIMG* image, const VDK_RAWIMG* mask, VDK_RAWIMG* out);
int32_t vfvideomskd_Kmeans3(const VDK_RAWIMG* image, VDK_RAWIMG* labels);
int32_t vfvideomskd_CalcuCentrScale(const VDK_RAWIMG* labels, int32_t* centre, int32_t* scale, int32_t value);
int32_t vfvideomskd_CalcuCentrRadius(const VDK_RAWIMG* labels, int32_t* centre, int32_t* radius, int32_t value);

// ---- Region refinement by colour models ----
int32_t vfvideomskd_ExtendRegion_ByHistgram(MMemMgr memory, const VDK_RAWIMG* image, VDK_RAWIMG* mask);
int32_t vfvideomskd_RemoveLocalRegion_ByHistgram(MMemMgr memory, const VDK_RAWIMG* image, VDK_RAWIMG* mask,
                                                 int32_t x0, int32_t x1, int32_t level);
int32_t vfvideomskd_RemoveRegion_ByHistgram(MMemMgr memory, const VDK_RAWIMG* image, VDK_RAWIMG* mask,
                                            int32_t level);
int32_t vfvideomskd_RemoveReg_byGauss_BGR(const VDK_RAWIMG* image, VDK_RAWIMG* mask);
int32_t vfvideomskd_RemoveReg_byGauss_YUV(const VDK_RAWIMG* image, VDK_RAWIMG* mask, int32_t mode);
int32_t vfvideomskd_ExtendRegionLocal_ByGauss(const VDK_RAWIMG* image, VDK_RAWIMG* mask, int32_t spread,
                                              const __tag_rect* face);
int32_t vfvideomskd_RemoveRegion_ByGauss(const VDK_RAWIMG* image, VDK_RAWIMG* mask, int32_t level);
int32_t vfvideomskd_Head_Region_Filter(MMemMgr memory, VDK_RAWIMG* mask, const __tag_rect* face, VDK_RAWIMG* out,
                                       int32_t* left, int32_t* right);
int32_t vfvideomskd_Face_Region_Filter(MMemMgr memory, VDK_RAWIMG* mask, const VDK_RAWIMG* grey,
                                       const __tag_rect* face, VDK_RAWIMG* out, int32_t start, int32_t end);

// ---- Initial face region, trimaps and prior maps ----
int32_t vfvideomskd_Init_Face_Rgn(MMemMgr memory, const VDK_IMAGE* crop, const VDK_FACEREC* face, VDK_RAWIMG* region);
// stats: mean of channels 0, 1, 2, then the squared limits T0, T1, T2.
int32_t vfvideomskd_GrowRegion_3Chnls(const VDK_IMAGE* image, const __tag_rect* box, const int32_t* stats,
                                      VDK_RAWIMG* region);
int32_t vfvideomskd_GrowRegion_YUYV(const VDK_IMAGE* image, const __tag_rect* box, const int32_t* stats,
                                    VDK_RAWIMG* region);
int32_t vfvideomskd__BandWidth3(MMemMgr memory, VDK_RAWIMG* region);
int32_t vfvideomskd__BandWidth2(MMemMgr memory, VDK_RAWIMG* region, int32_t width);
int32_t vfvideomskd__BandWidth(MMemMgr memory, VDK_RAWIMG* region, int32_t width);
void vfvideomskd_Parabola(int32_t firstRow, int32_t endRow, int32_t left, int32_t right, VDK_RAWIMG* region,
                          __tag_rect* box);
int32_t vfvideomskd_Generate_Prior_Map5(const __tag_rect* rect, VDK_RAWIMG* region, __tag_rect* box);
void vfvideomskd_Generate_Prior_Map4(int32_t offsetX, int32_t offsetY, const VDK_RAWIMG* mask, VDK_RAWIMG* region,
                                     __tag_rect* box);
// Returns a new image that the caller must release, and leaves both masks as they are.
VDK_RAWIMG* vfvideomskd__GetProbalMask_byPre(MMemMgr memory, const __tag_rect* rect, const VDK_RAWIMG* previous,
                                             const VDK_RAWIMG* current);
int32_t vfvideomskd_GetInitRegionByPre(MMemMgr memory, const VDK_RAWIMG* bgr, const VDK_RAWIMG* previous,
                                       VDK_RAWIMG* region);
// current is both input and result, while previous is only read.
int32_t vfvideomskd_ModifyMaskByPreMask(MMemMgr memory, const VDK_RAWIMG* previous, VDK_RAWIMG* current);
// points is not const, unlike in InitRegion_By16pts below, so hand over a copy if the original
// coordinates are needed afterwards.
int32_t vfvideomskd_InitRegion_By95pts(MMemMgr memory, const VDK_RAWIMG* image, VDK_RAWIMG* region, int32_t flag,
                                       PexPoint* points, __tag_rect* box);
int32_t vfvideomskd_InitRegion_By16pts(const VDK_RAWIMG* image, VDK_RAWIMG* region, const __tag_rect* rect,
                                       const PexPoint* points, __tag_rect* box);
int32_t vfvideomskd_Extend_InitRegion(const VDK_RAWIMG* bgr, VDK_RAWIMG* region, const __tag_rect* rect,
                                      const __tag_rect* regionBox, int32_t layout, const PexPoint* points);

// ---- Still and video matting ----
int32_t vfvideomskd_Facematting_Img(MMemMgr memory, const VDK_IMAGE* crop, const VDK_FACEREC* face, VDK_RAWIMG* result);
int32_t vfvideomskd_GetPriorEllipse(const PexPoint* points16, PexPoint* ellipse, int32_t width, int32_t height);
int32_t vfvideomskd_GetPriorCircle(const PexPoint* points16, PexPoint* centre, int32_t* radius);
// Takes the arguments of vdk::FaceMattingVideo except the node count; prior is writable here too.
int32_t vfvideomskd_FaceMatting_video(MMemMgr memory, const VDK_IMAGE* crop, const VDK_FACEREC* face,
                                      VDK_RAWIMG* prior, const VDK_HISTPAIR* slot, VDK_RAWIMG* result);
// Acceptance of a video result against the face rectangle in crop pixels.
int32_t vfvideomskd_AcceptFace(const VDK_RAWIMG* result, const __tag_rect* face, int32_t roll);

#ifdef __cplusplus
}
#endif

#endif
