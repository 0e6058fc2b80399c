#!/usr/bin/env python3
"""95-point outline labels from mesh labels:
outline95.py MESH_FILE POINTS29_FILE OUT_FILE [TEACHER68_FILE] | --self-test

Resamples the mesh teacher's face-oval, brow, eye, nose and lip contours into the 95-point outline
layout (contour 0-18, brows 19-38, eyes 39-62, nose 63-74, lips 75-94), checks every face against the
image's hand points and, when TEACHER68_FILE (label_68.js) is given, against the 68-point teacher,
and keeps only the faces that agree with both. OUT_FILE gets one line per kept face: the image name,
then 95 x y pairs in image pixels. A summary of the agreement goes to stdout.
"""
import math
import statistics
import sys

POINTS = 95

# Mirror permutation of the layout: MIRROR[i] is the point that i becomes in the mirrored image.
MIRROR = ([18 - i for i in range(19)] +
          [34, 33, 32, 31, 30, 29, 38, 37, 36, 35] + [24, 23, 22, 21, 20, 19, 28, 27, 26, 25] +
          [57, 56, 55, 54, 53, 52, 51, 62, 61, 60, 59, 58] + [45, 44, 43, 42, 41, 40, 39, 50, 49, 48, 47, 46] +
          [137 - i for i in range(63, 75)] +
          [81, 80, 79, 78, 77, 76, 75, 86, 85, 84, 83, 82] + [91, 90, 89, 88, 87, 94, 93, 92])

# Mesh contours (image-left is the subject's right side in an upright photo).
OVAL_LEFT = [127, 234, 93, 132, 58, 172, 136, 150, 149, 176, 148, 152]   # temple to chin
OVAL_RIGHT = [152, 377, 400, 378, 379, 365, 397, 288, 361, 323, 454, 356]  # chin to temple
BROW_LEFT_UPPER = [70, 63, 105, 66, 107]    # outer to inner
BROW_LEFT_LOWER = [46, 53, 52, 65, 55]
BROW_RIGHT_UPPER = [336, 296, 334, 293, 300]  # inner to outer
BROW_RIGHT_LOWER = [285, 295, 282, 283, 276]
EYE_LEFT_UPPER = [33, 246, 161, 160, 159, 158, 157, 173, 133]  # outer to inner
EYE_LEFT_LOWER = [133, 155, 154, 153, 145, 144, 163, 7, 33]    # inner to outer
EYE_RIGHT_UPPER = [362, 398, 384, 385, 386, 387, 388, 466, 263]  # inner to outer
EYE_RIGHT_LOWER = [263, 249, 390, 373, 374, 380, 381, 382, 362]  # outer to inner
NOSE = [193, 174, 198, 129, 98, 97, 326, 327, 358, 420, 399, 417]
LIP_UPPER_LEFT = [61, 185, 40, 39, 37, 0]      # corner to top centre
LIP_UPPER_RIGHT = [0, 267, 269, 270, 409, 291]
LIP_LOWER_RIGHT = [291, 375, 321, 405, 314, 17]  # corner to bottom centre
LIP_LOWER_LEFT = [17, 84, 181, 91, 146, 61]
INNER_UPPER_LEFT = [78, 191, 80, 81, 82, 13]
INNER_UPPER_RIGHT = [13, 312, 311, 310, 415, 308]
INNER_LOWER_RIGHT = [308, 324, 318, 402, 317, 14]
INNER_LOWER_LEFT = [14, 87, 178, 88, 95, 78]

# Outline point (or group mean) against hand point (points29 order) for the agreement check.
CHECKS = {
    "eye_outer_left": ([39], 8), "eye_outer_right": ([57], 9),
    "eye_inner_left": ([45], 10), "eye_inner_right": ([51], 11),
    "pupil_left": (list(range(39, 51)), 16), "pupil_right": (list(range(51, 63)), 17),
    "mouth_left": ([75], 22), "mouth_right": ([81], 23),
    "brow_outer_left": ([19], 0), "brow_outer_right": ([34], 1),
    "brow_inner_left": ([24], 2), "brow_inner_right": ([29], 3),
    "nose_base": ([68, 69], 21), "chin": ([9], 28),
}
# Outline point (or group mean) against 68-point teacher point (or group mean) for the second check.
CHECKS68 = {
    "eye_outer_left": ([39], [36]), "eye_inner_left": ([45], [39]),
    "eye_inner_right": ([51], [42]), "eye_outer_right": ([57], [45]),
    "pupil_left": (list(range(39, 51)), list(range(36, 42))),
    "pupil_right": (list(range(51, 63)), list(range(42, 48))),
    "mouth_left": ([75], [48]), "mouth_right": ([81], [54]),
    "lip_top": ([78], [51]), "lip_bottom": ([84], [57]),
    "lip_inner_top": ([89], [62]), "lip_inner_bottom": ([93], [66]),
    "brow_outer_left": ([19], [17]), "brow_inner_left": ([24], [21]),
    "brow_inner_right": ([29], [22]), "brow_outer_right": ([34], [26]),
    "nose_base": ([68, 69], [33]), "chin": ([9], [8]),
}
STRICT68 = ("eye_outer_left", "eye_inner_left", "eye_inner_right", "eye_outer_right", "pupil_left",
            "pupil_right", "mouth_left", "mouth_right", "lip_top", "lip_bottom", "lip_inner_top",
            "lip_inner_bottom")
