// Configuration stream: settings of each record type, template slots (raw, encoded, scrambled and
// data images), colour lists, name tags and style names, and the refusal of streams that would
// read or write beyond their fields.
#include <gtest/gtest.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "call_log.h"
#include "config_stream.h"
#include "config_stream_builder.h"
#include "test_support.h"
#include "vnr.h"
#include "vnr_context.h"

namespace {

using integrator_test::ConfigPlane;
using integrator_test::ConfigRecord;
using integrator_test::ConfigStream;

// What the decoder was handed, call by call.
struct Decoded {
    std::vector<uint8_t> data;
    // Kept beside the copied bytes because RecordingDecoder turns a negative length into an empty
    // copy; this field still shows the number that was passed.
    int32_t length;
};
// The decoder callback has no user argument, so its calls are recorded in this one list, shared by
// all tests of the binary. SetUp must empty it, or a test would count the calls of the test before
// it.
std::vector<Decoded>& DecoderCalls() {
    static std::vector<Decoded> calls;
    return calls;
}

int32_t RecordingDecoder(MMemMgr manager, const uint8_t* data, int32_t length, uint8_t** pixels, int32_t* width,
                         int32_t* height, int32_t* bits) {
    // The input is copied before decoding, so a test can compare it after the loader has released
    // or reused its buffer.
    DecoderCalls().push_back({std::vector<uint8_t>(data, data + (length > 0 ? length : 0)), length});
    return integrator_test::DecodeTinyImage(manager, data, length, pixels, width, height, bits);
}

// Creates a context with a recording decoder on a private pool and checks in TearDown that the
// pool is whole again. Each test therefore also checks for leaks, including those that end in a
// refused stream.
class ConfigStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        fakes::Reset();
        DecoderCalls().clear();
        // Measured before VNR_Create, so the comparison in TearDown covers the context's own
        // memory as well as the blocks held by its template slots.
        freeAtStart_ = pool_.LargestFree();
        VnrInitData init;
        memset(&init, 0, sizeof(init));
        init.decodeImage = RecordingDecoder;
        ASSERT_EQ(VNR_Create(pool_.manager(), &init, &ctx_), 0);
        // A pattern that is neither zero nor a valid status lets a test tell an output that was
        // left alone from one that was cleared.
        memset(&out_, 0xAB, sizeof(out_));
    }
    void TearDown() override {
        // The context has to go first: its slots still own the planes, points and data of the last
        // stream loaded.
        EXPECT_EQ(VNR_Release(ctx_), 0);
        EXPECT_EQ(pool_.LargestFree(), freeAtStart_) << "memory left behind";
    }

    int32_t Load(const ConfigStream& s) { return VNR_LoadParamFromConfig(ctx_, &out_, s.Bytes().data(), s.Length()); }
    int32_t Load(const std::vector<uint8_t>& bytes) {
        return VNR_LoadParamFromConfig(ctx_, &out_, bytes.data(), static_cast<int32_t>(bytes.size()));
    }
    // The index is the slot's number, not the record type. The tests rely on type 12 using slot 2,
    // type 19 slot 9, type 20 slot 12 and type 23 slot 13.
    const VnrTemplate& Slot(int i) const { return ctx_->templates[i]; }

    // Compares the whole structure, padding included. Tests first zero the fields they expect to
    // be set and then call this, so a value written to some other field makes them fail.
    bool OutIsZero() const {
        FaceParam zero;
        memset(&zero, 0, sizeof(zero));
        return memcmp(&out_, &zero, sizeof(zero)) == 0;
    }

    // A record without slot, colours or name takes six words, 24 bytes: type, status, level, the
    // two words of an empty block and a colour count of 0.
    static ConfigRecord Simple(int32_t type, int32_t status, int32_t level) {
        ConfigRecord r;
        r.type = type;
        r.status = status;
        r.level = level;
        return r;
    }
    // Builds a raw image of 3 x 2 with a pitch of 5, so each plane has 10 bytes and the stream
    // carries two bytes of padding after it. The low digit of the format is the plane count. Plane
    // p starts at the value 16 * p, which keeps the planes distinguishable: plane 1 holds 16 to
    // 25.
    static ConfigRecord GreyImage(int32_t type, int32_t planes = 1) {
        ConfigRecord r = Simple(type, 1, 60);
        r.withSlot = true;
        r.kind = vnr::kImageRaw;
        r.format = 0x10 + planes;
        r.width = 3;
        r.height = 2;
        for (int p = 0; p < planes; ++p) {
            std::vector<uint8_t> bytes(static_cast<size_t>(5 * 2));
            for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(16 * p + i);
            r.planes.push_back({5, bytes});
        }
        return r;
    }

    // The size matters to the out-of-memory test, whose 6 MB plane must not fit in these 4 MB.
    fakes::Pool pool_{4u << 20};
    fakes::PrintCapture print_;
    uint32_t freeAtStart_ = 0;
    VnrContext* ctx_ = nullptr;
    FaceParam out_;
};

