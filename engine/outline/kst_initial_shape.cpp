// Initial outline shape: the mean shape in the face rectangle and its rebuild from the key points.
#include "kst_initial_shape.h"

#include <math.h>

namespace kst {

// Fraction of the face rectangle's width for each outline point, in the order of the KST_POINT
// layout; Rect2Guess pairs entry i here with entry i of map_y, so both tables must keep the same
// order.
const float map_x[KST_POINT_COUNT] = {
    0.082511f, 0.081832f, 0.088127f, 0.105435f, 0.13779f, 0.187716f, 0.251203f, 0.32454f,
    0.410829f, 0.510659f, 0.61064f, 0.697164f, 0.770739f, 0.834473f, 0.884626f, 0.917115f,
    0.934499f, 0.940851f, 0.940283f, 0.187459f, 0.243704f, 0.302379f, 0.36167f, 0.391133f,
    0.420596f, 0.388765f, 0.356933f, 0.300193f, 0.246756f, 0.600398f, 0.659577f, 0.718945f,
    0.77776f, 0.805944f, 0.834128f, 0.804373f, 0.774618f, 0.721043f, 0.664196f, 0.236892f,
    0.256316f, 0.27574f, 0.318812f, 0.361204f, 0.380243f, 0.399281f, 0.379599f, 0.359917f,
    0.317941f, 0.276619f, 0.256756f, 0.622007f, 0.641075f, 0.660142f, 0.702575f, 0.745676f,
    0.765134f, 0.784592f, 0.764682f, 0.744771f, 0.703386f, 0.66137f, 0.641689f, 0.462152f,
    0.457749f, 0.445482f, 0.398478f, 0.397041f, 0.479899f, 0.540759f, 0.623915f, 0.622466f,
    0.575323f, 0.563158f, 0.558888f, 0.334151f, 0.390739f, 0.447218f, 0.510525f, 0.573958f,
    0.630642f, 0.687345f, 0.633354f, 0.578084f, 0.510498f, 0.442977f, 0.387838f, 0.378751f,
    0.444605f, 0.510565f, 0.576658f, 0.64269f, 0.578281f, 0.510562f, 0.442989f,
};

// Fractions of the rectangle's height, not limited to 1: points 8 to 10 lie just above 1, so the
// guessed chin falls below the rectangle's bottom edge.
const float map_y[KST_POINT_COUNT] = {
    0.301725f, 0.422636f, 0.535598f, 0.649108f, 0.755536f, 0.846852f, 0.921153f, 0.980215f,
    1.022014f, 1.038195f, 1.022186f, 0.98057f, 0.921683f, 0.847475f, 0.756215f, 0.649706f,
    0.53604f, 0.422905f, 0.301811f, 0.21988f, 0.175273f, 0.167289f, 0.17721f, 0.195813f,
    0.214415f, 0.216253f, 0.218091f, 0.213252f, 0.215404f, 0.214241f, 0.17707f, 0.167145f,
    0.17517f, 0.197498f, 0.219826f, 0.21753f, 0.215234f, 0.213085f, 0.217917f, 0.310143f,
    0.295709f, 0.281275f, 0.271262f, 0.281796f, 0.296682f, 0.311567f, 0.319219f, 0.32687f,
    0.332023f, 0.327341f, 0.319406f, 0.311471f, 0.296585f, 0.281699f, 0.271168f, 0.2812f,
    0.295639f, 0.310077f, 0.318691f, 0.327304f, 0.331985f, 0.326793f, 0.319132f, 0.289308f,
    0.367113f, 0.439576f, 0.489254f, 0.558696f, 0.583084f, 0.583086f, 0.558634f, 0.489186f,
    0.439639f, 0.367099f, 0.289283f, 0.715585f, 0.688742f, 0.676776f, 0.676754f, 0.676781f,
    0.688764f, 0.71565f, 0.766606f, 0.79458f, 0.805551f, 0.794528f, 0.766507f, 0.720469f,
    0.708583f, 0.709225f, 0.708597f, 0.720513f, 0.745126f, 0.752766f, 0.74511f,
};


namespace {

// Key points: eye corners 0, 3 (image-left) and 4, 7 (image-right), brow ends 1, 2, 5, 6, mouth
// corners 8, 10, lip centres 9 (upper) and 11 (lower), cheeks 12, 13, chin 14, nose 15.
struct P {
    int32_t x;
    int32_t y;
};

// d * f >> 10 (the floor of the fraction f / 1024 of d), without overflow.
int32_t Frac(int32_t d, int32_t f) { return static_cast<int32_t>((static_cast<int64_t>(d) * f) >> 10); }
// The shift floors while a division truncates: -3 >> 1 is -2, but -3 / 2 is -1.
int32_t Shr(int32_t v, int n) { return static_cast<int32_t>(static_cast<int64_t>(v) >> n); }
// Added in 64 bits because a signed int32 overflow would be undefined behaviour.
int32_t Sum(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<int64_t>(a) + b); }
int32_t Diff(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<int64_t>(a) - b); }
// (a + b) / 2 toward zero, or the floor.
int32_t Half(int32_t a, int32_t b, bool floor) {
    // The two roundings differ only for odd negative sums: for a sum of -3 the floor gives -2 and
    // the division gives -1.
    const int64_t s = static_cast<int64_t>(a) + b;
    return static_cast<int32_t>(floor ? s >> 1 : s / 2);
}

