// Configuration stream reader: settings, model images, colour lists and the style name.
#include "config_stream.h"

#include <string.h>

#include "feature_params.h"
#include "vnr_context.h"

namespace vnr {

namespace {

// Parses a byte stream of type words, each followed by its record, into feature settings, template
// slots of the context and a style name. VNR_LoadParamFromConfig runs the loop and hands types
// 1..28 to LoadFeatureRecord, which has _LoadParamRecord decode the common layout and then uses
// the kRows entry to decide where the values go. Reading goes through Reader, which checks the
// remaining length before it moves. Settings gather in a local FeatureParam and reach the caller
// only after the whole stream has parsed, whereas slots and style name change in the context as
// records are read.
constexpr uint32_t kStatusEnable = 1;
constexpr uint32_t kStatusDisable = 2;
constexpr int32_t kStatusUnreadable = -4;

// Bounded little-endian reader over the stream.
struct Reader {
    const uint8_t* data;
    uint32_t length;
    uint32_t pos;

    // Relies on pos never passing length, since the unsigned difference would wrap; the read
    // methods check this value before they advance.
    uint32_t Left() const { return length - pos; }

    // Assembles the word byte by byte because pos need not be a multiple of 4, for instance after
    // an unpadded style name. On failure neither pos nor *value changes.
    bool Word(int32_t* value) {
        if (Left() < 4) return false;
        const uint8_t* b = data + pos;
        const uint32_t v = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                           (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
        *value = static_cast<int32_t>(v);
        pos += 4;
        return true;
    }

    bool PeekWord(int32_t* value) {
        const uint32_t at = pos;
        const bool ok = Word(value);
        pos = at;
        return ok;
    }

    // n bytes (n >= 0) followed by padding to a multiple of 4; *bytes points at them.
    bool Padded(int64_t n, const uint8_t** bytes) {
        if (n < 0) return false;
        // The sum is done in 64 bits so rounding up cannot wrap. For n = 5 it gives 8, and the
        // read fails if only 5 to 7 bytes are left, because the padding must be present too.
        const uint64_t padded = (static_cast<uint64_t>(n) + 3u) & ~static_cast<uint64_t>(3u);
        if (padded > Left()) return false;
        *bytes = data + pos;
        pos += static_cast<uint32_t>(padded);
        return true;
    }
};

// Maps stream value 1 to enable and 2 to disable; any other value becomes 0 without being an
// error.
uint32_t StatusWord(int32_t status) {
    if (status == static_cast<int32_t>(kStatusEnable)) return VNR_ENABLE_ALL;
    if (status == static_cast<int32_t>(kStatusDisable)) return VNR_DISABLE_ALL;
    return 0;
}

int32_t ReadPointList(MMemMgr manager, Reader& r, VnrTemplate* rec) {
    int32_t n = 0;
    // Checking n * 8 against the bytes left, in 64 bits, bounds the allocation and guarantees that
    // the word reads in the loop below succeed.
    if (!r.Word(&n) || n < 0 || static_cast<uint64_t>(n) * 8u > r.Left()) return kStatusUnreadable;
    if (n == 0) return VNR_OK;
    rec->base.points = static_cast<VTS_POINT*>(vnrJMemAlloc(manager, static_cast<uint32_t>(n) * 8u));
    if (rec->base.points == nullptr) return VNR_ERR_NO_MEMORY;
    rec->base.count = n;
    for (int32_t j = 0; j < n; ++j) {
        r.Word(&rec->base.points[j].x);
        r.Word(&rec->base.points[j].y);
    }
    return VNR_OK;
}

// One plane of pitch x height bytes; the pitch holds at least a row of the image.
int32_t ReadPlane(MMemMgr manager, Reader& r, VnrTemplate* rec, int p, int32_t rowBytes) {
    int32_t pitch = 0;
    // A pitch below one row of pixels is refused, so the stored plane always holds width pixels in
    // each of its rows.
    if (!r.Word(&pitch) || pitch < rowBytes) return kStatusUnreadable;
    const int64_t bytes = static_cast<int64_t>(pitch) * rec->base.image.height;
    const uint8_t* src = nullptr;
    if (bytes > INT32_MAX || !r.Padded(bytes, &src)) return kStatusUnreadable;
    uint8_t* block = static_cast<uint8_t*>(vnrJMemAlloc(manager, static_cast<uint32_t>(bytes)));
    if (block == nullptr) return VNR_ERR_NO_MEMORY;
    memcpy(block, src, static_cast<size_t>(bytes));
    // The plane is attached to the record only once filled; from then on ReleaseTemplate is what
    // frees it.
    rec->base.image.plane[p] = block;
    rec->base.image.pitch[p] = pitch;
    return VNR_OK;
}

int32_t ReadRawImage(MMemMgr manager, Reader& r, VnrTemplate* rec) {
    int32_t format = 0;
    if (!r.Word(&format)) return kStatusUnreadable;
    rec->base.image.format = static_cast<uint32_t>(format);
    // Format 0 means no image: width and height are not in the stream then, and the caller keeps
    // the slot's old template.
    if (format == 0) return VNR_OK;
    if (!r.Word(&rec->base.image.width) || !r.Word(&rec->base.image.height)) return kStatusUnreadable;
    const int32_t w = rec->base.image.width;
    const int32_t h = rec->base.image.height;
    if (w < 0 || h < 0) return kStatusUnreadable;
    if (format >= VTS_FMT_GREY1 && format <= VTS_FMT_GREY4) {
        // The low four bits of a grey format give the number of planes. Each plane brings its own
        // pitch, but all share the one width and height.
        for (int p = 0; p < (format & 0xF); ++p) {
            const int32_t res = ReadPlane(manager, r, rec, p, w);
            if (res != VNR_OK) return res;
        }
    } else if (format == VTS_FMT_BGR) {
        // Keeps 3 * w within int32 before it is used as the row size.
        if (w > INT32_MAX / 3) return kStatusUnreadable;
        return ReadPlane(manager, r, rec, 0, 3 * w);
    }
    return VNR_OK;
}

// Decodes one encoded image into plane i of the record; failures are printed and leave the plane
// empty.
void DecodeEntry(MMemMgr manager, const uint8_t* src, int32_t length, int i, VnrTemplate* rec,
                 VnrDecodeImageFn decode) {
    // Works on a copy because UnscrambleImage rewrites its buffer and the stream is const. An
    // empty entry still requests one byte.
    uint8_t* block = static_cast<uint8_t*>(vnrJMemAlloc(manager, length > 0 ? static_cast<uint32_t>(length) : 1u));
    if (block == nullptr) {
        PrintError("_CreateImgFromFile", VNR_ERR_NO_MEMORY);
        return;
    }
    if (length > 0) memcpy(block, src, static_cast<size_t>(length));
    const int32_t dataLength = UnscrambleImage(block, length);

    uint8_t* pixels = nullptr;
    int32_t w = 0, h = 0, bits = 0;
    int32_t res = decode(manager, block, dataLength, &pixels, &w, &h, &bits);
    vnrJMemFree(manager, block);
    // Besides rejecting empty images, the width limit keeps 3 * w inside int32 with a few bytes to
    // spare for rounding the pitch.
    if (res == 0 && (w <= 0 || h <= 0 || w > INT32_MAX / 3 - 3)) {
        vnrJMemFree(manager, pixels);
        res = VNR_ERR_INVALID_ARG;
    }
    if (res != 0) {
        PrintError("_CreateImgFromFile", res);
        return;
    }
    rec->base.image.plane[i] = pixels;
    // The first image sets the dimensions of the whole record; later planes do not alter them.
    if (i == 0) {
        rec->base.image.width = w;
        rec->base.image.height = h;
    }
    // Grey images raise the format as they arrive, so three of them end at VTS_FMT_GREY1 + 2. At
    // other depths than 8 or 24 bits the format and pitch stay as they were.
    if (bits == 8) {
        rec->base.image.format = static_cast<uint32_t>(VTS_FMT_GREY1 + i);
        rec->base.image.pitch[i] = static_cast<int32_t>(vnrJMemLength(static_cast<uint32_t>(w)));
    } else if (bits == 24) {
        rec->base.image.format = VTS_FMT_BGR;
        rec->base.image.pitch[i] = static_cast<int32_t>(vnrJMemLength(3u * static_cast<uint32_t>(w)));
    }
}

int32_t ReadEncodedImages(MMemMgr manager, Reader& r, VnrTemplate* rec, VnrDecodeImageFn decode) {
    int32_t m = 0;
    if (!r.Word(&m) || m < 0 || m > kConfigMaxEncodedImages) return kStatusUnreadable;
    // Tested before the loop, so a missing decoder fails the record even when it lists no images.
    // An image that merely fails to decode does not.
    if (decode == nullptr) {
        JPrintf("Error!!! No decode function set!\n");
        return kStatusUnreadable;
    }
    for (int32_t i = 0; i < m; ++i) {
        int32_t length = 0;
        const uint8_t* src = nullptr;
        if (!r.Word(&length) || !r.Padded(length, &src)) return kStatusUnreadable;
        DecodeEntry(manager, src, length, i, rec, decode);
    }
    return VNR_OK;
}

int32_t ReadRawData(MMemMgr manager, Reader& r, VnrTemplate* rec) {
    int32_t length = 0;
    const uint8_t* src = nullptr;
    if (!r.Word(&length) || !r.Padded(length, &src)) return kStatusUnreadable;
    if (length == 0) return VNR_OK;
    const uint32_t padded = vnrJMemLength(static_cast<uint32_t>(length));
    rec->rawData = static_cast<uint8_t*>(vnrJMemAlloc(manager, padded));
    if (rec->rawData == nullptr) return VNR_ERR_NO_MEMORY;
    // Clearing first gives the rounding bytes after the data a defined value; rawLength keeps the
    // unrounded length.
    memset(rec->rawData, 0, padded);
    memcpy(rec->rawData, src, static_cast<size_t>(length));
    rec->rawLength = length;
    return VNR_OK;
}

int32_t ReadImageBlock(MMemMgr manager, Reader& r, VnrTemplate* rec, VnrDecodeImageFn decode) {
    int32_t res = ReadPointList(manager, r, rec);
    if (res != VNR_OK) return res;
    int32_t kind = 0;
    if (!r.Word(&kind)) return kStatusUnreadable;
    switch (kind) {
    case kImageRaw: return ReadRawImage(manager, r, rec);
    case kImageEncoded: return ReadEncodedImages(manager, r, rec, decode);
    case kImageData: return ReadRawData(manager, r, rec);
    // An unknown kind is accepted and consumes nothing beyond its own word.
    default: return VNR_OK;
    }
}

int32_t ReadColours(Reader& r, int32_t colours[5]) {
    int32_t count = 0;
    if (!r.Word(&count)) return kStatusUnreadable;
    // Without a destination just the count word is consumed, so whatever follows it is read as the
    // name tag or the next record.
    if (colours == nullptr) return VNR_OK;
    if (count < 0 || count > kConfigMaxColours) return kStatusUnreadable;
    // Element 4 carries the count, and elements 0..3 the colours.
    colours[4] = count;
    for (int32_t j = 0; j < count; ++j) {
        if (!r.Word(&colours[j])) return kStatusUnreadable;
    }
    return VNR_OK;
}

// The optional name tag; its text is cut to the slot's field and always terminated.
int32_t ReadNameTag(Reader& r, VnrTemplate* slot) {
    int32_t word = 0;
    // The tag is optional, so the word is only peeked at: if it is not the tag it is the next
    // record's type and must stay unread. The end of the stream also counts as no tag.
    if (!r.PeekWord(&word) || word != kConfigNameTag) return VNR_OK;
    r.Word(&word);
    int32_t n = 0;
    const uint8_t* text = nullptr;
    if (!r.Word(&n) || !r.Padded(n, &text)) return kStatusUnreadable;
    if (slot != nullptr && n > 0) {
        const size_t room = sizeof(slot->name) - 1;
        const size_t copied = static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room;
        memcpy(slot->name, text, copied);
        slot->name[copied] = '\0';
    }
    return VNR_OK;
}

// Settings of one feature record type.
struct RecordRow {
    // Member pointers name the FeatureParam fields a type writes, so a plain feature needs only a
    // table row. A null status leaves the status word unused.
    uint32_t FeatureParam::*status;
    int32_t FeatureParam::*level;        // null: the level word is not read
    int32_t FeatureParam::*firstColour;  // null: no colour list
    int32_t slot;                        // -1: no template slot
    const VTS_TEMPLATE* FeatureParam::*templateWord;
    // When false the record gets a null decoder, and ReadEncodedImages then refuses encoded images
    // for that type.
    bool passDecoder;
};

using F = FeatureParam;
constexpr int32_t F::*kNoLevel = nullptr;
constexpr const VTS_TEMPLATE* F::*kNoTemplate = nullptr;

// Types 1..28 by index; 11, 19, 20 and 22 have extra rules below.
const RecordRow kRows[kConfigLastFeatureType + 1] = {
    {nullptr, kNoLevel, kNoLevel, -1, kNoTemplate, false},
    {&F::deblemishStatus, kNoLevel, kNoLevel, -1, kNoTemplate, false},
    {&F::depouchStatus, kNoLevel, kNoLevel, -1, kNoTemplate, false},
    {&F::eyeBrightStatus, &F::eyeBrightLevel, kNoLevel, -1, kNoTemplate, false},
    {&F::teethWhiteStatus, &F::teethWhiteLevel, kNoLevel, -1, kNoTemplate, false},
    {&F::removeShineStatus, &F::removeShineLevel, kNoLevel, -1, kNoTemplate, false},
    {&F::skinBrightStatus, &F::skinBrightLevel, kNoLevel, -1, kNoTemplate, false},
    {&F::foundationStatus, &F::foundationLevel, &F::foundationColor, -1, kNoTemplate, false},
    {&F::skinColorStatus, &F::skinColorLevel, kNoLevel, 0, kNoTemplate, false},
    {&F::skinSoftenStatus, &F::skinSoftenLevel, kNoLevel, -1, kNoTemplate, false},
    {&F::eyeBrowStatus, &F::eyeBrowDarken, &F::eyeBrowColor, 1, &F::eyeBrowTemplate, true},
    {nullptr, &F::eyeBrowThickness, kNoLevel, -1, kNoTemplate, false},
    {&F::eyeColorStatus, &F::eyeColorLevel, &F::eyeColor, 2, &F::eyeColorTemplate, true},
    {&F::contactLenStatus, &F::contactLenLevel, kNoLevel, 3, &F::contactLenTemplate, true},
    {&F::catchLightStatus, &F::catchLightLevel, kNoLevel, 4, &F::catchLightTemplate, true},
    {&F::eyeLinerStatus, &F::eyeLinerLevel, &F::eyeLinerColor, 5, &F::eyeLinerUpperTemplate, true},
    {&F::eyeLowerLinerStatus, kNoLevel, kNoLevel, 6, &F::eyeLinerLowerTemplate, true},
    {&F::eyeLashStatus, &F::eyeLashLevel, &F::eyeLashColor, 7, &F::eyeLashUpperTemplate, true},
    {&F::eyeLowerLashStatus, kNoLevel, kNoLevel, 8, &F::eyeLashLowerTemplate, true},
    {&F::eyeShadowStatus, kNoLevel, kNoLevel, 9, &F::eyeShadowTemplate, true},
    {&F::blushStatus, kNoLevel, kNoLevel, 12, &F::blushTemplate, true},
    {&F::lipstickStatus, &F::lipstickLevel, &F::lipstickColor, -1, kNoTemplate, false},
    {nullptr, &F::lipstickGloss, kNoLevel, -1, kNoTemplate, false},
    {&F::lipTattoosStatus, &F::lipTattoosLevel, kNoLevel, 13, &F::lipTattoosTemplate, false},
    {&F::noseHighlightStatus, &F::noseHighlightLevel, kNoLevel, -1, kNoTemplate, false},
    {&F::eyeEnlargeStatus, &F::eyeEnlargeLevel, kNoLevel, -1, kNoTemplate, false},
    {&F::smileDefineStatus, &F::smileDefineLevel, kNoLevel, -1, kNoTemplate, false},
    {&F::cheekLiftStatus, &F::cheekLiftLevel, kNoLevel, -1, kNoTemplate, false},
    {&F::slenderFaceStatus, &F::slenderFaceLevel, kNoLevel, -1, kNoTemplate, false},
};

constexpr int32_t kTypeBrowThickness = 11;
constexpr int32_t kTypeEyeShadow = 19;
constexpr int32_t kTypeBlush = 20;
constexpr int32_t kTypeLipGloss = 22;

// A level with three zero levels after it and a count of 1, and the whole colour list.
void StoreMulti(const int32_t level[5], const int32_t colours[5], int32_t (&levels)[4], int32_t* levelCount,
                int32_t (&list)[4], int32_t* colourCount) {
    levels[0] = level[0];
    levels[1] = levels[2] = levels[3] = 0;
    *levelCount = 1;
    // Copies all entries whatever the count; unused ones are 0 because the caller cleared the
    // array.
    for (int j = 0; j < kConfigMaxColours; ++j) list[j] = colours[j];
    *colourCount = colours[4];
}

// Reads one feature record at r and stores what it carries into params. Answers 0 or a negative code.
int32_t LoadFeatureRecord(VnrContext* ctx, int32_t type, Reader& r, FeatureParam* params) {
    const RecordRow& row = kRows[type];
    // These two types have no level or colour member in their row, yet both values must be read
    // for StoreMulti.
    const bool multi = type == kTypeEyeShadow || type == kTypeBlush;
    const bool colourList = row.firstColour != nullptr || multi;
    const bool hasLevel = row.level != nullptr || multi;
    int32_t status = 0;
    int32_t level[5] = {0, 0, 0, 0, 0};
    int32_t colours[5] = {0, 0, 0, 0, 0};
    VnrTemplate* slot = row.slot >= 0 ? &ctx->templates[row.slot] : nullptr;
    const int32_t used = _LoadParamRecord(ctx->manager, &status, hasLevel ? level : nullptr, slot,
                                          colourList ? colours : nullptr, r.data + r.pos,
                                          static_cast<int32_t>(r.Left()), row.passDecoder ? ctx->init.decodeImage : nullptr);
    // Returning here leaves params untouched by a record that could not be read.
    if (used < 0) return used;
    r.pos += static_cast<uint32_t>(used);

    if (row.status != nullptr) params->*row.status = static_cast<uint32_t>(status);
    // These types have no status field of their own, so a disabled record is expressed as level 0.
    // They must be tested before the general level case, which would store the level regardless of
    // status.
    if (type == kTypeBrowThickness || type == kTypeLipGloss) {
        params->*row.level = static_cast<uint32_t>(status) == VNR_ENABLE_ALL ? level[0] : 0;
    } else if (type == kTypeEyeShadow) {
        StoreMulti(level, colours, params->eyeShadowLevels, &params->eyeShadowLevelCount, params->eyeShadowColors,
                   &params->eyeShadowColorCount);
    } else if (type == kTypeBlush) {
        StoreMulti(level, colours, params->blushLevels, &params->blushLevelCount, params->blushColors,
                   &params->blushColorCount);
    } else if (row.level != nullptr) {
        params->*row.level = level[0];
    }
    // A single-colour feature takes its colour only from a list of exactly one; with 0 or 2
    // entries the field keeps its value.
    if (row.firstColour != nullptr && colours[4] == 1) params->*row.firstColour = colours[0];
    // Tests the slot instead of the record just read, so a record without an image still refers to
    // a template loaded into that slot earlier. The pointer leads into the context and is valid
    // only while the slot keeps that template.
    if (slot != nullptr && row.templateWord != nullptr && slot->base.image.format != 0) {
        params->*row.templateWord = &slot->base;
    }
    return VNR_OK;
}

// Type 29: one word whose low byte is the name's length, then the name (no padding).
bool LoadStyleName(VnrContext* ctx, Reader& r) {
    int32_t word = 0;
    if (!r.Word(&word)) return false;
    const uint32_t n = static_cast<uint32_t>(word) & 0xFFu;
    // The >= leaves room for the terminator. A length byte of 5 consumes 9 bytes in all, after
    // which the reader is no longer on a 4-byte boundary.
    if (n >= sizeof(ctx->styleName) || n > r.Left()) return false;
    memcpy(ctx->styleName, r.data + r.pos, n);
    ctx->styleName[n] = '\0';
    r.pos += n;
    JPrintf("Style(Template) - %s\n", ctx->styleName);
    return true;
}

}  // namespace

// Undoes the scrambling in place and returns the new length, 3 less than before. A block without
// the leading mark is returned unchanged with its full length, so plain images pass through.
int32_t UnscrambleImage(uint8_t* block, int32_t length) {
    if (block == nullptr || length < 3 || memcmp(block, kScrambleMagic, sizeof(kScrambleMagic)) != 0) return length;
    const int32_t after = length - 3;
    // Moving forward is what makes the in-place shift work: each byte is read three places ahead
    // of the one written.
    for (int32_t i = 0; i < after; ++i) block[i] = static_cast<uint8_t>(block[i + 3] ^ kScrambleKey);
    // Neighbouring bytes are swapped in pairs at the front only. A short block uses every whole
    // pair, so 1 2 3 4 5 becomes 2 1 4 3 5 when the pair limit is at least 2.
    const int32_t pairs = after > 2 * kScrambledPairs + 1 ? kScrambledPairs : after / 2;
    for (int32_t j = 0; j < pairs; ++j) {
        const uint8_t t = block[2 * j];
        block[2 * j] = block[2 * j + 1];
        block[2 * j + 1] = t;
    }
    return after;
}

// Decodes one record in stream order: status, level, image block, colours, optional name. Returns
// the number of bytes used, which the caller adds to its own position, or a negative code.
int32_t _LoadParamRecord(MMemMgr manager, int32_t* status, int32_t level[5], VnrTemplate* slot, int32_t colours[5],
                         const uint8_t* payload, int32_t available, VnrDecodeImageFn decode) {
    if (payload == nullptr || available < 0) return kStatusUnreadable;
    Reader r = {payload, static_cast<uint32_t>(available), 0};
    int32_t word = 0;
    if (!r.Word(&word)) return kStatusUnreadable;
    if (status != nullptr) *status = static_cast<int32_t>(StatusWord(word));
    if (!r.Word(&word)) return kStatusUnreadable;
    if (level != nullptr) {
        level[0] = word;
        level[4] = 1;
    }

    // A type without a slot still has two words here, where the point count and image kind would
    // be; they are skipped unread.
    if (slot == nullptr) {
        const uint8_t* skipped = nullptr;
        if (!r.Padded(8, &skipped)) return kStatusUnreadable;
    } else {
        VnrTemplate rec;
        // Starting from zero lets ReleaseTemplate handle a record that failed halfway.
        memset(&rec, 0, sizeof(rec));
        const int32_t res = ReadImageBlock(manager, r, &rec, decode);
        if (res != VNR_OK) {
            ReleaseTemplate(manager, &rec);
            return res;
        }
        // The slot is replaced only after the whole image block has been read, so a failing block
        // keeps the old template. The plain copy hands the buffers over to the slot, hence rec is
        // not released here. A record with neither image nor raw data is discarded.
        if (rec.base.image.format != 0 || rec.rawLength != 0) {
            ReleaseTemplate(manager, slot);
            *slot = rec;
        } else {
            ReleaseTemplate(manager, &rec);
        }
    }

    if (ReadColours(r, colours) != VNR_OK) return kStatusUnreadable;
    // Has to follow the slot replacement, because copying the zeroed rec over the slot would erase
    // a name written earlier.
    if (ReadNameTag(r, slot) != VNR_OK) return kStatusUnreadable;
    return static_cast<int32_t>(r.pos);
}

}  // namespace vnr

// Loads a whole stream into the context and, if out is given, into *out. A length of 0 or less
// succeeds without touching out.
extern "C" int32_t VNR_LoadParamFromConfig(VnrContext* ctx, FaceParam* out, const uint8_t* stream, int32_t length) {
    using namespace vnr;
    JPrintf("\n=============VNR_LoadParamFromConfig============\n");
    if (ctx == nullptr) return VNR_ERR_NULL_CONTEXT;
    if (length <= 0) return VNR_OK;

    FaceParam zero;
    memset(&zero, 0, sizeof(zero));
    // Cleared before parsing, so any later error leaves the caller with all-zero settings and not
    // a partial set.
    if (out != nullptr) *out = zero;
    if (stream == nullptr) return VNR_ERR_CONFIG_RECORD;
    FeatureParam params = FeatureFromFaceParam(zero);

    Reader r = {stream, static_cast<uint32_t>(length), 0};
    while (r.Left() > 0) {
        int32_t type = 0;
        if (!r.Word(&type)) return VNR_ERR_CONFIG_RECORD;
        // A type outside the known values is skipped as a single word and reading resumes right
        // behind it. Every pass consumes at least 4 bytes, so the loop ends; 1 to 3 stray bytes at
        // the end are an error.
        if (type >= kConfigFirstFeatureType && type <= kConfigLastFeatureType) {
            if (LoadFeatureRecord(ctx, type, r, &params) != VNR_OK) return VNR_ERR_CONFIG_RECORD;
        } else if (type == kConfigStyleNameType) {
            if (!LoadStyleName(ctx, r)) return VNR_ERR_CONFIG_RECORD;
        }
    }
    if (out != nullptr) _FeatureToFaceParam(&params, out);
    return VNR_OK;
}
