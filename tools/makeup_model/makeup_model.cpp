/*
 * Draws a fixed set of greyscale and BGR templates by formula and serialises them into one binary
 * block, which it can also parse and verify. One layout table drives both directions:
 * BuiltinRecords turns each entry into a record with drawn pixels for WriteBlock, and
 * CheckBuiltinLayout compares what ReadBlock returns with the same table, leaving pixel values
 * aside. Writer and reader must agree on field order and on PlaneCount, since the block holds no
 * record lengths or markers to resynchronise on.
 */
#include "makeup_model.h"

#include <math.h>
#include <string.h>

namespace makeup_model {

namespace {

// Describes a record except for its pixels; pitch is in bytes, so the 0x33 entries have three
// times their width.
struct Layout {
    int32_t type;
    std::vector<Anchor> anchors;
    std::vector<int32_t> values;
    int32_t width, height, format, pitch;
};

// Table order is block order, not type order. A one-plane record takes 28 bytes plus 8 per anchor,
// 4 per value and pitch * height, so the first takes 28 + 24 + 4 + 14336 = 14392. The sixteen add
// up to kBuiltinBytes, which must follow a change of that total. Anchors may lie outside the
// image, as -4 and -2 do for type 14.
const std::vector<Layout>& BuiltinLayout() {
    static const std::vector<Layout> kLayout = {
        {0, {{20, 80}, {94, 9}, {108, 140}}, {0x5B3DFE}, 128, 112, 0x11, 128},
        {12, {}, {}, 48, 64, 0x11, 48},
        {1, {}, {}, 256, 256, 0x33, 768},
        {13, {{5, 64}, {57, 34}, {135, 32}}, {}, 144, 96, 0x11, 144},
        {4, {{75, 15}, {270, 115}, {480, 86}}, {}, 512, 208, 0x11, 512},
        {3, {{137, 152}, {286, 80}, {480, 145}}, {}, 512, 180, 0x11, 512},
        {6, {{38, 25}, {92, 47}, {148, 32}}, {}, 160, 80, 0x11, 160},
        {5, {{23, 35}, {68, 18}, {132, 39}}, {}, 144, 48, 0x11, 144},
        {14, {{-4, 52}, {102, -2}, {200, 60}, {94, 88}}, {}, 200, 86, 0x11, 200},
        {7, {{195, 195}, {370, 238}}, {0x0102FF}, 480, 352, 0x11, 480},
        {9, {}, {}, 608, 608, 0x11, 608},
        {8, {{25, 170}, {231, 170}}, {}, 256, 184, 0x11, 256},
        {2, {}, {}, 256, 256, 0x11, 256},
        {10, {{-2, 36}, {59, 4}, {120, 36}, {59, 96}, {59, 40}, {59, 66}}, {}, 120, 95, 0x11, 120},
        {11, {{10, 60}, {80, 16}, {150, 60}, {80, 110}, {80, 50}, {80, 70}}, {}, 160, 240, 0x33, 480},
        {15, {{-2, 36}, {59, 4}, {120, 36}, {59, 96}, {59, 40}, {59, 66}}, {}, 120, 100, 0x11, 120},
    };
    return kLayout;
}

const double kPi = 3.14159265358979323846;

uint8_t Byte(double v) {
    v = floor(v + 0.5);
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// 0 at or below e0, 1 at or above e1, smooth between.
double SmoothStep(double e0, double e1, double x) {
    // e0 must differ from e1, or this divides by zero. Halfway, t = 0.5 gives 0.25 * 2 = 0.5.
    double t = (x - e0) / (e1 - e0);
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
    return t * t * (3 - 2 * t);
}

// Pixels start at zero, which lets drawing functions skip columns they leave empty. at() does no
// range check.
struct Grey {
    int32_t w, h;
    std::vector<uint8_t> px;
    Grey(int32_t w_, int32_t h_) : w(w_), h(h_), px(static_cast<size_t>(w_) * h_, 0) {}
    uint8_t& at(int32_t x, int32_t y) { return px[static_cast<size_t>(y) * w + x]; }
};

// A soft elliptical blob of peak 255.
Grey Blob(int32_t w, int32_t h, double cx, double cy, double rx, double ry) {
    Grey g(w, h);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const double dx = (x - cx) / rx, dy = (y - cy) / ry;
            const double d2 = dx * dx + dy * dy;
            // d2 is 1 on the ellipse with radii rx and ry, where the value is 255 * exp(-2.5),
            // about 21. The SmoothStep factor takes the remaining tail to exactly 0 between 1.28
            // and 1.6 radii.
            g.at(x, y) = Byte(255 * exp(-2.5 * d2) * (1 - SmoothStep(0.8, 1.0, sqrt(d2) / 1.6)));
        }
    }
    return g;
}

// Quadratic curve through (x0, y0), (xm, ym), (x1, y1) evaluated at x (x0 < xm < x1).
double Through(double x0, double y0, double xm, double ym, double x1, double y1, double x) {
    // Each weight is 1 at its own point and 0 at the other two, so the curve meets all three;
    // equal x values would divide by zero.
    const double a = (x - xm) * (x - x1) / ((x0 - xm) * (x0 - x1));
    const double b = (x - x0) * (x - x1) / ((xm - x0) * (xm - x1));
    const double c = (x - x0) * (x - xm) / ((x1 - x0) * (x1 - xm));
    return y0 * a + ym * b + y1 * c;
}

// A soft stroke along the curve through three anchors, thicker in the middle.
Grey Stroke(int32_t w, int32_t h, const std::vector<Anchor>& a, double thickness) {
    Grey g(w, h);
    for (int32_t x = 0; x < w; ++x) {
        if (x < a[0].x || x > a[2].x) {
            continue;
        }
        const double yc = Through(a[0].x, a[0].y, a[1].x, a[1].y, a[2].x, a[2].y, x);
        // s runs from 0 at the end anchors to 1 halfway, so half grows from 2 to 2 + thickness.
        // With thickness 16 the middle is full up to 10.8 pixels from the curve and gone at 18.
        const double s = sin(kPi * (x - a[0].x) / (a[2].x - a[0].x));
        const double half = 2 + thickness * s;
        for (int32_t y = 0; y < h; ++y) {
            const double d = fabs(y - yc);
            g.at(x, y) = Byte(255 * (1 - SmoothStep(half * 0.6, half, d)));
        }
    }
    return g;
}

// Almond eye: inside the upper lid through A0, A1, A2 and the lower lid through A0, A3, A2, with a
// soft edge of a few pixels.
Grey EyeTemplate(int32_t w, int32_t h, const std::vector<Anchor>& a) {
    Grey g(w, h);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            if (x <= a[0].x || x >= a[2].x) {
                continue;
            }
            const double top = Through(a[0].x, a[0].y, a[1].x, a[1].y, a[2].x, a[2].y, x);
            const double bottom = Through(a[0].x, a[0].y, a[3].x, a[3].y, a[2].x, a[2].y, x);
            // Vertical distance to the nearer lid, negative outside since y grows downward. On the
            // lid itself the pixel is already 19, at 2 pixels inside it is 128, and from 5 pixels
            // on 255.
            const double inside = fmin(y - top, bottom - y);
            g.at(x, y) = Byte(255 * SmoothStep(-1.0, 5.0, inside));
        }
    }
    return g;
}