TEST_F(ConfigStreamTest, NullContextAndEmptyStreamLeaveTheOutputAlone) {
    ConfigStream s;
    s.Record(Simple(1, 1, 0));
    EXPECT_EQ(VNR_LoadParamFromConfig(nullptr, &out_, s.Bytes().data(), s.Length()), -4);
    EXPECT_EQ(VNR_LoadParamFromConfig(ctx_, &out_, s.Bytes().data(), 0), 0);
    EXPECT_EQ(VNR_LoadParamFromConfig(ctx_, &out_, s.Bytes().data(), -5), 0);
    // Checked before the null stream is tried: a length of zero or less returns 0 without clearing
    // the output, unlike a refused stream, which leaves it zeroed.
    EXPECT_EQ(out_.deblemishStatus, 0xABABABABu);
    EXPECT_TRUE(print_.Contains("\n=============VNR_LoadParamFromConfig============\n"));
    EXPECT_EQ(VNR_LoadParamFromConfig(ctx_, &out_, nullptr, 8), -1508);
}

TEST_F(ConfigStreamTest, DeblemishRecordEnablesOnlyItsWord) {
    ConfigStream s;
    s.Record(Simple(1, 1, 99));
    EXPECT_EQ(Load(s), 0);
    // The status of the record is repeated in all eight hex digits of the word, so 1 becomes
    // 0x11111111. The level of 99 has no field for this type, which the zero check below confirms.
    EXPECT_EQ(out_.deblemishStatus, 0x11111111u);
    out_.deblemishStatus = 0;
    EXPECT_TRUE(OutIsZero());
}

TEST_F(ConfigStreamTest, FeatureRecordsReachTheirSettings) {
    struct Case {
        int32_t type, status, level;
        uint32_t FaceParam::*statusWord;
        int32_t FaceParam::*levelWord;
        uint32_t wantStatus;
    };
    // Statuses 1 and 2 are spread over the word's eight digits, while the 3 in the row of type 25
    // gives a status word of 0. Its level of 44 is stored all the same.
    const Case cases[] = {
        {4, 1, 41, &FaceParam::teethWhiteStatus, &FaceParam::teethWhiteLevel, 0x11111111u},
        {6, 2, 42, &FaceParam::skinBrightStatus, &FaceParam::skinBrightLevel, 0x22222222u},
        {9, 1, 43, &FaceParam::skinSoftenStatus, &FaceParam::skinSoftenLevel, 0x11111111u},
        {25, 3, 44, &FaceParam::eyeEnlargeStatus, &FaceParam::eyeEnlargeLevel, 0u},
        {28, 1, 45, &FaceParam::slenderFaceStatus, &FaceParam::slenderFaceLevel, 0x11111111u},
        {12, 1, 46, &FaceParam::eyeColorStatus, &FaceParam::eyeColorLevel, 0x11111111u},
    };
    for (const Case& c : cases) {
        ConfigStream s;
        ConfigRecord r = Simple(c.type, c.status, c.level);
        // With no points and kind 0 the builder writes the same two zero words as for a record
        // without a slot. The slot was never filled, so eyeColorTemplate must stay null for the
        // zero check below to pass.
        r.withSlot = c.type == 12;
        s.Record(r);
        memset(&out_, 0xAB, sizeof(out_));
        EXPECT_EQ(Load(s), 0) << c.type;
        EXPECT_EQ(out_.*c.statusWord, c.wantStatus) << c.type;
        EXPECT_EQ(out_.*c.levelWord, c.level) << c.type;
        out_.*c.statusWord = 0;
        out_.*c.levelWord = 0;
        EXPECT_TRUE(OutIsZero()) << c.type;
    }
}

