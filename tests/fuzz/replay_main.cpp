// Runs saved fuzz inputs through a target's entry function, without libFuzzer: every file named on
// the command line, and every file of every folder named. Fails when a folder holds no input.
// Folder listings with 64-bit offsets: 32-bit programs under the emulator otherwise fail on
// file systems with 64-bit directory cookies.
#define _FILE_OFFSET_BITS 64
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

bool ReadFile(const std::string& path, std::vector<uint8_t>* out) {
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    out->clear();
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) out->insert(out->end(), buf, buf + n);
    fclose(f);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int inputs = 0;
    for (int a = 1; a < argc; ++a) {
        std::vector<std::string> files;
        struct stat st;
        if (stat(argv[a], &st) != 0) {
            fprintf(stderr, "cannot read %s\n", argv[a]);
            return 1;
        }
        if (S_ISDIR(st.st_mode)) {
            DIR* d = opendir(argv[a]);
            if (d == nullptr) return 1;
            while (dirent* e = readdir(d)) {
                const std::string name = e->d_name;
                if (name[0] == '.') continue;
                files.push_back(std::string(argv[a]) + "/" + name);
            }
            closedir(d);
            std::sort(files.begin(), files.end());
            if (files.empty()) {
                fprintf(stderr, "no inputs in %s\n", argv[a]);
                return 1;
            }
        } else {
            files.push_back(argv[a]);
        }
        for (const std::string& f : files) {
            std::vector<uint8_t> bytes;
            if (!ReadFile(f, &bytes)) {
                fprintf(stderr, "cannot read %s\n", f.c_str());
                return 1;
            }
            printf("%s (%zu bytes)\n", f.c_str(), bytes.size());
            fflush(stdout);
            LLVMFuzzerTestOneInput(bytes.empty() ? nullptr : bytes.data(), bytes.size());
            ++inputs;
        }
    }
    printf("%d inputs\n", inputs);
    return inputs > 0 ? 0 : 1;
}