// Lips: the outer outline through the corners, the top of the upper lip and the bottom of the
// lower lip; a dark opening between the lips closed off before the corners, so that every column
// in between shows the gap and the opening does not reach the outside.
Grey LipTemplate(int32_t w, int32_t h, const std::vector<Anchor>& t) {
    Grey g(w, h);
    const double c0 = t[0].x, c1 = t[2].x, cy = (t[0].y + t[2].y) / 2.0;
    const double o0 = c0 + 10, o1 = c1 - 10;  // the opening ends well inside the corners
    for (int32_t x = 0; x < w; ++x) {
        const double s = sin(kPi * (x - c0) / (c1 - c0));
        const double top = cy - (cy - t[1].y) * s;
        // The lower anchor is held to the last row: with 95 rows, an anchor at 96 counts as 94, so
        // the lip is already fading there.
        const double bottom = cy + (fmin(t[3].y, h - 1.0) - cy) * s;
        const double so = (x > o0 && x < o1) ? sin(kPi * (x - o0) / (o1 - o0)) : 0.0;
        const double openTop = cy + (t[4].y - cy) * so;
        const double openBottom = cy + (t[5].y - cy) * so;
        for (int32_t y = 0; y < h; ++y) {
            double v = SmoothStep(-1.0, 2.5, fmin(y - top, bottom - y));
            // Outside the opening's columns both of its edges equal cy, and the formula below
            // would still darken that row, carrying the gap out through the corners. Within them
            // even a very thin gap stays dark near cy.
            if (so > 0) {
                // Zero inside the opening, rising to full weight within a few pixels of its edge.
                const double inOpening = fmin(y - openTop, openBottom - y);
                v = fmin(v, 1 - SmoothStep(-3.0, 0.0, inOpening));
            }
            g.at(x, y) = Byte(255 * v);
        }
    }
    return g;
}