TEST_F(ConfigStreamTest, FeaturesOutsideThePublicSettingsStayInside) {
    ConfigStream s;
    // These are the types from 1 to 28 without 1, 4, 6, 9, 12, 20, 25 and 28, whose values do
    // reach FaceParam. The stream must still be read in step through all of them, or the load
    // would fail or a stray value would appear.
    for (int32_t type : {2, 3, 5, 7, 8, 10, 11, 13, 14, 15, 16, 17, 18, 19, 21, 22, 23, 24, 26, 27}) {
        ConfigRecord r = Simple(type, 1, 77);
        r.withSlot = type == 8 || (type >= 10 && type <= 19 && type != 11) || type == 23;
        r.nameTag = true;
        s.Record(r);
    }
    EXPECT_EQ(Load(s), 0);
    EXPECT_TRUE(OutIsZero());
}

TEST_F(ConfigStreamTest, IrisRecordWithImageColourAndName) {
    ConfigStream s;
    ConfigRecord r = GreyImage(12);
    r.points = {{7, 8}, {-9, 10}};
    r.colours = {0x00332211};
    r.nameTag = true;
    r.name = "blue-iris";
    s.Record(r);
    EXPECT_EQ(Load(s), 0);
    EXPECT_EQ(out_.eyeColorStatus, 0x11111111u);
    EXPECT_EQ(out_.eyeColorLevel, 60);
    EXPECT_EQ(out_.eyeColor, 0x00332211);
    // The output receives the address of the slot inside the context, not a copy. It is valid no
    // longer than the context, and a later load can change what it points to.
    EXPECT_EQ(out_.eyeColorTemplate, &Slot(2).base);

    const VnrTemplate& t = Slot(2);
    EXPECT_EQ(t.base.image.format, 0x11u);
    EXPECT_EQ(t.base.image.width, 3);
    EXPECT_EQ(t.base.image.height, 2);
    EXPECT_EQ(t.base.image.pitch[0], 5);
    ASSERT_NE(t.base.image.plane[0], nullptr);
    EXPECT_EQ(memcmp(t.base.image.plane[0], r.planes[0].bytes.data(), 10), 0);
    EXPECT_EQ(t.base.image.plane[1], nullptr);
    ASSERT_EQ(t.base.count, 2);
    // Coordinates are signed: the word written for -9 must come back as -9.
    EXPECT_EQ(t.base.points[1].x, -9);
    EXPECT_EQ(t.base.points[1].y, 10);
    EXPECT_STREQ(t.name, "blue-iris");
    EXPECT_STREQ(VNR_GetModelName(ctx_, &t), "blue-iris");
}

TEST_F(ConfigStreamTest, RecordWithoutImageKeepsTheSlotOfAnEarlierStream) {
    ConfigStream first;
    first.Record(GreyImage(12, 3));
    ASSERT_EQ(Load(first), 0);
    // The address is kept, not the contents, so the check after the second load shows that the
    // very same block stayed in the slot and was not freed and allocated anew.
    const uint8_t* plane = Slot(2).base.image.plane[2];
    ASSERT_NE(plane, nullptr);
    EXPECT_EQ(Slot(2).base.image.format, 0x13u);

    ConfigStream second;
    ConfigRecord keep = Simple(12, 1, 5);
    keep.withSlot = true;
    keep.points = {{1, 1}};  // dropped with the empty record
    second.Record(keep);
    EXPECT_EQ(Load(second), 0);
    EXPECT_EQ(Slot(2).base.image.plane[2], plane);
    EXPECT_EQ(Slot(2).base.count, 0);
    // The template is still handed out because the slot holds the earlier image; a type 12 record
    // for a slot that was never filled leaves this pointer null.
    EXPECT_EQ(out_.eyeColorTemplate, &Slot(2).base);
    EXPECT_EQ(out_.eyeColorLevel, 5);

    // A new image replaces the slot and gives back the old blocks (the fixture checks for leaks).
    EXPECT_EQ(Load(first), 0);
    EXPECT_EQ(Slot(2).base.image.format, 0x13u);
}

