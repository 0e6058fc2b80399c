// Sparse-table scan for the evaluation program.
#include "sparse_scan.h"

#include <algorithm>
#include <numeric>

#include "sparse_eval.h"

namespace eval {

// Finds faces by sliding a 20 x 20 window over ever smaller copies of an image and merging the
// hits. SparseHits runs the table on each window position of each copy and maps accepted windows
// back to image pixels; GroupHits then averages overlapping hits and drops small or nested groups.
// The score changes meaning between the two: confidence for a raw hit, number of hits for a group.
std::vector<Detection> SparseHits(const sparse_tables::Table& table, const grey_image::Image& img, const ScanOptions& o) {
    std::vector<Detection> hits;
    const int32_t total = static_cast<int32_t>(table.stages.size());
    const int32_t stages = o.stages > 0 ? std::min(o.stages, total) : total;
    // scaleStep must be above 1 for the loop to end. A 100 x 100 image at step 1.2 gets nine
    // scales, the last at f = 4.30, as 5.16 would leave 19.4 pixels.
    for (double f = 1.0; img.width / f >= 20 && img.height / f >= 20; f *= o.scaleStep) {
        const grey_image::Image r = grey_image::Reduce(img, f);
        if (r.width < 20 || r.height < 20) {
            break;
        }
        sparse_tables::Planes planes;
        sparse_tables::BuildPlanes(r.pixels.data(), r.width, r.height, r.width, &planes);
        const sparse_tables::Evaluator ev(table, table, r.width, r.height, 1);
        // Taken from the real reduced size, which is whole pixels, and not from f. If 100 pixels
        // became 83, fx would be 1.2048 where f is 1.2.
        const double fx = static_cast<double>(img.width) / r.width, fy = static_cast<double>(img.height) / r.height;
        for (int32_t y = 0; y + 20 <= r.height; ++y) {
            for (int32_t x = 0; x + 20 <= r.width; ++x) {
                const int32_t inv = sparse_tables::PlanesInvNorm(planes, x, y);
                int32_t conf = 0;
                // A zero inverse norm rejects the window before the evaluator runs, and any result
                // but 1 is a rejection.
                if (inv == 0 || ev.Run(planes.Window(x, y), inv, 0, stages, stages, &conf) != 1) {
                    continue;
                }
                hits.push_back({{x * fx, y * fy, 20 * fx, 20 * fy}, static_cast<double>(conf)});
            }
        }
    }
    return hits;
}

std::vector<Detection> GroupHits(const std::vector<Detection>& hits, int32_t minNeighbours) {
    // Strongest hits first; each hit joins the first group whose first hit it overlaps by 0.5.
    std::vector<size_t> order(hits.size());
    std::iota(order.begin(), order.end(), size_t{0});
    // The stable sort keeps equal scores in scan order, so the grouping is repeatable.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return hits[a].score > hits[b].score; });
    std::vector<Detection> groups;
    std::vector<Box> seeds;
    std::vector<int32_t> counts;
    for (size_t i : order) {
        size_t g = 0;
        // The comparison is with the group's first hit, not its running mean, so a group cannot
        // drift as hits join.
        while (g < seeds.size() && Overlap(seeds[g], hits[i].box) < 0.5) {
            ++g;
        }
        if (g == seeds.size()) {
            seeds.push_back(hits[i].box);
            groups.push_back({});
            counts.push_back(0);
        }
        // The box holds sums until the loop below divides them by the count, which is at least 1.
        groups[g].box.x += hits[i].box.x;
        groups[g].box.y += hits[i].box.y;
        groups[g].box.w += hits[i].box.w;
        groups[g].box.h += hits[i].box.h;
        ++counts[g];
    }
    for (size_t g = 0; g < groups.size(); ++g) {
        const double c = counts[g];
        groups[g].box = {groups[g].box.x / c, groups[g].box.y / c, groups[g].box.w / c, groups[g].box.h / c};
        groups[g].score = c;
    }
    std::vector<Detection> kept;
    for (size_t g = 0; g < groups.size(); ++g) {
        if (counts[g] < minNeighbours) {
            continue;
        }
        bool inside = false;
        for (size_t h = 0; h < groups.size() && !inside; ++h) {
            // Just a group with strictly more hits can drop another, so two nested groups of equal
            // count both stay.
            if (h == g || counts[h] < minNeighbours || counts[h] <= counts[g]) {
                continue;
            }
            const Box& a = groups[g].box;
            const Box& b = groups[h].box;
            const double iw = std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x);
            const double ih = std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y);
            // The shared area is measured against the smaller box: a 20 x 20 box wholly inside a
            // 40 x 40 one shares 400, above the limit of 240.
            inside = iw > 0 && ih > 0 && iw * ih >= 0.6 * std::min(a.w * a.h, b.w * b.h);
        }
        if (!inside) {
            kept.push_back(groups[g]);
        }
    }
    return kept;
}

} // namespace eval