# A face is dropped when any eye or mouth check exceeds LIMIT_STRICT, or any check LIMIT_LOOSE (in
# inter-pupil distances).
STRICT = ("eye_outer_left", "eye_outer_right", "eye_inner_left", "eye_inner_right", "pupil_left",
          "pupil_right", "mouth_left", "mouth_right")
LIMIT_STRICT = 0.15
LIMIT_LOOSE = 0.30


def resample(points, count):
    """count points at equal arc length along the polyline, both ends included."""
    lengths = [0.0]
    for a, b in zip(points, points[1:]):
        lengths.append(lengths[-1] + math.hypot(b[0] - a[0], b[1] - a[1]))
    total = lengths[-1]
    out = []
    seg = 0
    for k in range(count):
        s = total * k / (count - 1) if count > 1 else 0.0
        while seg < len(points) - 2 and lengths[seg + 1] < s:
            seg += 1
        span = lengths[seg + 1] - lengths[seg]
        t = 0.0 if span <= 0 else (s - lengths[seg]) / span
        a, b = points[seg], points[seg + 1]
        out.append((a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1])))
    return out


def mid(a, b):
    return ((a[0] + b[0]) / 2, (a[1] + b[1]) / 2)


def outline(mesh):
    """The 95 outline points of one face from its 478 mesh points."""
    g = lambda ids: [mesh[i] for i in ids]
    out = []
    out += resample(g(OVAL_LEFT), 10)
    out += resample(g(OVAL_RIGHT), 10)[1:]
    # Brows: ends are the midpoints of the upper and lower edge ends.
    lo, li = mid(mesh[70], mesh[46]), mid(mesh[107], mesh[55])
    upper = resample([lo] + g(BROW_LEFT_UPPER) + [li], 6)
    lower = resample([li] + g(BROW_LEFT_LOWER[::-1]) + [lo], 6)
    out += [lo] + upper[1:5] + [li] + lower[1:5]
    ri, ro = mid(mesh[336], mesh[285]), mid(mesh[300], mesh[276])
    upper = resample([ri] + g(BROW_RIGHT_UPPER) + [ro], 6)
    lower = resample([ro] + g(BROW_RIGHT_LOWER[::-1]) + [ri], 6)
    out += [ri] + upper[1:5] + [ro] + lower[1:5]
    # Eyes: corner, five upper lid points, corner, five lower lid points.
    for up, low in ((EYE_LEFT_UPPER, EYE_LEFT_LOWER), (EYE_RIGHT_UPPER, EYE_RIGHT_LOWER)):
        u, l = resample(g(up), 7), resample(g(low), 7)
        out += u[:6] + l[:6]
    out += g(NOSE)
    # Outer lips: corner, upper (top centre in the middle), corner, lower (bottom centre in the middle).
    out += resample(g(LIP_UPPER_LEFT), 4) + resample(g(LIP_UPPER_RIGHT), 4)[1:3]
    out += resample(g(LIP_LOWER_RIGHT), 4)[:3] + resample(g(LIP_LOWER_LEFT), 4)[:3]
    # Inner lips: corner, three upper, corner, three lower.
    out += resample(g(INNER_UPPER_LEFT), 3) + resample(g(INNER_UPPER_RIGHT), 3)[1:2]
    out += resample(g(INNER_LOWER_RIGHT), 3)[:2] + resample(g(INNER_LOWER_LEFT), 3)[:2]
    assert len(out) == POINTS
    return out


def mirror(points, width):
    """The outline of the horizontally mirrored image (x -> width - x)."""
    out = [None] * POINTS
    for i, (x, y) in enumerate(points):
        out[MIRROR[i]] = (width - x, y)
    return out


def errors(points, hand):
    ipd = math.hypot(hand[16][0] - hand[17][0], hand[16][1] - hand[17][1])
    result = {}
    for key, (ids, h) in CHECKS.items():
        x = sum(points[i][0] for i in ids) / len(ids)
        y = sum(points[i][1] for i in ids) / len(ids)
        result[key] = math.hypot(x - hand[h][0], y - hand[h][1]) / ipd if ipd > 0 else float("inf")
    return result


def mean_of(points, ids):
    return (sum(points[i][0] for i in ids) / len(ids), sum(points[i][1] for i in ids) / len(ids))