// Grey iris texture: radial fibres, a darker limbal ring and a lighter collarette.
Grey IrisTexture(int32_t w, int32_t h) {
    Grey g(w, h);
    const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0, r = w / 2.0;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const double dx = x - cx, dy = y - cy;
            const double d = sqrt(dx * dx + dy * dy) / r;
            const double ang = atan2(dy, dx);
            // Fibres fade out toward the centre, where the angle changes quickly from pixel to
            // pixel. The factors 37 and 11 must be whole numbers, or a seam would show where atan2
            // jumps from pi to -pi.
            double v = 150 + 40 * sin(ang * 37) * sin(ang * 11 + d * 9) * (d > 0.25 ? 1 : d / 0.25);
            v += 45 * exp(-pow((d - 0.38) / 0.07, 2));  // collarette
            v *= 1 - 0.55 * SmoothStep(0.8, 0.98, d);  // limbal ring
            if (d > 1.0) {
                v = 0;
            }
            g.at(x, y) = Byte(v);
        }
    }
    return g;
}

// BGR contact-lens texture: a blue-grey iris pattern inside the lens circle, white outside it.
std::vector<uint8_t> LensTexture(int32_t w, int32_t h, int32_t pitch) {
    // White is filled in first, so pixels skipped by the circle test keep it. That test uses
    // IrisTexture's centre and radius, so the zeros outside its disc are not tinted.
    std::vector<uint8_t> px(static_cast<size_t>(pitch) * h, 255);
    const Grey iris = IrisTexture(w, h);
    const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0, r = w / 2.0;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const double dx = x - cx, dy = y - cy;
            if (sqrt(dx * dx + dy * dy) > r) {
                continue;
            }
            const double v = iris.px[static_cast<size_t>(y) * w + x] / 255.0;
            uint8_t* p = &px[static_cast<size_t>(y) * pitch + 3 * x];
            p[0] = Byte(90 + 150 * v);  // B
            p[1] = Byte(70 + 110 * v);  // G
            p[2] = Byte(40 + 70 * v);   // R
        }
    }
    return px;
}

// BGR lip colour texture: a warm gradient, lighter at the top.
std::vector<uint8_t> LipColourTexture(int32_t w, int32_t h, int32_t pitch) {
    std::vector<uint8_t> px(static_cast<size_t>(pitch) * h, 0);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            // h must be at least 2. t goes from 0 to 1, so B, G, R run from 110, 90, 210 to 70,
            // 50, 160.
            const double t = static_cast<double>(y) / (h - 1);
            uint8_t* p = &px[static_cast<size_t>(y) * pitch + 3 * x];
            p[0] = Byte(110 - 40 * t);
            p[1] = Byte(90 - 40 * t);
            p[2] = Byte(210 - 50 * t);
        }
    }
    return px;
}