TEST_F(ConfigStreamTest, BlushRecordCarriesItsColourList) {
    ConfigStream s;
    ConfigRecord r = GreyImage(20);
    r.level = 35;
    r.colours = {0x010203, 0x040506, 0x070809};
    s.Record(r);
    EXPECT_EQ(Load(s), 0);
    EXPECT_EQ(out_.blushStatus, 0x11111111u);
    // A record has a single level, which goes into the first entry with a count of 1, while the
    // colour list is copied whole. Entries past each count are zero.
    const int32_t levels[4] = {35, 0, 0, 0};
    const int32_t colours[4] = {0x010203, 0x040506, 0x070809, 0};
    for (int j = 0; j < 4; ++j) {
        EXPECT_EQ(out_.blushLevels[j], levels[j]) << j;
        EXPECT_EQ(out_.blushColors[j], colours[j]) << j;
    }
    EXPECT_EQ(out_.blushLevelCount, 1);
    EXPECT_EQ(out_.blushColorCount, 3);
    EXPECT_EQ(out_.blushTemplate, &Slot(12).base);
}

TEST_F(ConfigStreamTest, FirstColourIsTakenOnlyFromAListOfOne) {
    ConfigStream s;
    ConfigRecord r = Simple(12, 1, 1);
    r.withSlot = true;
    r.colours = {0x111111, 0x222222};
    s.Record(r);
    EXPECT_EQ(Load(s), 0);
    // Two colours for a type with a single colour field are not an error: the load succeeds and
    // the field stays 0.
    EXPECT_EQ(out_.eyeColor, 0);
}

TEST_F(ConfigStreamTest, EncodedImagesAreDecodedWithTheirExactLength) {
    ConfigStream s;
    ConfigRecord r = Simple(12, 1, 50);
    r.withSlot = true;
    r.kind = vnr::kImageEncoded;
    const std::vector<uint8_t> plain = integrator_test::TinyEncodedImage(5, 3, 8, 4);
    const std::vector<uint8_t> long24 = integrator_test::TinyEncodedImage(7, 2, 24, 300);
    // The third entry has width and height 0, so the decoder answers -7. That failure is logged
    // and its plane stays empty, but the load still returns 0 and keeps the two good entries.
    r.encoded = {plain, integrator_test::Scramble(long24), integrator_test::TinyEncodedImage(0, 0, 8)};
    s.Record(r);
    EXPECT_EQ(Load(s), 0);

    ASSERT_EQ(DecoderCalls().size(), 3u);
    // The entry is 7 bytes long (three header bytes and four more) and padded to 8 in the stream;
    // the decoder must be told 7.
    EXPECT_EQ(DecoderCalls()[0].length, static_cast<int32_t>(plain.size()));
    EXPECT_EQ(DecoderCalls()[0].data, plain);
    EXPECT_EQ(DecoderCalls()[1].length, static_cast<int32_t>(long24.size()));
    // The scrambled entry has 306 bytes with its magic. The decoder must get the 303 original
    // ones, with the magic removed and the pairs back in order.
    EXPECT_EQ(DecoderCalls()[1].data, long24);
    EXPECT_TRUE(print_.Contains("Error: _CreateImgFromFile=-7!!!\n"));

    const VnrTemplate& t = Slot(2);
    EXPECT_EQ(t.base.image.format, 0x33u);  // the 24-bit entry came last
    EXPECT_EQ(t.base.image.width, 5);      // entry 0 gives the size
    EXPECT_EQ(t.base.image.height, 3);
    // The decoder rounds rows up to 4 bytes: 5 pixels of one byte give a pitch of 8, and 7 pixels
    // of three bytes are 21, which gives 24.
    EXPECT_EQ(t.base.image.pitch[0], 8);
    EXPECT_EQ(t.base.image.pitch[1], 24);
    EXPECT_EQ(t.base.image.pitch[2], 0);
    ASSERT_NE(t.base.image.plane[0], nullptr);
    ASSERT_NE(t.base.image.plane[1], nullptr);
    EXPECT_EQ(t.base.image.plane[2], nullptr);
    EXPECT_EQ(t.base.image.plane[0][0], plain[3]);
    EXPECT_EQ(out_.eyeColorTemplate, &t.base);
}

