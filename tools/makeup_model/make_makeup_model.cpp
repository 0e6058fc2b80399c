// Writes the built-in makeup model block: make_makeup_model OUT.bin
#include <stdio.h>

#include <string>

#include "makeup_model.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s OUT.bin\n", argv[0]);
        return 2;
    }
    const std::vector<uint8_t> block = makeup_model::WriteBlock(makeup_model::BuiltinRecords());
    std::string why;
    // Checked before the output is opened, so a failed check leaves an existing file as it was.
    if (!makeup_model::CheckBuiltinLayout(block.data(), block.size(), &why)) {
        fprintf(stderr, "generated block does not fit the layout: %s\n", why.c_str());
        return 1;
    }
    FILE* f = fopen(argv[1], "wb");
    // fclose is part of the test because buffered bytes may reach the disk only then; the order of
    // the tests keeps it from a null file.
    if (f == nullptr || fwrite(block.data(), 1, block.size(), f) != block.size() || fclose(f) != 0) {
        fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    printf("wrote %s: %zu bytes\n", argv[1], block.size());
    return 0;
}