// Repacks rows from width g.w to pitch, with zeros as padding; pitch must be at least g.w, or rows
// would overlap and the last would run past the end.
std::vector<uint8_t> Rows(const Grey& g, int32_t pitch) {
    std::vector<uint8_t> rows(static_cast<size_t>(pitch) * g.h, 0);
    for (int32_t y = 0; y < g.h; ++y) {
        memcpy(&rows[static_cast<size_t>(y) * pitch], &g.px[static_cast<size_t>(y) * g.w], static_cast<size_t>(g.w));
    }
    return rows;
}

Grey Draw(const Layout& l) {
    switch (l.type) {
    case 0:  // blush: centred in the cheek triangle, long axis from the ear side toward the nose
        return Blob(l.width, l.height, 74, 70, 40, 30);
    case 14:
        return EyeTemplate(l.width, l.height, l.anchors);
    case 10:
    case 15:
        return LipTemplate(l.width, l.height, l.anchors);
    case 2:
        return IrisTexture(l.width, l.height);
    case 13:
    case 4:
    case 3:
    case 6:
    case 5:
        return Stroke(l.width, l.height, l.anchors, l.height / 6.0);
    // Types 12, 7, 9 and 8 end up here; 1 and 11 are drawn by BuiltinRecords without this
    // function.
    default:
        return Blob(l.width, l.height, l.width / 2.0, l.height / 2.0, l.width / 3.0, l.height / 3.0);
    }
}

// Copies the int in host byte order, so the block is little-endian when made on a little-endian
// machine.
void Put(std::vector<uint8_t>* out, int32_t v) {
    uint8_t b[4];
    memcpy(b, &v, 4);
    out->insert(out->end(), b, b + 4);
}

// memcpy works at any alignment, which matters because a plane of odd length shifts the records
// after it.
int32_t Get(const uint8_t* p) {
    int32_t v;
    memcpy(&v, p, 4);
    return v;
}

}  // namespace

// 0x13 gives 3, for example. The low digit cannot serve 0x33, which would also give 3 though it
// carries one packed plane.
int32_t PlaneCount(int32_t format) {
    if (format >= 0x11 && format <= 0x14) {
        return format & 0xF;
    }
    return format == 0x33 ? 1 : 0;
}

std::vector<Record> BuiltinRecords() {
    std::vector<Record> records;
    for (const Layout& l : BuiltinLayout()) {
        Record r;
        r.type = l.type;
        r.anchors = l.anchors;
        r.values = l.values;
        r.width = l.width;
        r.height = l.height;
        r.format = l.format;
        r.pitches = {l.pitch};
        if (l.type == 1) {
            r.planes = {LensTexture(l.width, l.height, l.pitch)};
        } else if (l.type == 11) {
            r.planes = {LipColourTexture(l.width, l.height, l.pitch)};
        } else {
            r.planes = {Rows(Draw(l), l.pitch)};
        }
        records.push_back(r);
    }
    return records;
}

std::vector<uint8_t> WriteBlock(const std::vector<Record>& records) {
    std::vector<uint8_t> out;
    for (const Record& r : records) {
        Put(&out, r.type);
        Put(&out, static_cast<int32_t>(r.anchors.size()));
        for (const Anchor& a : r.anchors) {
            Put(&out, a.x);
            Put(&out, a.y);
        }
        Put(&out, static_cast<int32_t>(r.values.size()));
        for (int32_t v : r.values) {
            Put(&out, v);
        }
        Put(&out, r.width);
        Put(&out, r.height);
        Put(&out, r.format);
        // No plane count is stored: ReadBlock derives it from format, so planes must hold
        // PlaneCount(format) entries of pitch * height bytes, with a pitch for each.
        for (size_t i = 0; i < r.planes.size(); ++i) {
            Put(&out, r.pitches[i]);
            out.insert(out.end(), r.planes[i].begin(), r.planes[i].end());
        }
    }
    return out;
}