def errors68(points, teacher, ipd):
    """Disagreement of the outline with the 68-point teacher, in inter-pupil distances."""
    result = {}
    for key, (ids, tids) in CHECKS68.items():
        a, b = mean_of(points, ids), mean_of(teacher, tids)
        result[key] = math.hypot(a[0] - b[0], a[1] - b[1]) / ipd if ipd > 0 else float("inf")
    return result


def read68(path, truth):
    """The 68-point face of each hand-labelled image: the one whose eye midpoint is nearest the hand one."""
    best = {}
    for line in open(path):
        f = line.split()
        name, n = f[0], int(f[6])
        if name not in truth or n != 68:
            continue
        pts = [(float(f[7 + 2 * i]), float(f[8 + 2 * i])) for i in range(68)]
        t = truth[name]
        eyes = mean_of(pts, range(36, 48))
        d = math.hypot(eyes[0] - (t[16][0] + t[17][0]) / 2, eyes[1] - (t[16][1] + t[17][1]) / 2)
        if name not in best or d < best[name][0]:
            best[name] = (d, pts)
    return {name: pts for name, (d, pts) in best.items()}


def self_test():
    assert sorted(MIRROR) == list(range(POINTS))
    assert all(MIRROR[MIRROR[i]] == i for i in range(POINTS))
    line = resample([(0, 0), (1, 0), (3, 0)], 4)
    assert all(abs(a[0] - b) < 1e-9 for a, b in zip(line, (0, 1, 2, 3)))
    # A mesh that is its own mirror image gives an outline that is its own mirror image.
    mesh = [(float(i % 7), float(i // 7)) for i in range(478)]
    pts = outline(mesh)
    twice = mirror(mirror(pts, 100.0), 100.0)
    assert all(abs(a[0] - b[0]) < 1e-9 and abs(a[1] - b[1]) < 1e-9 for a, b in zip(pts, twice))
    print("self test ok")


def main():
    if len(sys.argv) == 2 and sys.argv[1] == "--self-test":
        self_test()
        return
    mesh_file, truth_file, out_file = sys.argv[1], sys.argv[2], sys.argv[3]
    teacher_file = sys.argv[4] if len(sys.argv) > 4 else None
    truth = {}
    for line in open(truth_file):
        f = line.split()
        truth[f[0]] = [(float(f[1 + 2 * i]), float(f[2 + 2 * i])) for i in range(29)]
    best = {}
    for line in open(mesh_file):
        f = line.split()
        name, n = f[0], int(f[9])
        if name not in truth or n < 478:
            continue
        mesh = [(float(f[10 + 2 * i]), float(f[11 + 2 * i])) for i in range(n)]
        t = truth[name]
        # The face of the hand points: nose tip nearest their eye midpoint.
        d = math.hypot(mesh[1][0] - (t[16][0] + t[17][0]) / 2, mesh[1][1] - (t[16][1] + t[17][1]) / 2)
        if name not in best or d < best[name][0]:
            best[name] = (d, mesh)
    teacher = read68(teacher_file, truth) if teacher_file else None
    kept, per_key, per_key68 = [], {k: [] for k in CHECKS}, {k: [] for k in CHECKS68}
    hand_kept = 0
    for name in sorted(best):
        pts = outline(best[name][1])
        e = errors(pts, truth[name])
        for k, v in e.items():
            per_key[k].append(v)
        if not (max(e[k] for k in STRICT) <= LIMIT_STRICT and max(e.values()) <= LIMIT_LOOSE):
            continue
        hand_kept += 1
        if teacher is not None:
            if name not in teacher:
                continue  # no second opinion: dropped
            t = truth[name]
            e68 = errors68(pts, teacher[name], math.hypot(t[16][0] - t[17][0], t[16][1] - t[17][1]))
            for k, v in e68.items():
                per_key68[k].append(v)
            if not (max(e68[k] for k in STRICT68) <= LIMIT_STRICT and max(e68.values()) <= LIMIT_LOOSE):
                continue
        kept.append((name, pts))
    with open(out_file, "w") as out:
        for name, pts in kept:
            out.write(name + " " + " ".join("%.2f %.2f" % p for p in pts) + "\n")
    for k, v in per_key.items():
        v.sort()
        print("%-18s median %.3f p90 %.3f" % (k, statistics.median(v), v[int(0.9 * (len(v) - 1))]))
    for k, v in per_key68.items():
        if v:
            v.sort()
            print("68-point %-18s median %.3f p90 %.3f" % (k, statistics.median(v), v[int(0.9 * (len(v) - 1))]))
    print("faces %d, kept by the hand points %d, kept %d, hand-point images %d" %
          (len(best), hand_kept, len(kept), len(truth)))


if __name__ == "__main__":
    main()
