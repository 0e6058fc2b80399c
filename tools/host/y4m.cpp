/*
 * Converts between YUV4MPEG2 files and planar frames. A stream is one text header line followed by
 * frames, each a FRAME line and then the raw Y, U and V bytes. The reader's Open parses the
 * header, whose width and height then fix how many bytes a frame takes, so it must succeed before
 * Next. The writer puts out the header in Open and appends frames after it. Both classes own their
 * FILE and close it when destroyed.
 */
#include "y4m.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <sstream>

namespace host {

namespace {

constexpr char kSignature[] = "YUV4MPEG2";
constexpr int kMaxSide = 16384;
constexpr size_t kMaxLine = 1024;

// A decimal number without sign or trailing characters within 1..limit.
bool ParsePositive(const std::string& text, int limit, int* value)
{
    // Nine digits at most keep v below 1,000,000,000, which fits even a 32-bit long, so the loop
    // cannot overflow before the limit is tested.
    if (text.empty() || text.size() > 9) {
        return false;
    }
    long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        v = v * 10 + (c - '0');
    }
    if (v < 1 || v > limit) {
        return false;
    }
    *value = static_cast<int>(v);
    return true;
}

// Reads one line of at most kMaxLine bytes; false at the end of the file or for a longer line.
bool ReadLine(FILE* file, std::string* line, bool* tooLong)
{
    line->clear();
    *tooLong = false;
    int c;
    while ((c = fgetc(file)) != EOF) {
        if (c == '\n') {
            return true;
        }
        // Tested before the push, so 1024 bytes and a newline still pass while a 1025th byte
        // fails.
        if (line->size() >= kMaxLine) {
            *tooLong = true;
            return false;
        }
        line->push_back(static_cast<char>(c));
    }
    // A last line without its newline is incomplete.
    return false;
}

}  // namespace

bool ParseY4mHeader(const std::string& line, Y4mHeader* header, std::string* error)
{
    std::istringstream in(line);
    std::string word;
    if (!(in >> word) || word != kSignature) {
        *error = "not a YUV4MPEG2 stream";
        return false;
    }
    // Parsed into a local copy, so *header is untouched on failure; zero sizes mark a W or H tag
    // not yet seen.
    Y4mHeader h;
    h.width = 0;
    h.height = 0;
    h.chroma = "420jpeg";
    while (in >> word) {
        const char tag = word[0];
        const std::string value = word.substr(1);
        switch (tag) {
        case 'W':
            if (!ParsePositive(value, kMaxSide, &h.width)) {
                *error = "bad width '" + value + "'";
                return false;
            }
            break;
        case 'H':
            if (!ParsePositive(value, kMaxSide, &h.height)) {
                *error = "bad height '" + value + "'";
                return false;
            }
            break;
        // For F30000:1001 the colon is at index 5 of the value, giving 30000 and 1001; a zero on
        // either side is refused.
        case 'F': {
            const size_t colon = value.find(':');
            if (colon == std::string::npos || !ParsePositive(value.substr(0, colon), INT_MAX / 10, &h.rateNum) ||
                !ParsePositive(value.substr(colon + 1), INT_MAX / 10, &h.rateDen)) {
                *error = "bad frame rate '" + value + "'";
                return false;
            }
            break;
        }
        case 'C':
            if (value != "420" && value != "420jpeg" && value != "420paldv" && value != "420mpeg2") {
                *error = "unsupported chroma format '" + value + "' (only 8-bit 4:2:0 is read)";
                return false;
            }
            h.chroma = value;
            break;
        default:
            // Interlacing, aspect ratio and comments do not change the frame layout.
            break;
        }
    }
    if (h.width == 0 || h.height == 0) {
        *error = "the header gives no width or height";
        return false;
    }
    *header = h;
    return true;
}

