// YUV4MPEG2 streams of planar 4:2:0 frames: header parsing, frame reading and writing.
#ifndef PEXLIN_HOST_Y4M_H
#define PEXLIN_HOST_Y4M_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "yuv_image.h"

namespace host {

struct Y4mHeader {
    int width = 0;
    int height = 0;
    int rateNum = 30;  // frames per second as a fraction
    int rateDen = 1;
    std::string chroma = "420jpeg";
};

// Parses a header line (without its newline). False with a reason for anything but a 4:2:0
// stream of positive size.
bool ParseY4mHeader(const std::string& line, Y4mHeader* header, std::string* error);
std::string FormatY4mHeader(const Y4mHeader& header);

class Y4mReader {
public:
    ~Y4mReader();
    // Opens the file and reads its header.
    bool Open(const std::string& path, std::string* error);
    const Y4mHeader& Header() const { return mHeader; }
    // Reads the next frame; false at the end of the stream or with *error set for a bad frame.
    bool Next(YuvImage* frame, std::string* error);

private:
    FILE* mFile = nullptr;
    Y4mHeader mHeader;
};

class Y4mWriter {
public:
    ~Y4mWriter();
    bool Open(const std::string& path, const Y4mHeader& header, std::string* error);
    bool Write(const YuvImage& frame);
    bool Close();

private:
    FILE* mFile = nullptr;
};

// True when the file begins with the YUV4MPEG2 signature.
bool LooksLikeY4m(const std::string& path);

}  // namespace host

#endif
