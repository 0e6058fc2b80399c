// Writes the starting corpus of the configuration stream fuzzer, and the regression inputs: streams
// whose counts, lengths and sizes exceed the fields and the stream that receive them (refused), and
// names longer than their field (the files ending in _cut: cut to the field and loaded).
#include <stdio.h>

#include <string>

#include "config_stream_builder.h"

namespace {

// Succeeds only if the file takes all the bytes and closes without error. The close comes before
// ok in the last test, so a short write still closes the file. The folder must exist already,
// since fopen does not make one.
bool Write(const std::string& path, const integrator_test::ConfigStream& s) {
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = fwrite(s.Bytes().data(), 1, s.Bytes().size(), f) == s.Bytes().size();
    return fclose(f) == 0 && ok;
}

}  // namespace

// Returns 2 on a wrong argument count and 1 if a file could not be written. Each later Write
// stands left of "&& ok", so one failure is remembered but the remaining files are still
// attempted.
int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s CORPUS_FOLDER REGRESSION_FOLDER\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const std::string regressions = argv[2];
    bool ok = Write(dir + "/every_type.bin", integrator_test::EveryRecordType());

    // One stream per type gives the fuzzer a direct way into each. Type 29 holds a style name
    // instead of such a record and is built separately below.
    for (int32_t type = 1; type <= 28; ++type) {
        integrator_test::ConfigRecord r;
        r.type = type;
        r.level = 40;
        r.withSlot = type == 8 || (type >= 10 && type <= 20 && type != 11) || type == 23;
        if (r.withSlot) {
            r.points = {{5, 6}};
            r.kind = vnr::kImageRaw;
            r.format = type % 2 == 0 ? 0x33 : 0x11;
            r.width = 2;
            r.height = 2;
            // The byte count is the first number times the two rows: 8 * 2 = 16 for format 0x33, 4
            // * 2 = 8 for 0x11.
            r.planes = {{r.format == 0x33 ? 8 : 4, std::vector<uint8_t>(r.format == 0x33 ? 16 : 8, 0x44)}};
        }
        // Only the types with a colour list read its colours; the others read the count alone.
        const bool colourList = type == 7 || type == 10 || type == 12 || type == 15 || type == 17 || type == 19 ||
                                type == 20 || type == 21;
        // Types 7 and 21 have colours but no slot, so this list cannot be derived from withSlot.
        if (colourList) r.colours = {0x123456};
        r.nameTag = true;
        r.name = "t" + std::to_string(type);
        integrator_test::ConfigStream s;
        s.Record(r);
        ok = Write(dir + "/type_" + std::to_string(type) + ".bin", s) && ok;
    }

    integrator_test::ConfigStream style;
    style.StyleName("Seed style").Word(40);
    ok = Write(dir + "/type_29.bin", style) && ok;

    integrator_test::ConfigStream encoded;
    integrator_test::ConfigRecord e;
    e.type = 12;
    e.withSlot = true;
    e.kind = vnr::kImageEncoded;
    // One image is stored plain and one scrambled, so a single record covers both forms.
    e.encoded = {integrator_test::TinyEncodedImage(4, 3, 8, 3),
                 integrator_test::Scramble(integrator_test::TinyEncodedImage(3, 3, 24, 250))};
    encoded.Record(e);
    ok = Write(dir + "/encoded_images.bin", encoded) && ok;

    integrator_test::ConfigStream data;
    integrator_test::ConfigRecord d;
    d.type = 20;
    d.withSlot = true;
    d.kind = vnr::kImageData;
    d.data = {1, 2, 3};
    d.colours = {1, 2, 3, 4};
    data.Record(d);
    ok = Write(dir + "/raw_data.bin", data) && ok;

    using integrator_test::ConfigStream;
    const auto reg = [&](const char* name, const ConfigStream& s) { ok = Write(regressions + "/" + name, s) && ok; };
    // 0x10000 * 0x10000 is 2^32, which is 0 in 32 bits: a size check on the wrapped product would
    // accept this plane although no pixel bytes follow.
    reg("pitch_times_height_overflow.bin",
        ConfigStream().Word(12).Word(1).Word(0).Word(0).Word(1).Word(0x11).Word(0x10000).Word(0x10000).Word(0x10000));
    // The plane claims 300 * 100 = 30000 bytes and one word follows.
    reg("plane_past_the_end.bin",
        ConfigStream().Word(12).Word(1).Word(0).Word(0).Word(1).Word(0x33).Word(100).Word(100).Word(300).Word(0));
    // All five colours are present, so the count alone is at fault, not the stream's length. The
    // same holds for the five images below.
    reg("five_colours.bin", ConfigStream().Word(20).Word(1).Word(0).Word(0).Word(0).Word(5).Word(1).Word(2).Word(3)
                                .Word(4).Word(5));
    reg("five_encoded_images.bin", ConfigStream().Word(12).Word(1).Word(0).Word(0).Word(2).Word(5).Word(4).Word(0x01020304)
                                       .Word(4).Word(0).Word(4).Word(0).Word(4).Word(0).Word(4).Word(0));
    reg("encoded_image_shorter_than_magic.bin",
        ConfigStream().Word(12).Word(1).Word(0).Word(0).Word(2).Word(1).Word(2).Word(0x0000764B));
    // A negative length passes a signed "not more than what is left" test, and becomes huge once
    // converted to size_t.
    reg("negative_data_length.bin", ConfigStream().Word(23).Word(1).Word(0).Word(0).Word(3).Word(-4).Word(0));
    reg("negative_point_count.bin", ConfigStream().Word(10).Word(1).Word(0).Word(-2).Word(0).Word(0));
    reg("point_count_past_the_end.bin", ConfigStream().Word(10).Word(1).Word(0).Word(0x10000000).Word(0).Word(0));
    reg("style_name_of_64_bytes.bin", ConfigStream().StyleName(std::string(64, 'x')));
    reg("style_name_past_the_end.bin", ConfigStream().Word(29).Word(200).Word(0x41414141));
    // The ten zero words supply the whole 40 bytes the tag announces, so the name is too long for
    // its field but not for the stream.
    reg("long_name_tag_cut.bin", ConfigStream().Word(12).Word(1).Word(0).Word(0).Word(0).Word(0).Word(4).Word(40).Word(0)
                                 .Word(0).Word(0).Word(0).Word(0).Word(0).Word(0).Word(0).Word(0).Word(0));
    reg("name_tag_past_the_end.bin", ConfigStream().Word(1).Word(1).Word(0).Word(0).Word(0).Word(0).Word(4).Word(400));
    // The record is complete; the two bytes after it are too few for another word.
    reg("cut_type_word.bin", ConfigStream().Word(1).Word(1).Word(0).Word(0).Word(0).Word(0).Raw({1, 2}));
    return ok ? 0 : 1;
}