// Each read comes after a need() test that covers it, so at never passes size. Empty input is a
// valid block of no records; on failure *out keeps the records completed before it.
bool ReadBlock(const uint8_t* data, size_t size, std::vector<Record>* out, std::string* why) {
    out->clear();
    size_t at = 0;
    auto fail = [&](const std::string& text) {
        if (why != nullptr) {
            *why = text + " at byte " + std::to_string(at);
        }
        return false;
    };
    auto need = [&](uint64_t bytes) { return at + bytes <= size; };
    while (at < size) {
        Record r;
        if (!need(8)) {
            return fail("record header runs past the end");
        }
        r.type = Get(data + at);
        const int32_t n = Get(data + at + 4);
        at += 8;
        // The extra 4 covers the value count after the anchors, as the 12 further down covers
        // width, height and format. Testing first stops a huge count before the loop.
        if (n < 0 || !need(8ull * static_cast<uint32_t>(n) + 4)) {
            return fail("anchor count");
        }
        for (int32_t i = 0; i < n; ++i, at += 8) {
            r.anchors.push_back({Get(data + at), Get(data + at + 4)});
        }
        const int32_t m = Get(data + at);
        at += 4;
        if (m < 0 || !need(4ull * static_cast<uint32_t>(m) + 12)) {
            return fail("value count");
        }
        for (int32_t i = 0; i < m; ++i, at += 4) {
            r.values.push_back(Get(data + at));
        }
        r.width = Get(data + at);
        r.height = Get(data + at + 4);
        r.format = Get(data + at + 8);
        at += 12;
        // Must come before the plane test, where a negative height cast to unsigned would turn
        // into a huge one.
        if (r.width < 0 || r.height < 0) {
            return fail("negative size");
        }
        for (int32_t i = 0; i < PlaneCount(r.format); ++i) {
            if (!need(4)) {
                return fail("plane pitch runs past the end");
            }
            const int32_t pitch = Get(data + at);
            at += 4;
            if (pitch < 0 || !need(static_cast<uint64_t>(pitch) * static_cast<uint32_t>(r.height))) {
                return fail("plane runs past the end");
            }
            r.pitches.push_back(pitch);
            r.planes.emplace_back(data + at, data + at + static_cast<size_t>(pitch) * r.height);
            at += static_cast<size_t>(pitch) * r.height;
        }
        out->push_back(std::move(r));
    }
    return true;
}

bool CheckBuiltinLayout(const uint8_t* data, size_t size, std::string* why) {
    auto fail = [&](const std::string& text) {
        if (why != nullptr) {
            *why = text;
        }
        return false;
    };
    // With the size exact and ReadBlock consuming to the end, nothing can trail the last record.
    if (size != kBuiltinBytes) {
        return fail("block is " + std::to_string(size) + " bytes, not " + std::to_string(kBuiltinBytes));
    }
    std::vector<Record> records;
    if (!ReadBlock(data, size, &records, why)) {
        return false;
    }
    const std::vector<Layout>& layout = BuiltinLayout();
    if (records.size() != layout.size()) {
        return fail("block has " + std::to_string(records.size()) + " records, not 16");
    }
    for (size_t i = 0; i < layout.size(); ++i) {
        const Record& r = records[i];
        const Layout& l = layout[i];
        const std::string at = "record " + std::to_string(i) + " (type " + std::to_string(l.type) + "): ";
        if (r.type != l.type) {
            return fail(at + "type " + std::to_string(r.type));
        }
        if (r.anchors.size() != l.anchors.size()) {
            return fail(at + "anchor count");
        }
        for (size_t k = 0; k < l.anchors.size(); ++k) {
            if (r.anchors[k].x != l.anchors[k].x || r.anchors[k].y != l.anchors[k].y) {
                return fail(at + "anchor " + std::to_string(k));
            }
        }
        if (r.values != l.values) {
            return fail(at + "values");
        }
        if (r.width != l.width || r.height != l.height || r.format != l.format) {
            return fail(at + "size or format");
        }
        if (r.pitches.size() != 1 || r.pitches[0] != l.pitch) {
            return fail(at + "pitch");
        }
    }
    return true;
}

}  // namespace makeup_model