// A double truncated toward zero, kept in range.
int32_t Trunc(double v) {
    // NaN is the one value that differs from itself; it becomes 0, since casting it, or a value
    // outside the int32 range, to an integer is undefined.
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}

int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }
int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }

// Quarter q (1, 2, 3) of d, floored.
int32_t Quarter(int32_t d, int q) { return q == 1 ? Shr(d, 2) : q == 2 ? Shr(d, 1) : Frac(d, 768); }

// The point q quarters of the way from S along d, moved down by offset.
KST_POINT Along(P S, P d, int q, int32_t offset) {
    // y grows downwards, so a negative offset raises the point. With S (100, 50), d (40, 8), q 1
    // and offset -6 the result is (110, 46).
    return {Sum(S.x, Quarter(d.x, q)), Sum(Sum(S.y, Quarter(d.y, q)), offset)};
}

KST_POINT Mid(const KST_POINT& a, P b, bool floor) { return {Half(a.x, b.x, floor), Half(a.y, b.y, floor)}; }

// Brow ring of 10 from S (index b) to E: upper edge b+1..b+4, lower edge back b+6..b+9.
void Brow(KST_POINT* out, int32_t b, P S, P E, bool floor) {
    const P d = {Diff(E.x, S.x), Diff(E.y, S.y)};
    // Half the brow's thickness, about 15% of its horizontal span: a span of 100 gives 15. It is
    // taken from x alone, so E must lie to the right of S for the upper edge to come out above the
    // lower one.
    const int32_t s = Frac(d.x, 154);
    out[b] = {S.x, S.y};
    out[b + 5] = {E.x, E.y};
    for (int q = 1; q <= 3; ++q) out[b + q] = Along(S, d, q, -s);
    // Halfway between the last raised point and the end E, which closes the ring smoothly; it
    // reads out[b + 3], so the loop has to run first. In the same way b + 7 is written before b +
    // 6.
    out[b + 4] = Mid(out[b + 3], E, floor);
    out[b + 7] = Along(S, d, 3, s);
    out[b + 6] = Mid(out[b + 7], E, floor);
    out[b + 8] = Along(S, d, 2, s);
    out[b + 9] = Along(S, d, 1, s);
}

// Eye ring of 12 from S (index e) to E: upper lid e+1..e+5, lower lid back e+7..e+11.
void Eye(KST_POINT* out, int32_t e, P S, P E, bool floor) {
    const P d = {Diff(E.x, S.x), Diff(E.y, S.y)};
    // Each lid stands a quarter of the eye's width away from the corner line, so an eye 40 wide
    // opens 10 up and 10 down.
    const int32_t s = Shr(d.x, 2);
    out[e] = {S.x, S.y};
    out[e + 6] = {E.x, E.y};
    // Fills e+2, e+3 and e+4; the points beside the corners, e+1 and e+5, are then averaged from
    // these and must come after.
    for (int q = 1; q <= 3; ++q) out[e + 1 + q] = Along(S, d, q, -s);
    out[e + 1] = Mid(out[e + 2], S, floor);
    out[e + 5] = Mid(out[e + 4], E, floor);
    // The lower lid is stored from E back to S, so the index falls as q rises: q 1 writes e+10 and
    // q 3 writes e+8.
    for (int q = 1; q <= 3; ++q) out[e + 11 - q] = Along(S, d, q, s);
    out[e + 7] = Mid(out[e + 8], E, floor);
    out[e + 11] = Mid(out[e + 10], S, floor);
}