TEST_F(ConfigStreamTest, UnscramblingFollowsTheFormat) {
    struct Case {
        size_t size;
    };
    // The sizes surround the limit of 100 exchanged pairs: 201 bytes hold exactly 100 pairs and a
    // single byte, while 202 and 203 have a 101st pair that must stay in order. Size 0 is a block
    // of nothing but the magic.
    for (const Case c : {Case{0}, Case{1}, Case{2}, Case{7}, Case{201}, Case{202}, Case{203}, Case{500}}) {
        std::vector<uint8_t> image(c.size);
        for (size_t i = 0; i < c.size; ++i) image[i] = static_cast<uint8_t>(i * 13 + 5);
        std::vector<uint8_t> block = integrator_test::Scramble(image);
        EXPECT_EQ(vnr::UnscrambleImage(block.data(), static_cast<int32_t>(block.size())), static_cast<int32_t>(c.size));
        // Unscrambling works in place and moves the image to the front of the block, so three
        // stale bytes remain behind it and are dropped before comparing.
        block.resize(c.size);
        EXPECT_EQ(block, image) << c.size;
    }
    // 202 bytes after the magic: 100 pairs exchanged, the last two bytes stay in order.
    std::vector<uint8_t> block = {'K', 'v', 'o'};
    // The bytes are masked but not exchanged, so the result shows which pairs the function swaps:
    // 0 with 1, up to 198 with 199, but not 200 with 201.
    for (int i = 0; i < 202; ++i) block.push_back(static_cast<uint8_t>(i ^ vnr::kScrambleKey));
    vnr::UnscrambleImage(block.data(), static_cast<int32_t>(block.size()));
    EXPECT_EQ(block[0], 1);
    EXPECT_EQ(block[1], 0);
    EXPECT_EQ(block[199], 198);
    EXPECT_EQ(block[200], 200);
    EXPECT_EQ(block[201], 201);

    std::vector<uint8_t> unmarked = {'K', 'v', 'x', 1, 2};
    const std::vector<uint8_t> copy = unmarked;
    // Without the full three-byte magic the block is taken as plain: the length comes back
    // unreduced and no byte is changed.
    EXPECT_EQ(vnr::UnscrambleImage(unmarked.data(), 5), 5);
    EXPECT_EQ(unmarked, copy);
}

TEST_F(ConfigStreamTest, EncodedImagesNeedADecoderTheTypePasses) {
    for (int32_t type : {23, 8}) {
        ConfigStream s;
        // A good record comes first so that there is a setting to lose: the zero check shows that
        // a failure in a later record also clears what earlier ones had set.
        s.Record(Simple(1, 1, 0));
        ConfigRecord r = Simple(type, 1, 50);
        r.withSlot = true;
        r.kind = vnr::kImageEncoded;
        r.encoded = {integrator_test::TinyEncodedImage(2, 2, 8)};
        s.Record(r);
        // Otherwise the message of the first type would satisfy the check for the second.
        print_.Clear();
        EXPECT_EQ(Load(s), -1508) << type;
        EXPECT_TRUE(print_.Contains("Error!!! No decode function set!\n")) << type;
        EXPECT_TRUE(OutIsZero());
        EXPECT_TRUE(DecoderCalls().empty());
    }
}

TEST_F(ConfigStreamTest, RawDataFillsTheSlot) {
    ConfigStream s;
    ConfigRecord r = Simple(23, 1, 70);
    r.withSlot = true;
    r.kind = vnr::kImageData;
    r.data = {9, 8, 7, 6, 5, 4, 3};
    r.nameTag = true;
    r.name = std::string(40, 'n');  // longer than the slot's name field: cut and terminated
    s.Record(r);
    EXPECT_EQ(Load(s), 0);
    const VnrTemplate& t = Slot(13);
    // The stored length is the 7 bytes given, not the 8 they take up in the stream with padding.
    EXPECT_EQ(t.rawLength, 7);
    ASSERT_NE(t.rawData, nullptr);
    EXPECT_EQ(memcmp(t.rawData, r.data.data(), 7), 0);
    EXPECT_EQ(t.base.image.format, 0u);
    // An over-long template name is shortened to 31 characters and a terminator, and the load
    // succeeds. An over-long style name is refused instead.
    EXPECT_EQ(std::string(t.name), std::string(31, 'n'));
}