// The default rate and chroma at 640 x 480 give "YUV4MPEG2 W640 H480 F30:1 Ip A1:1 C420jpeg". The
// caller adds the newline.
std::string FormatY4mHeader(const Y4mHeader& header)
{
    std::ostringstream out;
    out << kSignature << " W" << header.width << " H" << header.height << " F" << header.rateNum << ':'
        << header.rateDen << " Ip A1:1 C" << header.chroma;
    return out.str();
}

Y4mReader::~Y4mReader()
{
    if (mFile != nullptr) {
        fclose(mFile);
    }
}

bool Y4mReader::Open(const std::string& path, std::string* error)
{
    mFile = fopen(path.c_str(), "rb");
    if (mFile == nullptr) {
        *error = "cannot open " + path + ": " + strerror(errno);
        return false;
    }
    std::string line;
    bool tooLong = false;
    if (!ReadLine(mFile, &line, &tooLong)) {
        *error = tooLong ? "header line too long" : "no header line";
        return false;
    }
    return ParseY4mHeader(line, &mHeader, error);
}

bool Y4mReader::Next(YuvImage* frame, std::string* error)
{
    // Cleared first, because an empty *error with a false result is how callers tell the end of
    // the stream from a bad frame.
    error->clear();
    std::string line;
    bool tooLong = false;
    if (!ReadLine(mFile, &line, &tooLong)) {
        if (tooLong) {
            *error = "frame header too long";
        }
        return false;
    }
    // FRAME may be followed by a space and parameters, which are ignored; a word such as FRAMES is
    // refused.
    if (line.compare(0, 5, "FRAME") != 0 || (line.size() > 5 && line[5] != ' ')) {
        *error = "missing FRAME marker";
        return false;
    }
    // Sizes the planes that the reads below fill: a 5 x 3 header means 15 + 6 + 6 = 27 bytes.
    frame->Allocate(mHeader.width, mHeader.height);
    if (fread(frame->y.data(), 1, frame->y.size(), mFile) != frame->y.size() ||
        fread(frame->u.data(), 1, frame->u.size(), mFile) != frame->u.size() ||
        fread(frame->v.data(), 1, frame->v.size(), mFile) != frame->v.size()) {
        *error = "truncated frame";
        return false;
    }
    return true;
}

Y4mWriter::~Y4mWriter()
{
    Close();
}

bool Y4mWriter::Open(const std::string& path, const Y4mHeader& header, std::string* error)
{
    mFile = fopen(path.c_str(), "wb");
    if (mFile == nullptr) {
        *error = "cannot write " + path + ": " + strerror(errno);
        return false;
    }
    const std::string line = FormatY4mHeader(header) + "\n";
    if (fwrite(line.data(), 1, line.size(), mFile) != line.size()) {
        *error = "cannot write " + path;
        return false;
    }
    return true;
}

// Needs frames of the size given to Open, as readers derive the plane sizes from the header. A
// null mFile or a short write ends the chain with false.
bool Y4mWriter::Write(const YuvImage& frame)
{
    static const char kFrame[] = "FRAME\n";
    return mFile != nullptr && fwrite(kFrame, 1, 6, mFile) == 6 &&
           fwrite(frame.y.data(), 1, frame.y.size(), mFile) == frame.y.size() &&
           fwrite(frame.u.data(), 1, frame.u.size(), mFile) == frame.u.size() &&
           fwrite(frame.v.data(), 1, frame.v.size(), mFile) == frame.v.size();
}

bool Y4mWriter::Close()
{
    if (mFile == nullptr) {
        return true;
    }
    // fclose flushes buffered data, so a full disk may show only here. The destructor drops this
    // result; call Close directly to learn it.
    const bool ok = fclose(mFile) == 0;
    mFile = nullptr;
    return ok;
}

bool LooksLikeY4m(const std::string& path)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return false;
    }
    // Nine bytes, without the terminating zero; a shorter file fails the fread count.
    char head[sizeof kSignature - 1];
    const bool match = fread(head, 1, sizeof head, f) == sizeof head && memcmp(head, kSignature, sizeof head) == 0;
    fclose(f);
    return match;
}

}  // namespace host