// Steps 2 to 7 of the rebuild; guess selects the mode-0 variant (integer point 0, floor halves,
// the lower lip pushed down by 307/1024 of the lip-centre distance).
void Rebuild(KST_POINT* out, const KST_POINT* G, const KST_RECT& r, const P* K, bool guess) {
    const int32_t X = r.x, W = r.w;
    const int64_t right = static_cast<int64_t>(X) + W;
    // The right edge is summed in 64 bits and capped, so a rectangle near the int32 limit cannot
    // wrap to a negative edge.
    const int32_t XW = right > INT32_MAX ? INT32_MAX : static_cast<int32_t>(right);
    // The caller must set anchors 4, 9 and 14 before the call. Rebuild writes each of the other 92
    // points but leaves these three as they are; the remaining contour hangs from them.
    const KST_POINT P4 = out[4], P9 = out[9], P14 = out[14];

    // Contour.
    static const int32_t kLeft[4][3] = {{0, 164, 819}, {1, 123, 614}, {2, 82, 410}, {3, 41, 205}};
    // Height towards which the left contour climbs: the mean of a detected brow end and a guessed
    // brow point. The table's last column is the share of that climb, so point 0 goes about 80% of
    // the way from anchor 4.
    const int32_t rl = Shr(Sum(K[1].y, G[35].y), 1);
    for (const auto& e : kLeft) {
        // Steps outwards from anchor 4 by 4% to 16% of its horizontal distance to the chin anchor.
        const int32_t hx = Diff(P4.x, Frac(Diff(P9.x, P4.x), e[1]));
        int32_t x;
        if (guess && e[0] == 0) {
            // The weights 205 and 819 add up to 1024, but each product is floored separately, so
            // the result can be a pixel lower than the other branch: hx 90 and X 100 give 18 + 79
            // = 97.
            x = Sum(Frac(hx, 205), Frac(Max(hx, X), 819));
        } else {
            // A point beyond the rectangle's left edge keeps only a fifth of its overshoot: hx 90
            // with X 100 gives 98. A point inside the edge is unchanged.
            x = Trunc(0.2 * hx + 0.8 * Max(hx, X));
        }
        out[e[0]] = {x, Diff(P4.y, Frac(Diff(P4.y, rl), e[2]))};
    }
    // Index, x fraction and y fraction along the anchor segment. On the left y runs ahead of x and
    // on the right x runs ahead of y, so both sides bulge below the straight line between the
    // anchors and form a rounded jaw.
    static const int32_t kLower[8][3] = {{5, 123, 266},  {6, 287, 512},  {7, 492, 768},  {8, 737, 942},
                                         {10, 246, 61},  {11, 471, 205}, {12, 676, 430}, {13, 901, 737}};
    for (const auto& e : kLower) {
        const KST_POINT& a = e[0] < 9 ? P4 : P9;
        const KST_POINT& b = e[0] < 9 ? P9 : P14;
        out[e[0]] = {Sum(a.x, Frac(Diff(b.x, a.x), e[1])), Sum(a.y, Frac(Diff(b.y, a.y), e[2]))};
    }
    static const int32_t kRight[4][3] = {{15, 41, 205}, {16, 82, 410}, {17, 123, 614}, {18, 164, 819}};
    const int32_t rr = Shr(Sum(G[31].y, G[47].y), 1);
    for (const auto& e : kRight) {
        // Mirror of the left side: steps outwards from anchor 14, with the overshoot damped
        // against the right edge XW.
        const int32_t hx = Sum(P14.x, Frac(Diff(P14.x, P9.x), e[1]));
        out[e[0]] = {Trunc(0.2 * hx + 0.8 * Min(hx, XW)), Diff(P14.y, Frac(Diff(P14.y, rr), e[2]))};
    }

    Brow(out, 19, K[1], K[2], guess);
    Brow(out, 29, K[5], K[6], guess);
    Eye(out, 39, K[0], K[3], guess);
    Eye(out, 51, K[4], K[7], guess);

    // Nose, from the inner eye corners and the nose point.
    const P K3 = K[3], K4 = K[4], N = K[15];
    // Gap between the inner eye corners, which sets the nose's width. With corners at 180 and 220
    // and the nose point at 200, the bridge lines fall at 190 and 210 and the wings at 180 and
    // 220.
    const double D = static_cast<double>(K4.x) - K3.x;
    const int32_t x63 = Trunc(K3.x + 0.25 * D), x66 = Trunc(N.x - 0.5 * D), x70 = Trunc(N.x + 0.5 * D);
    const int32_t x72 = Trunc(K4.x - 0.25 * D);
    // Each side measures its height from its own eye corner, so a tilted face gets a different
    // spacing left and right.
    const double dl = static_cast<double>(N.y) - K3.y, dr = static_cast<double>(N.y) - K4.y;
    out[63] = {x63, K3.y};
    out[64] = {x63, Trunc(K3.y + 0.3 * dl)};
    out[65] = {x63, Trunc(K3.y + 0.4 * dl)};
    out[66] = {x66, Trunc(N.y - 0.2 * dl)};
    out[67] = {x66, N.y};
    out[68] = {Trunc(N.x - 0.2 * (static_cast<double>(N.x) - K3.x)), Trunc(N.y + 0.2 * dl)};
    // N.x - K4.x is normally negative, so the subtraction moves this point right of the nose
    // point: 200 with a corner at 220 gives 204.
    out[69] = {Trunc(N.x - 0.2 * (static_cast<double>(N.x) - K4.x)), Trunc(N.y + 0.2 * dr)};
    out[70] = {x70, N.y};
    out[71] = {x70, Trunc(N.y - 0.2 * dr)};
    out[72] = {x72, Trunc(K4.y + 0.4 * dr)};
    out[73] = {x72, Trunc(K4.y + 0.3 * dr)};
    out[74] = {x72, K4.y};

    // Outer lip line.
    const P K8 = K[8], K9 = K[9], K10 = K[10], K11 = K[11];
    const int32_t lip = Diff(K11.y, K9.y);
    // Height of the lower lip's outer edge, placed below key point 11 by about a third of the
    // lip-centre distance. A distance of 30 adds 10, or 8 in the guess variant. The lower points
    // of both lip lines are built from L.
    const int32_t L = Sum(K11.y, guess ? Frac(lip, 307) : lip / 3);
    out[75] = {K8.x, K8.y};
    out[76] = {Sum(K8.x, Frac(Diff(K9.x, K8.x), 341)), Sum(K8.y, Shr(Diff(K9.y, K8.y), 1))};
    // Two thirds of the way across but five sixths of the way up, so the upper lip rises quickly
    // from the corner and flattens towards its centre.
    out[77] = {Sum(K8.x, Frac(Diff(K9.x, K8.x), 683)), Sum(K8.y, Frac(Diff(K9.y, K8.y), 853))};
    out[78] = {K9.x, K9.y};
    out[79] = {Sum(K9.x, Frac(Diff(K10.x, K9.x), 341)), Sum(K9.y, Frac(Diff(K10.y, K9.y), 171))};
    out[80] = {Sum(K9.x, Frac(Diff(K10.x, K9.x), 683)), Sum(K9.y, Shr(Diff(K10.y, K9.y), 1))};
    out[81] = {K10.x, K10.y};
    out[82] = {Diff(K10.x, Frac(Diff(K10.x, K11.x), 341)), Diff(K10.y, Frac(Diff(K10.y, L), 853))};
    out[83] = {Diff(K10.x, Frac(Diff(K10.x, K11.x), 683)), L};
    out[84] = {K11.x, L};
    out[85] = {Diff(K11.x, Frac(Diff(K11.x, K8.x), 341)), Diff(L, Frac(Diff(L, K8.y), 68))};
    out[86] = {Diff(K11.x, Frac(Diff(K11.x, K8.x), 683)), Diff(L, Frac(Diff(L, K8.y), 341))};

    // Inner lip line.
    const int32_t g = Shr(Diff(K10.x, K8.x), 3);
    // The inner line is inset by an eighth of the mouth's width at each end: a mouth 80 wide gives
    // g 10 and m 60.
    const int32_t xl = Sum(K8.x, g), xr = Diff(K10.x, g), m = Diff(xr, xl);
    // The inner upper edge sits a quarter of the lip height below the outer one, the inner lower
    // edge about 45% above L. As the two shares stay below 1, the edges do not cross at the
    // centre: a height of 40 gives 10 and 18, leaving 12 open.
    const int32_t t = Shr(Diff(L, K9.y), 2), u = Frac(Diff(L, K9.y), 461);
    out[87] = {xl, K8.y};
    // Takes its height from outer point 77, as points 90 and 94 do from 79 and 85, so the outer
    // line must be complete before the inner one.
    out[88] = {Sum(xl, Shr(m, 2)), Sum(out[77].y, t)};
    out[89] = {Sum(xl, Shr(m, 1)), Sum(K9.y, t)};
    out[90] = {Sum(xl, Frac(m, 768)), Sum(out[79].y, t)};
    out[91] = {xr, K10.y};
    out[92] = {Sum(xl, Frac(m, 768)), Diff(L, u)};
    out[93] = {Sum(xl, Shr(m, 1)), Diff(L, u)};
    out[94] = {Sum(xl, Shr(m, 2)), Diff(out[85].y, u)};
}