TEST_F(ConfigStreamTest, StyleNameAndUnknownTypes) {
    ConfigStream s;
    s.Word(40);
    // The unknown word takes 4 bytes and the style 8 plus 5, so the next record starts at offset
    // 17. Its words are not aligned to 4, and the reader must cope with that.
    s.StyleName("Gamma");
    s.Record(Simple(4, 1, 12));  // begins right after the five name bytes
    EXPECT_EQ(Load(s), 0);
    EXPECT_STREQ(ctx_->styleName, "Gamma");
    EXPECT_TRUE(print_.Contains("Style(Template) - Gamma\n"));
    EXPECT_STREQ(VNR_GetConfigVersion(ctx_)->version, "Gamma");
    EXPECT_EQ(out_.teethWhiteStatus, 0x11111111u);
    EXPECT_EQ(out_.teethWhiteLevel, 12);

    // A later stream without a style keeps the name.
    ConfigStream other;
    other.Record(Simple(1, 2, 0));
    EXPECT_EQ(Load(other), 0);
    EXPECT_STREQ(VNR_GetConfigVersion(ctx_)->version, "Gamma");
    // The settings are built afresh by each load, so the teeth value of the first stream is gone,
    // whereas the style name lives in the context and stays.
    EXPECT_EQ(out_.teethWhiteStatus, 0u);
}

TEST_F(ConfigStreamTest, RecordOfEveryType) {
    const ConfigStream s = integrator_test::EveryRecordType();
    EXPECT_EQ(Load(s), 0);
    EXPECT_STREQ(VNR_GetConfigVersion(ctx_)->version, "Every record");
    EXPECT_EQ(out_.deblemishStatus, 0x22222222u);  // type 1: status 2
    EXPECT_EQ(out_.teethWhiteLevel, 14);
    EXPECT_EQ(out_.blushColorCount, 3);
    EXPECT_EQ(out_.eyeColor, 0xABCDEF);
    EXPECT_EQ(out_.blushTemplate, &Slot(12).base);
    // The twelve records with a slot fill these twelve slots. Slots filled from a data block have
    // format 0, so their length is tested instead; 10 and 11 receive nothing.
    for (int slot : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13}) {
        EXPECT_TRUE(Slot(slot).base.image.format != 0 || Slot(slot).rawLength != 0) << slot;
    }
    EXPECT_EQ(Slot(10).base.image.format, 0u);
    EXPECT_EQ(Slot(11).base.image.format, 0u);
    EXPECT_STREQ(Slot(9).name, "slot19");
}

TEST_F(ConfigStreamTest, LoadParamRecordReportsWhatItConsumed) {
    ConfigStream s;
    ConfigRecord r = Simple(12, 1, 33);
    r.colours = {5};
    s.Record(r);
    s.Word(77);  // the next record's type
    const std::vector<uint8_t>& b = s.Bytes();
    // Both lists have room for four values, with the number of values in the fifth element.
    int32_t status = 0, level[5] = {}, colours[5] = {};
    // Reading starts behind the type word, which the caller has already consumed, and the returned
    // byte count does not include it. The trailing word 77 must not be counted either.
    const int32_t used = vnr::_LoadParamRecord(nullptr, &status, level, nullptr, colours, b.data() + 4,
                                               static_cast<int32_t>(b.size()) - 4, nullptr);
    EXPECT_EQ(used, 4 * 6);  // status, level, two empty block words, count, one colour
    EXPECT_EQ(status, static_cast<int32_t>(0x11111111u));
    EXPECT_EQ(level[0], 33);
    EXPECT_EQ(level[4], 1);
    EXPECT_EQ(colours[0], 5);
    EXPECT_EQ(colours[4], 1);
    // Without a colour output only the count is read: the colour word is left for the next record.
    EXPECT_EQ(vnr::_LoadParamRecord(nullptr, nullptr, nullptr, nullptr, nullptr, b.data() + 4,
                                    static_cast<int32_t>(b.size()) - 4, nullptr),
              4 * 5);
    // This function answers -4 for a null stream, where VNR_LoadParamFromConfig answers -1508.
    EXPECT_EQ(vnr::_LoadParamRecord(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 8, nullptr), -4);
}

