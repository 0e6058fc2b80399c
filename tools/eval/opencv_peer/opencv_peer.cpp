// opencv_peer --images DIR --cascade XML --out DETECTIONS
// Runs an OpenCV cascade (one thread, its default settings) over every PNG, JPEG or PGM image of DIR
// in name order, writes the detections as pexlin_eval writes them ("image x y w h score" lines, the
// image name alone when it has none) and prints the median milliseconds per image.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

int main(int argc, char** argv)
{
    std::string images, cascadePath, outPath;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        (a == "--images" ? images : a == "--cascade" ? cascadePath : a == "--out" ? outPath : images) = argv[i + 1];
    }
    if (images.empty() || cascadePath.empty() || outPath.empty()) {
        std::fprintf(stderr, "usage: opencv_peer --images DIR --cascade XML --out DETECTIONS\n");
        return 2;
    }
    cv::setNumThreads(1);
    cv::CascadeClassifier cascade;
    if (!cascade.load(cascadePath)) {
        std::fprintf(stderr, "opencv_peer: cannot load %s\n", cascadePath.c_str());
        return 1;
    }
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(images)) {
        std::string ext = e.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        if (e.is_regular_file() && (ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".pgm")) {
            names.push_back(e.path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    std::ofstream out(outPath, std::ios::trunc);
    std::vector<double> ms;
    for (const std::string& name : names) {
        const cv::Mat grey = cv::imread(images + "/" + name, cv::IMREAD_GRAYSCALE);
        if (grey.empty()) {
            std::fprintf(stderr, "opencv_peer: cannot read %s\n", name.c_str());
            return 1;
        }
        const auto t0 = std::chrono::steady_clock::now();
        cv::Mat equalised;
        cv::equalizeHist(grey, equalised);
        std::vector<cv::Rect> faces;
        cascade.detectMultiScale(equalised, faces);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        if (faces.empty()) {
            out << name << "\n";
        }
        for (const cv::Rect& r : faces) {
            out << name << ' ' << r.x << ' ' << r.y << ' ' << r.width << ' ' << r.height << " 1\n";
        }
    }
    std::sort(ms.begin(), ms.end());
    const double median = ms.empty() ? 0 : (ms.size() % 2 ? ms[ms.size() / 2] : (ms[ms.size() / 2 - 1] + ms[ms.size() / 2]) / 2);
    std::printf("opencv_peer: %zu images, median %.1f ms per image (one thread)\n", names.size(), median);
    return out ? 0 : 1;
}
