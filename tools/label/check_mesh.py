#!/usr/bin/env python3
"""Compares mesh labels with hand-placed points: check_mesh.py MESH_FILE POINTS29_FILE.

Reports, per landmark that both have, the median and 90th percentile of the distance as a fraction of
the inter-pupil distance of the hand points. A face is matched to its image's hand points by the
mesh nose tip nearest the hand points' eye midpoint.
"""
import math
import statistics
import sys

# Hand point index (points29 order) and mesh index of the same landmark.
PAIRS = {
    "eye_outer_image_left": (8, 33), "eye_outer_image_right": (9, 263),
    "eye_inner_image_left": (10, 133), "eye_inner_image_right": (11, 362),
    "pupil_image_left": (16, 473), "pupil_image_right": (17, 468),
    "mouth_image_left": (22, 61), "mouth_image_right": (23, 291),
    "nose_tip": (20, 1), "chin": (28, 152),
}


def main():
    mesh_file, truth_file = sys.argv[1], sys.argv[2]
    truth = {}
    for line in open(truth_file):
        f = line.split()
        truth[f[0]] = [(float(f[1 + 2 * i]), float(f[2 + 2 * i])) for i in range(29)]
    best = {}
    for line in open(mesh_file):
        f = line.split()
        name, n = f[0], int(f[9])
        pts = [(float(f[10 + 2 * i]), float(f[11 + 2 * i])) for i in range(n)]
        t = truth.get(name)
        if t is None:
            continue
        cx, cy = (t[16][0] + t[17][0]) / 2, (t[16][1] + t[17][1]) / 2
        d = math.hypot(pts[1][0] - cx, pts[1][1] - cy)
        if name not in best or d < best[name][0]:
            best[name] = (d, pts)
    for key, (a, b) in PAIRS.items():
        errs = []
        for name, (_, pts) in best.items():
            t = truth[name]
            ipd = math.hypot(t[16][0] - t[17][0], t[16][1] - t[17][1])
            if b < len(pts) and ipd > 0:
                errs.append(math.hypot(pts[b][0] - t[a][0], pts[b][1] - t[a][1]) / ipd)
        errs.sort()
        if errs:
            print("%-22s median %.3f p90 %.3f" % (key, statistics.median(errs), errs[int(0.9 * (len(errs) - 1))]))
    print("faces %d of %d" % (len(best), len(truth)))


if __name__ == "__main__":
    main()