// Streams that would read past their end or write past the fields that receive their values.
TEST_F(ConfigStreamTest, RefusesStreamsBeyondTheirFields) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    auto add = [&](const char* what, const ConfigStream& s) { cases.push_back({what, s.Bytes()}); };
    {
        ConfigStream s;
        s.Record(Simple(1, 1, 0));
        std::vector<uint8_t> b = s.Bytes();
        // The record is 24 bytes long, so cuts of up to 23 bytes end inside or between its fields,
        // the last of them within the colour count.
        for (size_t cut = 1; cut < b.size(); ++cut) {
            if (cut == 4) continue;
            cases.push_back({"cut record", std::vector<uint8_t>(b.begin(), b.begin() + static_cast<ptrdiff_t>(cut))});
        }
    }
    {
        ConfigStream s;
        ConfigRecord r = GreyImage(12, 2);
        r.colours = {1};
        r.nameTag = true;
        r.name = "abcdef";
        s.Record(r);
        std::vector<uint8_t> b = s.Bytes();
        // Steps of three place the cuts both on and between word boundaries. The stream is 88
        // bytes long and the last cut is at 82, where two of the six name bytes are left.
        for (size_t cut = 4; cut + 4 <= b.size(); cut += 3) {
            if (cut == b.size() - 12) continue;  // ends exactly before the name tag
            cases.push_back({"cut image record", std::vector<uint8_t>(b.begin(), b.begin() + static_cast<ptrdiff_t>(cut))});
        }
    }
    {
        ConfigStream s;
        ConfigRecord r = Simple(20, 1, 0);
        r.withSlot = true;
        // FaceParam has room for four blush colours; a fifth makes the stream invalid instead of
        // being dropped.
        r.colours = {1, 2, 3, 4, 5};
        add("five colours", s.Record(r));
    }
    {
        ConfigStream s;
        s.Record(Simple(1, 1, 0)).Word(-1);  // an unknown type: only its word is skipped
        s.Word(21).Word(1).Word(2).Word(0).Word(0).Word(-1);
        add("negative colour count", s);
    }
    {
        ConfigStream s;
        ConfigRecord r = Simple(12, 1, 0);
        r.withSlot = true;
        r.kind = vnr::kImageEncoded;
        // Each entry becomes a plane of the slot's image, so their number needs a limit just as
        // the colour count does.
        r.encoded.assign(5, integrator_test::TinyEncodedImage(1, 1, 8));
        add("five encoded images", s.Record(r));
    }
    {
        ConfigStream s;
        s.Word(12).Word(1).Word(0).Word(-1).Word(0).Word(0);
        add("negative point count", s);
    }
    {
        ConfigStream s;
        // At 8 bytes a point this count needs 2^32 bytes, which is 0 in 32-bit arithmetic; a check
        // that multiplies in 32 bits would let it through.
        s.Word(12).Word(1).Word(0).Word(0x20000000).Word(0).Word(0);
        add("point count past the stream", s);
    }
    {
        ConfigStream s;
        s.Word(23).Word(1).Word(0).Word(0).Word(vnr::kImageData).Word(-8).Word(0);
        add("negative data length", s);
    }
    {
        ConfigStream s;
        // Adding padding or the current offset to this length would overflow a signed 32-bit
        // value, so it has to be compared with what remains of the stream before any sum is made.
        s.Word(23).Word(1).Word(0).Word(0).Word(vnr::kImageData).Word(INT32_MAX).Word(0);
        add("data length past the stream", s);
    }
    {
        ConfigStream s;
        s.Word(12).Word(1).Word(0).Word(0).Word(vnr::kImageEncoded).Word(1).Word(-3).Word(0);
        add("negative encoded length", s);
    }
    {
        ConfigStream s;
        // Pitch times height is 0x10000 * 0x10000 = 2^32, again 0 in 32 bits: an empty block would
        // be allocated for an image of 65536 rows.
        s.Word(12).Word(1).Word(0).Word(0).Word(vnr::kImageRaw).Word(0x11).Word(0x10000).Word(0x10000).Word(0x10000);
        add("pitch times height overflows", s);
    }
    {
        ConfigStream s;
        // The two words at the end cover the plane of 4 x 1 bytes, so the stream is long enough
        // and the pitch of 4 for a width of 8 is what gets it refused.
        s.Word(12).Word(1).Word(0).Word(0).Word(vnr::kImageRaw).Word(0x11).Word(8).Word(1).Word(4).Word(0).Word(0);
        add("pitch below the width", s);
    }
    {
        ConfigStream s;
        s.Word(12).Word(1).Word(0).Word(0).Word(vnr::kImageRaw).Word(0x33).Word(-2).Word(1).Word(0);
        add("negative width", s);
    }
    {
        ConfigStream s;
        s.Word(12).Word(1).Word(0).Word(0).Word(0).Word(0).Word(vnr::kConfigNameTag).Word(-1);
        add("negative name length", s);
    }
    {
        ConfigStream s;
        s.Word(12).Word(1).Word(0).Word(0).Word(0).Word(0).Word(vnr::kConfigNameTag).Word(9).Word(0);
        add("name past the stream", s);
    }
    {
        ConfigStream s;
        add("style name of 64 bytes", s.StyleName(std::string(64, 's')));
    }
    {
        ConfigStream s;
        s.StyleName("abc");
        std::vector<uint8_t> b = s.Bytes();
        // A style name has no padding, so removing one byte leaves two of the three that its
        // length announces.
        b.pop_back();
        cases.push_back({"style name past the stream", b});
    }
    cases.push_back({"type word cut", {1, 0}});

    for (const Case& c : cases) {
        // Filled again for each stream, so the zero check proves that this very load cleared the
        // output.
        memset(&out_, 0xAB, sizeof(out_));
        EXPECT_EQ(Load(c.bytes), -1508) << c.what << " (" << c.bytes.size() << " bytes)";
        EXPECT_TRUE(OutIsZero()) << c.what;
    }
    // Nothing partly read stays in a slot the failing record did not replace.
    EXPECT_EQ(Slot(12).base.image.format, 0u);
}

