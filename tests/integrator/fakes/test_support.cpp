/*
 * Gathers the lines printed through VNR_SetPrintf in one list, and measures a pool's largest free
 * block by trial allocation. The list is shared by the whole process, so creating or destroying
 * one capture empties it for any other.
 */
#include "test_support.h"

#include "vnr.h"

namespace fakes {

namespace {

std::vector<std::string>& CapturedLines() {
    static std::vector<std::string> lines;
    return lines;
}

void Capture(const char* text) { CapturedLines().push_back(text); }

}  // namespace

PrintCapture::PrintCapture() {
    CapturedLines().clear();
    VNR_SetPrintf(Capture);
}

PrintCapture::~PrintCapture() {
    VNR_SetPrintf(nullptr);
    CapturedLines().clear();
}

const std::vector<std::string>& PrintCapture::Lines() const { return CapturedLines(); }

void PrintCapture::Clear() { CapturedLines().clear(); }

int PrintCapture::CountOf(const std::string& line) const {
    int n = 0;
    for (const std::string& l : CapturedLines()) n += l == line ? 1 : 0;
    return n;
}

int PrintCapture::IndexOf(const std::string& line, int from) const {
    const std::vector<std::string>& lines = CapturedLines();
    for (size_t i = from < 0 ? 0 : static_cast<size_t>(from); i < lines.size(); ++i) {
        if (lines[i] == line) return static_cast<int>(i);
    }
    return -1;
}

uint32_t Pool::LargestFree() const {
    const MMemMgr mgr = manager();
    if (mgr == nullptr) return 0;
    // Binary search over the sizes the pool can hand out.
    uint32_t lo = 0, hi = size();
    while (lo < hi) {
        // Rounding up keeps the loop moving: with lo 4 and hi 5, mid is 5, while rounding down
        // would give 4 again and never end after a success. Each trial block is freed at once.
        const uint32_t mid = lo + (hi - lo + 1) / 2;
        void* p = MMemAlloc(mgr, mid);
        if (p != nullptr) {
            MMemFree(mgr, p);
            lo = mid;
        } else {
            hi = mid - 1;
        }
    }
    return lo;
}

}  // namespace fakes