void Guess(KST_POINT* out, const KST_RECT& r) {
    int32_t g[2 * KST_POINT_COUNT];
    Rect2Guess(r, g, map_x, map_y);
    for (int32_t i = 0; i < KST_POINT_COUNT; ++i) out[i] = {g[2 * i], g[2 * i + 1]};
}

}  // namespace

void Rect2Guess(const KST_RECT& rect, int32_t out[2 * KST_POINT_COUNT], const float* mapX, const float* mapY) {
    const float X = static_cast<float>(rect.x), Y = static_cast<float>(rect.y);
    const float W = static_cast<float>(rect.w), H = static_cast<float>(rect.h);
    for (int32_t i = 0; i < KST_POINT_COUNT; ++i) {
        // Output is interleaved x, y and is not clamped to the rectangle: with y 100 and h 200,
        // point 9 gets 307, below the bottom edge at 300.
        out[2 * i] = Trunc(X + W * mapX[i]);
        out[2 * i + 1] = Trunc(Y + H * mapY[i]);
    }
}

int32_t GetFacialFeatures(MMemMgr manager, const KST_IMAGE* work, int32_t x, int32_t y, int32_t w, int32_t h,
                          VMJB_POINT out[kKeyPoints]) {
    VMJB_POINT* scratch = static_cast<VMJB_POINT*>(MMemAlloc(manager, kKeyPoints * sizeof(VMJB_POINT)));
    // On this path out is left untouched, so the caller must check the result before reading the
    // points.
    if (scratch == nullptr) return kFeatureScratchFailed;
    // Cleared so that points the detector does not write reach the caller as (0, 0) instead of
    // uninitialised memory.
    for (int32_t i = 0; i < kKeyPoints; ++i) scratch[i] = {0, 0};
    // The feature points read the work image in its own layout: a grey or BGR work image described
    // as packed 4:2:2 would be refused for its pitch or read as the wrong bytes.
    const uint32_t format = work->format == 0x701 || work->format == 0x201 ? work->format : 0x501u;
    VMJB_IMAGE image = {work->width, work->height, format, work->pitch, work->data};
    // A face reaching the work image's last column or row keeps its box inside the image.
    const int64_t right = static_cast<int64_t>(x) + w, bottom = static_cast<int64_t>(y) + h;
    // The box is passed as corner coordinates, not as a size. In a work image 400 wide, x 300 with
    // w 150 reaches 450 and is cut to 399.
    VMJB_FACEINPUT request = {x > 0 ? x : 0,
                              y > 0 ? y : 0,
                              static_cast<int32_t>(right < work->width - 1 ? right : work->width - 1),
                              static_cast<int32_t>(bottom < work->height - 1 ? bottom : work->height - 1),
                              PX_ORIENT_UP,
                              scratch,
                              8};
    const int32_t res = VMJB_FeatureDetect(manager, &image, &request, nullptr, nullptr);
    // Copied whatever the result, so after a failure out may hold zeros or partial points; only
    // the returned code tells.
    for (int32_t i = 0; i < kKeyPoints; ++i) out[i] = scratch[i];
    MMemFree(manager, scratch);
    return res;
}