TEST_F(ConfigStreamTest, StyleNameOf63BytesIsTerminated) {
    ConfigStream s;
    s.StyleName(std::string(63, 'q'));
    EXPECT_EQ(Load(s), 0);
    // Together with the refusal of 64 bytes above, this fixes the limit: 63 characters and the
    // terminator. Building the string reads up to that terminator.
    EXPECT_EQ(std::string(ctx_->styleName), std::string(63, 'q'));
}

TEST_F(ConfigStreamTest, OutOfMemoryInsideARecordGivesBackItsBlocks) {
    ConfigStream s;
    ConfigRecord r = Simple(12, 1, 0);
    r.withSlot = true;
    // The points are valid and come before the image in the record, so if the plane cannot be
    // allocated, any block already made for them must be given back; TearDown checks that.
    r.points.assign(10, {1, 2});
    r.kind = vnr::kImageRaw;
    r.format = 0x11;
    r.width = 1024;
    r.height = 1024 * 6;  // 6 MB: more than the pool holds
    // The stream really contains all 6291456 bytes, so it passes the length checks and fails on
    // the allocation. The result is the same -1508 as for a malformed stream.
    r.planes = {{1024, std::vector<uint8_t>(static_cast<size_t>(1024) * 1024 * 6, 1)}};
    s.Record(r);
    EXPECT_EQ(Load(s), -1508);
    EXPECT_EQ(Slot(2).base.image.format, 0u);
    EXPECT_EQ(Slot(2).base.count, 0);
}

}  // namespace

namespace {

// A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The fuzzing corpus loads, and the kept regression inputs are refused (or, for over-long names, cut
// to their fields), in every build.
TEST_F(ConfigStreamTest, FuzzingCorpusAndRegressionInputs) {
    // The build must define this macro as the path of a directory with the subdirectories corpus
    // and regressions; directory_iterator throws if one is missing.
    const std::filesystem::path dir = PEXLIN_CONFIG_FUZZ_DIR;
    int corpus = 0, regressions = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "corpus")) {
        EXPECT_EQ(Load(ReadFile(entry.path())), 0) << entry.path();
        ++corpus;
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir / "regressions")) {
        // Inputs whose file name, without extension, ends in _cut must load. The length test comes
        // first because the subtraction of 4 would wrap for shorter names.
        const bool cut = entry.path().stem().string().size() > 4 &&
                         entry.path().stem().string().compare(entry.path().stem().string().size() - 4, 4, "_cut") == 0;
        EXPECT_EQ(Load(ReadFile(entry.path())), cut ? 0 : -1508) << entry.path();
        // All files go through one context, so the slots also hold names from earlier files; each
        // name field must contain a terminator after accepted and refused streams alike.
        for (const VnrTemplate& t : ctx_->templates) EXPECT_NE(memchr(t.name, 0, sizeof(t.name)), nullptr);
        ++regressions;
    }
    // Minimum counts keep the test from passing on empty directories, where the loops would check
    // nothing.
    EXPECT_GE(corpus, 30);
    EXPECT_GE(regressions, 10);
}

}  // namespace
