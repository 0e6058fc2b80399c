// The boosting core shared by the cascade trainers.
#include "boost.h"

#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <fstream>
#include <iterator>
#include <thread>

#include "train_data.h"

namespace train {

// Workers draw indices from one shared counter, so slow items do not hold up a fixed share of the
// others. fn runs concurrently for different indices in no set order. With n = 0 it is not called,
// and a thread count below 1 acts as 1. The return waits for every worker, which keeps the
// captured references valid.
void ParallelFor(int32_t threads, size_t n, const std::function<void(size_t)>& fn) {
    const size_t t = std::min(static_cast<size_t>(std::max(threads, 1)), n);
    if (t <= 1) {
        for (size_t i = 0; i < n; ++i) {
            fn(i);
        }
        return;
    }
    std::atomic<size_t> next{0};
    std::vector<std::thread> pool;
    for (size_t w = 0; w < t; ++w) {
        pool.emplace_back([&] {
            for (size_t i = next++; i < n; i = next++) {
                fn(i);
            }
        });
    }
    for (std::thread& th : pool) {
        th.join();
    }
}

uint64_t Mix(uint64_t a, uint64_t b) {
    Rng r(a * 0x9e3779b97f4a7c15ull ^ (b + 0x632be59bd9b4e019ull));
    return r.Next();
}

bool WriteFileAtomic(const std::string& path, const std::vector<uint8_t>& bytes) {
    const std::string tmp = path + ".tmp";
    {
        // The inner block destroys the stream, and so closes the file, before the rename moves it
        // into place.
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        if (!f) {
            return false;
        }
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!f) {
            return false;
        }
    }
    return rename(tmp.c_str(), path.c_str()) == 0;
}

bool ReadFileBytes(const std::string& path, std::vector<uint8_t>* out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        return false;
    }
    out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return true;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

int32_t LutBin(int32_t offset, int32_t scale, int32_t inv, int32_t f) {
    // The sum is taken in unsigned arithmetic because it may wrap. The cast back comes before the
    // shift, so a negative value keeps its sign.
    const int32_t t = static_cast<int32_t>(static_cast<uint32_t>(offset) + static_cast<uint32_t>(inv) * static_cast<uint32_t>(f)) >> 14;
    // Adding 2^20, half of 2^21, rounds to the nearest bin. With lo = -100 and hi = 370, FitLut
    // gives scale 209715, so t = 0 lands in bin 0 and t = 470 in bin 47.
    const int32_t bin = static_cast<int32_t>(static_cast<uint32_t>(t) * static_cast<uint32_t>(scale) + (1u << 20)) >> 21;
    return bin < 0 ? 0 : (bin > kLutBins - 1 ? kLutBins - 1 : bin);
}

LutFit FitLut(const RoundSet& ts, const int32_t* const f[2]) {
    LutFit fit;
    std::vector<int32_t> t0;
    for (int s = 0; s < 2; ++s) {
        for (size_t i = 0; i < ts.count[s]; i += 8) {
            t0.push_back(static_cast<int32_t>(static_cast<uint32_t>(ts.inv[s][i]) * static_cast<uint32_t>(f[s][i])) >> 14);
        }
    }
    // The early returns leave z infinite, which Usable() reports as false.
    if (t0.size() < 4) {
        return fit;
    }
    // 1000 sampled values give ranks 10 and 989; below 100 values the ranks are the minimum and
    // the maximum.
    const size_t a = t0.size() / 100, b = t0.size() - 1 - t0.size() / 100;
    std::nth_element(t0.begin(), t0.begin() + static_cast<std::ptrdiff_t>(a), t0.end());
    // The floor keeps the offset in 32 bits: 131071 * 16384 still fits, while 131072 * 16384 is
    // 2^31.
    const int32_t lo = std::max(t0[a], -131071);
    std::nth_element(t0.begin(), t0.begin() + static_cast<std::ptrdiff_t>(b), t0.end());
    const int32_t hi = t0[b];
    if (hi <= lo) {
        return fit;
    }
    fit.scale = static_cast<int32_t>(std::min<int64_t>((int64_t{47} << 21) / (static_cast<int64_t>(hi) - lo), INT32_MAX));
    fit.offset = static_cast<int32_t>(-static_cast<int64_t>(lo) * 16384);
    for (int s = 0; s < 2; ++s) {
        double* h = s == 0 ? fit.pos : fit.neg;
        // The range came from every 8th sample, but the bin weights count all of them.
        for (size_t i = 0; i < ts.count[s]; ++i) {
            h[LutBin(fit.offset, fit.scale, ts.inv[s][i], f[s][i])] += (*ts.weight[s])[i];
        }
    }
    double z = 0;
    for (int32_t j = 0; j < kLutBins; ++j) {
        // A bin holding one class adds nothing; weights 0.4 and 0.1 add 2 * sqrt(0.04) = 0.4.
        z += 2.0 * sqrt(fit.pos[j] * fit.neg[j]);
    }
    fit.z = z;
    return fit;
}

void LutResponses(const LutFit& fit, double smoothing, double unit, int32_t* out) {
    for (int32_t j = 0; j < kLutBins; ++j) {
        double h = 0.5 * log((fit.pos[j] + smoothing) / (fit.neg[j] + smoothing));
        h = std::min(std::max(h, -4.0), 4.0);
        out[j] = static_cast<int32_t>(lround(h * unit));
    }
}

void Reweight(std::vector<double> weight[2], const std::function<double(int32_t cls, size_t i)>& response, double unit) {
    for (int32_t s = 0; s < 2; ++s) {
        const double y = s == 0 ? 1.0 : -1.0;
        for (size_t i = 0; i < weight[s].size(); ++i) {
            weight[s][i] *= exp(-y * response(s, i) / unit);
        }
    }
    // One sum covers both classes, so the balance between positives and negatives may shift from
    // round to round.
    double sum = 0;
    for (int32_t s = 0; s < 2; ++s) {
        for (double w : weight[s]) {
            sum += w;
        }
    }
    for (int32_t s = 0; s < 2; ++s) {
        for (double& w : weight[s]) {
            w /= sum;
        }
    }
}

// The same clamped confidence as in LutResponses, but left unscaled and unrounded.
double SideResponse(double wp, double wn, double smoothing) {
    const double h = 0.5 * log((wp + smoothing) / (wn + smoothing));
    return std::min(std::max(h, -4.0), 4.0);
}

} // namespace train