void InitialPnt(KST_POINT out[KST_POINT_COUNT], int32_t x, int32_t y, int32_t w, int32_t h,
                const VMJB_POINT key[kKeyPoints]) {
    const KST_RECT r = {x, y, w, h};
    KST_POINT G[KST_POINT_COUNT];
    Guess(G, r);
    // Starting from the full guess gives anchors 4, 9 and 14 a fallback when a test below rejects
    // the detected point.
    for (int32_t i = 0; i < KST_POINT_COUNT; ++i) out[i] = G[i];
    P K[kKeyPoints];
    for (int32_t i = 0; i < kKeyPoints; ++i) K[i] = {key[i].x, key[i].y};

    // Contour anchors, each taken only when plausible.
    const double eyeL = static_cast<double>(K[3].x) - K[0].x, eyeR = static_cast<double>(K[7].x) - K[4].x;
    // A cheek counts only when it lies within 1.2 eye widths of the outer eye corner horizontally:
    // an eye 40 wide allows less than 48. A zero or negative eye width fails the test and keeps
    // the guess.
    if (fabs(static_cast<double>(K[0].x) - K[12].x) < 1.2 * eyeL) out[4] = {K[12].x, K[12].y};
    if (fabs(static_cast<double>(K[13].x) - K[7].x) < 1.2 * eyeR) out[14] = {K[13].x, K[13].y};
    const double drop = static_cast<double>(K[14].y) - K[11].y;
    // The chin must lie more than 60% of the way from the lower lip to the rectangle's bottom:
    // with the lip at 400 and the bottom at 500, below 460.
    if (drop > 0.6 * (static_cast<double>(y) + h - K[11].y)) out[9] = {K[14].x, K[14].y};
    // Has to come last, because Rebuild copies the anchors on entry and derives the contour from
    // them.
    Rebuild(out, G, r, K, false);
}

void GuessPnt(KST_POINT out[KST_POINT_COUNT], int32_t x, int32_t y, int32_t w, int32_t h,
              const VMJB_POINT key[kKeyPoints]) {
    const KST_RECT r = {x, y, w, h};
    KST_POINT G[KST_POINT_COUNT];
    Guess(G, r);
    for (int32_t i = 0; i < KST_POINT_COUNT; ++i) out[i] = G[i];
    // Shift of a fifth of the image-left eye's width, so it scales with the face.
    const int32_t q = Diff(key[3].x, key[0].x) / 5;
    P K[kKeyPoints];
    for (int32_t i = 0; i < kKeyPoints; ++i) {
        const bool lips = i >= 8 && i <= 11;
        // Moves each key point except the nose right by q, the lips down and the rest up. With q
        // 8, a brow end at (100, 80) becomes (108, 72) and a mouth corner at (110, 200) becomes
        // (118, 208).
        K[i] = i == 15 ? P{key[i].x, key[i].y} : P{Sum(key[i].x, q), lips ? Sum(key[i].y, q) : Diff(key[i].y, q)};
    }
    // Unlike InitialPnt, the shifted cheeks and chin are taken without plausibility tests, so the
    // guess reaches the result only through the brow and eye heights that Rebuild reads from G.
    out[4] = {K[12].x, K[12].y};
    out[14] = {K[13].x, K[13].y};
    out[9] = {K[14].x, K[14].y};
    Rebuild(out, G, r, K, true);
}

}  // namespace kst
