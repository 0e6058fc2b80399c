/*
 * Merges new feature settings into the current ones face by face and lowers the features a face
 * cannot carry. A status word packs one four-bit status per face, while levels, colours and
 * templates are stored once per feature and shared by the faces. MergeFeatureParams walks
 * kFeatures, lets _StatusUpdate decide the nibble and calls TakeValues where the feature is
 * enabled on both sides. RestrictFeatures writes unsupported or invalid nibbles directly, and a
 * later merge cannot lift them. The FaceParam entry points convert to the full record, run the
 * same code and copy the public fields back.
 */
#include "feature_params.h"

#include <stdint.h>
#include <string.h>

#include "vnr.h"

namespace vnr {

// Indexed by FeatureId, so the rows must stay in enum order: SetStatus looks a row up by id, and
// the merge casts the row index back to an id. The printed number is not the index, since 14 and
// 16 appear twice; eEyeShadow, for example, is row 15 and also number 15, but eBlush is row 18 and
// number 17.
const FeatureInfo kFeatures[kFeatureStatusCount] = {
    {1, "eDeblemish", &FeatureParam::deblemishStatus},
    {2, "eEyeBright", &FeatureParam::eyeBrightStatus},
    {3, "eDepouch", &FeatureParam::depouchStatus},
    {4, "eTeethWhite", &FeatureParam::teethWhiteStatus},
    {5, "eRemoveShine", &FeatureParam::removeShineStatus},
    {6, "eSkinSoften", &FeatureParam::skinSoftenStatus},
    {7, "eSkinBright", &FeatureParam::skinBrightStatus},
    {8, "eFoundation", &FeatureParam::foundationStatus},
    {9, "eSkinColor", &FeatureParam::skinColorStatus},
    {10, "eEyeBrow", &FeatureParam::eyeBrowStatus},
    {11, "eEyeColor", &FeatureParam::eyeColorStatus},
    {12, "eContactLen", &FeatureParam::contactLenStatus},
    {13, "eCatchLight", &FeatureParam::catchLightStatus},
    {14, "eEyeLiner", &FeatureParam::eyeLinerStatus},
    {14, "eEyeLowerLiner", &FeatureParam::eyeLowerLinerStatus},
    {15, "eEyeShadow", &FeatureParam::eyeShadowStatus},
    {16, "eEyeLash", &FeatureParam::eyeLashStatus},
    {16, "eEyeLowerLash", &FeatureParam::eyeLowerLashStatus},
    {17, "eBlush", &FeatureParam::blushStatus},
    {18, "eLipstick", &FeatureParam::lipstickStatus},
    {19, "eLipTattoos", &FeatureParam::lipTattoosStatus},
    {20, "eNoseHighlight", &FeatureParam::noseHighlightStatus},
    {21, "eEyeEnlargment", &FeatureParam::eyeEnlargeStatus},
    {22, "eSmileDefine", &FeatureParam::smileDefineStatus},
    {23, "eCheekLift", &FeatureParam::cheekLiftStatus},
    {24, "eSlenderFace", &FeatureParam::slenderFaceStatus},
};

namespace {

// Also guards the shifts by 4 * face: face 7 shifts by 28, while face 8 would shift a 32-bit word
// by 32, which is undefined.
bool ValidFace(int32_t face) { return face >= 0 && face < VNR_MAX_FACES; }

// Only the upper end is cut: 6 becomes 4, while a negative count passes through and makes the
// loops below run zero times.
int32_t ClampCount(int32_t count) { return count > kMaxMultiValues ? kMaxMultiValues : count; }

// A level, colour or similar value: negative keeps the current one.
void TakeIfNotNegative(int32_t* current, int32_t update) {
    // Zero is a real value and overwrites; only a negative update means "not given".
    if (update >= 0) *current = update;
}

// For templates where null means "not given". Other features assign the pointer directly, so there
// a null update clears the current template.
void TakeIfNotNull(const VTS_TEMPLATE** current, const VTS_TEMPLATE* update) {
    if (update != nullptr) *current = update;
}

// The %x conversions expect an unsigned argument, so a colour of -1 prints as ffffffff. The
// pointer overload below keeps only the low 32 bits, which on a 64-bit target is not the whole
// address.
unsigned Hex(int32_t value) { return static_cast<unsigned>(value); }
// Template words print as 32-bit words.
unsigned Hex(const VTS_TEMPLATE* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

// Values of a feature that is enabled on the face in both records.
void TakeValues(FeatureId id, FeatureParam* cur, const FeatureParam& nw) {
    // The values have no face index, so what is taken for one face applies to the other faces too.
    // A merge over several faces repeats the same assignments from the same update, which gives
    // the same result as doing them once.
    switch (id) {
    // These two have a status word but no values.
    case eDeblemish:
    case eDepouch:
        break;
    case eEyeBright: TakeIfNotNegative(&cur->eyeBrightLevel, nw.eyeBrightLevel); break;
    case eTeethWhite: TakeIfNotNegative(&cur->teethWhiteLevel, nw.teethWhiteLevel); break;
    case eRemoveShine: TakeIfNotNegative(&cur->removeShineLevel, nw.removeShineLevel); break;
    case eSkinSoften: TakeIfNotNegative(&cur->skinSoftenLevel, nw.skinSoftenLevel); break;
    case eSkinBright: TakeIfNotNegative(&cur->skinBrightLevel, nw.skinBrightLevel); break;
    case eFoundation:
        TakeIfNotNegative(&cur->foundationColor, nw.foundationColor);
        TakeIfNotNegative(&cur->foundationLevel, nw.foundationLevel);
        break;
    case eSkinColor:
        // Its template is never taken.
        TakeIfNotNegative(&cur->skinColorLevel, nw.skinColorLevel);
        break;
    case eEyeBrow:
        TakeIfNotNegative(&cur->eyeBrowThickness, nw.eyeBrowThickness);
        TakeIfNotNegative(&cur->eyeBrowDarken, nw.eyeBrowDarken);
        TakeIfNotNegative(&cur->eyeBrowColor, nw.eyeBrowColor);
        // Taken even when null, unlike the level and colours above, so an update that enables the
        // eyebrow must carry its template again to keep it.
        cur->eyeBrowTemplate = nw.eyeBrowTemplate;
        break;
    case eEyeColor:
        TakeIfNotNegative(&cur->eyeColorLevel, nw.eyeColorLevel);
        TakeIfNotNegative(&cur->eyeColor, nw.eyeColor);
        cur->eyeColorTemplate = nw.eyeColorTemplate;
        break;
    case eContactLen:
        TakeIfNotNegative(&cur->contactLenLevel, nw.contactLenLevel);
        cur->contactLenTemplate = nw.contactLenTemplate;
        break;
    case eCatchLight:
        TakeIfNotNegative(&cur->catchLightLevel, nw.catchLightLevel);
        cur->catchLightTemplate = nw.catchLightTemplate;
        break;
    case eEyeLiner:
        // The level and colour are stored once for both liners but are taken only under the upper
        // liner's status. An update that enables just the lower liner changes only the lower
        // template.
        TakeIfNotNegative(&cur->eyeLinerLevel, nw.eyeLinerLevel);
        TakeIfNotNegative(&cur->eyeLinerColor, nw.eyeLinerColor);
        TakeIfNotNull(&cur->eyeLinerUpperTemplate, nw.eyeLinerUpperTemplate);
        break;
    case eEyeLowerLiner: TakeIfNotNull(&cur->eyeLinerLowerTemplate, nw.eyeLinerLowerTemplate); break;
    case eEyeShadow: {
        // The update's count limits the loop, and entries past it keep their current level. With
        // current levels {10, 20, 40, 60}, an update of {50, -1, 30} and count 3 gives {50, 20,
        // 30, 60}.
        const int32_t levels = ClampCount(nw.eyeShadowLevelCount);
        for (int32_t j = 0; j < levels; ++j) TakeIfNotNegative(&cur->eyeShadowLevels[j], nw.eyeShadowLevels[j]);
        // All four colours are replaced whatever the count, negative entries included; the count
        // stored next tells how many are meant.
        memcpy(cur->eyeShadowColors, nw.eyeShadowColors, sizeof(cur->eyeShadowColors));
        cur->eyeShadowColorCount = ClampCount(nw.eyeShadowColorCount);
        cur->eyeShadowTemplate = nw.eyeShadowTemplate;
        // The clamp keeps this loop to indices 0..3, so the fifth entry of eyeShadowColorValues is
        // never written here.
        const int32_t colours = ClampCount(nw.eyeShadowColorCount);
        for (int32_t j = 0; j < colours; ++j) {
            TakeIfNotNegative(&cur->eyeShadowColorValues[j], nw.eyeShadowColorValues[j]);
        }
        // The first and last extra words are copied as they come, negative or not; only the middle
        // one treats a negative value as "keep".
        cur->eyeShadowExtra[0] = nw.eyeShadowExtra[0];
        TakeIfNotNegative(&cur->eyeShadowExtra[1], nw.eyeShadowExtra[1]);
        cur->eyeShadowExtra[2] = nw.eyeShadowExtra[2];
        break;
    }
    case eEyeLash:
        // Same split as for the liners: level and colour follow the upper lash status, and the
        // lower lash brings only its template.
        TakeIfNotNegative(&cur->eyeLashLevel, nw.eyeLashLevel);
        TakeIfNotNegative(&cur->eyeLashColor, nw.eyeLashColor);
        TakeIfNotNull(&cur->eyeLashUpperTemplate, nw.eyeLashUpperTemplate);
        break;
    case eEyeLowerLash: TakeIfNotNull(&cur->eyeLashLowerTemplate, nw.eyeLashLowerTemplate); break;
    case eBlush: {
        // Handled like the eye shadow: levels merge one by one up to the clamped count, while
        // colours, colour count and template are replaced as a whole.
        const int32_t levels = ClampCount(nw.blushLevelCount);
        for (int32_t j = 0; j < levels; ++j) TakeIfNotNegative(&cur->blushLevels[j], nw.blushLevels[j]);
        memcpy(cur->blushColors, nw.blushColors, sizeof(cur->blushColors));
        cur->blushColorCount = ClampCount(nw.blushColorCount);
        cur->blushTemplate = nw.blushTemplate;
        break;
    }
    case eLipstick:
        TakeIfNotNegative(&cur->lipstickLevel, nw.lipstickLevel);
        TakeIfNotNegative(&cur->lipstickGloss, nw.lipstickGloss);
        TakeIfNotNegative(&cur->lipstickColor, nw.lipstickColor);
        break;
    case eLipTattoos:
        TakeIfNotNegative(&cur->lipTattoosLevel, nw.lipTattoosLevel);
        cur->lipTattoosTemplate = nw.lipTattoosTemplate;
        break;
    case eNoseHighlight: TakeIfNotNegative(&cur->noseHighlightLevel, nw.noseHighlightLevel); break;
    case eEyeEnlargment: TakeIfNotNegative(&cur->eyeEnlargeLevel, nw.eyeEnlargeLevel); break;
    case eSmileDefine: TakeIfNotNegative(&cur->smileDefineLevel, nw.smileDefineLevel); break;
    case eCheekLift: TakeIfNotNegative(&cur->cheekLiftLevel, nw.cheekLiftLevel); break;
    case eSlenderFace: TakeIfNotNegative(&cur->slenderFaceLevel, nw.slenderFaceLevel); break;
    // Not a feature, just the enum's end marker. Listing it instead of using a default lets
    // compilers that check enum switches point out a newly added id with no case here.
    case kFeatureStatusCount: break;
    }
}

// Overwrites the nibble without the transition rules of _StatusUpdate, which is what lets
// RestrictFeatures lower a feature from any status. The id must be below kFeatureStatusCount
// because it indexes the table.
void SetStatus(FeatureParam* params, FeatureId id, int32_t face, uint32_t status) {
    uint32_t* word = &(params->*kFeatures[id].status);
    *word = WithStatus(*word, face, status);
}

void SetStatusList(FeatureParam* params, const FeatureId* ids, size_t n, int32_t face, uint32_t status) {
    for (size_t k = 0; k < n; ++k) SetStatus(params, ids[k], face, status);
}

}  // namespace

// For the word 0x00000210 and face 1 the shift is 4, leaving 0x21, and the mask gives 1.
uint32_t StatusOf(uint32_t word, int32_t face) {
    if (!ValidFace(face)) return 0;
    return (word >> (4 * face)) & 0xFu;
}

// For the word 0x11111111, face 2 and status 3 the shift is 8: the mask clears 0xF00 and the
// result is 0x11111311. The status is masked to four bits so that a larger number cannot spill
// into the next face's nibble.
uint32_t WithStatus(uint32_t word, int32_t face, uint32_t status) {
    if (!ValidFace(face)) return word;
    const unsigned shift = 4u * static_cast<unsigned>(face);
    return (word & ~(0xFu << shift)) | ((status & 0xFu) << shift);
}

namespace {

// The public record carries a subset of the full one under the same field names.
template <typename Source, typename Target>
void CopyPublicFields(const Source* s, Target* t) {
    // One list serves both directions, so a field added here must exist in both records. Target
    // fields that are not listed keep their contents.
    t->deblemishStatus = s->deblemishStatus;
    t->teethWhiteStatus = s->teethWhiteStatus;
    t->teethWhiteLevel = s->teethWhiteLevel;
    t->skinSoftenStatus = s->skinSoftenStatus;
    t->skinSoftenLevel = s->skinSoftenLevel;
    t->skinBrightStatus = s->skinBrightStatus;
    t->skinBrightLevel = s->skinBrightLevel;
    t->eyeColorStatus = s->eyeColorStatus;
    t->eyeColorLevel = s->eyeColorLevel;
    t->eyeColor = s->eyeColor;
    // Only the pointer is copied, so both records then refer to the same template, which must
    // outlive them.
    t->eyeColorTemplate = s->eyeColorTemplate;
    t->blushStatus = s->blushStatus;
    // The size comes from the target array, so the source array must be at least as large. The
    // counts beside the arrays are copied unclamped; TakeValues limits them when it merges.
    memcpy(t->blushLevels, s->blushLevels, sizeof(t->blushLevels));
    t->blushLevelCount = s->blushLevelCount;
    memcpy(t->blushColors, s->blushColors, sizeof(t->blushColors));
    t->blushColorCount = s->blushColorCount;
    t->blushTemplate = s->blushTemplate;
    t->eyeEnlargeStatus = s->eyeEnlargeStatus;
    t->eyeEnlargeLevel = s->eyeEnlargeLevel;
    t->slenderFaceStatus = s->slenderFaceStatus;
    t->slenderFaceLevel = s->slenderFaceLevel;
}

}  // namespace

void _FaceParamToFeature(const FaceParam* s, FeatureParam* t) { CopyPublicFields(s, t); }

void _FeatureToFaceParam(const FeatureParam* s, FaceParam* t) { CopyPublicFields(s, t); }

FeatureParam FeatureFromFaceParam(const FaceParam& source) {
    // The zeros matter: the copy fills only the public fields, yet the merge and the final print
    // read every status word of the full record.
    FeatureParam params = {};
    _FaceParamToFeature(&source, &params);
    return params;
}

// Only an enabled or disabled nibble can change, and only to one of those two. Unsupported and
// invalid are final as far as this function goes, so restrictions survive later merges.
void _StatusUpdate(int32_t number, uint32_t* current, uint32_t newStatus, int32_t face, const char* identifier) {
    if (current == nullptr || !ValidFace(face)) return;
    const uint32_t was = StatusOf(*current, face);
    const uint32_t req = StatusOf(newStatus, face);
    switch (was) {
    case VNR_STATUS_UNSUPPORTED:
        // Only an attempt to enable is reported; other requests for a blocked feature are dropped
        // silently.
        if (req == VNR_STATUS_ENABLED) JPrintf("----%2d Warning: %s Unsupport! Can't Enable it!\n", number, identifier);
        return;
    case VNR_STATUS_INVALID:
        if (req == VNR_STATUS_ENABLED) JPrintf("----%2d Warning: %s Invalid! Can't Enable it!\n", number, identifier);
        return;
    case VNR_STATUS_ENABLED:
    case VNR_STATUS_DISABLED:
        if (req == VNR_STATUS_ENABLED) {
            JPrintf("----%2d Enable %s!\n", number, identifier);
            *current = WithStatus(*current, face, VNR_STATUS_ENABLED);
        } else if (req == VNR_STATUS_DISABLED) {
            JPrintf("----%2d Disable %s!\n", number, identifier);
            *current = WithStatus(*current, face, VNR_STATUS_DISABLED);
        } else if (req == VNR_STATUS_UNDEFINED) {
            // The status stays as it was, and since the request is not "enabled", the merge takes
            // no values for this face either.
            JPrintf("----%2d Undefined %s. Def Parameter Used!\n", number, identifier);
        } else {
            JPrintf("----%2d Warning: %s wrong new status will be skiped!\n", number, identifier);
        }
        return;
    default:
        // Reached when the stored nibble is none of the four statuses above. It stays unchanged
        // even if the request is to enable, so a record needs proper statuses before its first
        // merge.
        JPrintf("----%2d Error: %s wrong original status!\n", number, identifier);
        return;
    }
}

void PrintFinalParams(const FeatureParam& p) {
    JPrintf("Final Param as following...!\n");
    JPrintf("----%2d, Final eDeblemish=%08x\n", 1, p.deblemishStatus);
    JPrintf("----%2d, Final eEyeBright=%08x,level=%d\n", 2, p.eyeBrightStatus, p.eyeBrightLevel);
    JPrintf("----%2d, Final eDepouch=%08x\n", 3, p.depouchStatus);
    JPrintf("----%2d, Final eTeethWhite=%08x,level=%d\n", 4, p.teethWhiteStatus, p.teethWhiteLevel);
    JPrintf("----%2d, Final eRemoveShine=%08x,level=%d\n", 5, p.removeShineStatus, p.removeShineLevel);
    JPrintf("----%2d, Final eSkinSoften=%08x,level=%d\n", 6, p.skinSoftenStatus, p.skinSoftenLevel);
    JPrintf("----%2d, Final eSkinBright=%08x,level=%d\n", 7, p.skinBrightStatus, p.skinBrightLevel);
    JPrintf("----%2d, Final eFoundation=%08x,color=%0x,level=%d\n", 8, p.foundationStatus, Hex(p.foundationColor),
            p.foundationLevel);
    JPrintf("----%2d, Final eSkinColor=%08x,level=%d,model=%0x\n", 9, p.skinColorStatus, p.skinColorLevel,
            Hex(p.skinColorTemplate));
    // Darken is printed before thickness, the reverse of their order in the record, so keep the
    // arguments in step with the format.
    JPrintf("----%2d, Final eEyeBrow=%08x,darken=%d,thick=%d,color=%0x,model=%0x\n", 10, p.eyeBrowStatus,
            p.eyeBrowDarken, p.eyeBrowThickness, Hex(p.eyeBrowColor), Hex(p.eyeBrowTemplate));
    JPrintf("----%2d, Final eEyeColor=%08x,Level=%d,color=%0x,model=%0x\n", 11, p.eyeColorStatus, p.eyeColorLevel,
            Hex(p.eyeColor), Hex(p.eyeColorTemplate));
    JPrintf("----%2d, Final eContactLen=%08x,Level=%d,model=%0x\n", 12, p.contactLenStatus, p.contactLenLevel,
            Hex(p.contactLenTemplate));
    JPrintf("----%2d, Final eCatchLight=%08x,Level=%d, model=%0x\n", 13, p.catchLightStatus, p.catchLightLevel,
            Hex(p.catchLightTemplate));
    JPrintf("----%2d, Final eEyeLiner=%08x,eEyeLowerLiner=%08x,Level=%d,color=%0x,upper=%0x,lower=%0x\n", 14,
            p.eyeLinerStatus, p.eyeLowerLinerStatus, p.eyeLinerLevel, Hex(p.eyeLinerColor),
            Hex(p.eyeLinerUpperTemplate), Hex(p.eyeLinerLowerTemplate));
    // Only the counts of levels and colours are printed, not the entries themselves; the blush
    // line does the same.
    JPrintf("----%2d, Final eEyeShadow=%08x,Levelnum=%d,colornum=%d,model=%0x\n", 15, p.eyeShadowStatus,
            p.eyeShadowLevelCount, p.eyeShadowColorCount, Hex(p.eyeShadowTemplate));
    JPrintf("----%2d, Final eEyeLash=%08x, eEyeLowerLash=%08x, Level=%d,color=%0x,upper=%0x, lower=%0x\n", 16,
            p.eyeLashStatus, p.eyeLowerLashStatus, p.eyeLashLevel, Hex(p.eyeLashColor), Hex(p.eyeLashUpperTemplate),
            Hex(p.eyeLashLowerTemplate));
    JPrintf("----%2d, Final eBlush=%08x,Levelnum=%d,colornum=%d,model=%0x\n", 17, p.blushStatus, p.blushLevelCount,
            p.blushColorCount, Hex(p.blushTemplate));
    JPrintf("----%2d, Final eLipstick=%08x,Level=%d,Gloss Level=%d,color=%0x\n", 18, p.lipstickStatus,
            p.lipstickLevel, p.lipstickGloss, Hex(p.lipstickColor));
    JPrintf("----%2d, Final eLipTattoos=%08x,Level=%d,model=%0x\n", 19, p.lipTattoosStatus, p.lipTattoosLevel,
            Hex(p.lipTattoosTemplate));
    JPrintf("----%2d, Final eNoseHighlight=%08x,Level=%d\n", 20, p.noseHighlightStatus, p.noseHighlightLevel);
    JPrintf("----%2d, Final eEyeEnlargment=%08x,Level=%d\n", 21, p.eyeEnlargeStatus, p.eyeEnlargeLevel);
    JPrintf("----%2d, Final eSmileDefine=%08x,Level=%d\n", 22, p.smileDefineStatus, p.smileDefineLevel);
    JPrintf("----%2d, Final eCheekLift=%08x,Level=%d\n", 23, p.cheekLiftStatus, p.cheekLiftLevel);
    JPrintf("----%2d, Final eSlenderFace=%08x,Level=%d\n", 24, p.slenderFaceStatus, p.slenderFaceLevel);
}

void MergeFeatureParams(FeatureParam* current, const FeatureParam& update, int32_t first, int32_t count) {
    // Only faces 0..7 exist; 64-bit bounds so that first + count cannot overflow.
    const int64_t begin = first < 0 ? 0 : first;
    // With first -2 and count 5 the range is 0 to 3, so faces 0, 1 and 2 are merged. A zero or
    // negative count leaves the loop empty and only the final print runs.
    int64_t end = static_cast<int64_t>(first) + count;
    if (end > VNR_MAX_FACES) end = VNR_MAX_FACES;
    for (int64_t f64 = begin; f64 < end; ++f64) {
        const int32_t f = static_cast<int32_t>(f64);
        JPrintf("Update Param Face(%d) ...\n", f);
        for (int32_t k = 0; k < kFeatureStatusCount; ++k) {
            const FeatureInfo& info = kFeatures[k];
            uint32_t* word = &(current->*info.status);
            const uint32_t requested = update.*info.status;
            _StatusUpdate(info.number, word, requested, f, info.identifier);
            // The word is read again after _StatusUpdate, so a feature that was disabled and is
            // enabled by this update takes its values in the same pass, while one refused as
            // unsupported or invalid keeps its old values.
            if (FeatureEnabled(*word, f) && FeatureEnabled(requested, f)) {
                TakeValues(static_cast<FeatureId>(k), current, update);
            }
        }
    }
    PrintFinalParams(*current);
}

int32_t _ParamUpdate(FaceParam* current, const FaceParam* update, int32_t first, int32_t count) {
    // A null record makes the call do nothing, with the same 0 as a completed merge.
    if (current == nullptr || update == nullptr) return 0;
    FeatureParam cur = FeatureFromFaceParam(*current);
    const FeatureParam nw = FeatureFromFaceParam(*update);
    MergeFeatureParams(&cur, nw, first, count);
    // Needed because the merge worked on a full-size copy; current does not change until this
    // point.
    _FeatureToFaceParam(&cur, current);
    return 0;
}

void RestrictFeatures(const OutlinePoints outlines[VNR_MAX_FACES], uint32_t faceFlags, FeatureParam* params,
                      int32_t face) {
    // Nothing is changed when an input is missing or the face is out of range. The check also
    // keeps the outlines index and the flag shift below within bounds.
    if (outlines == nullptr || params == nullptr || !ValidFace(face)) return;

    // Features lost with only 4 points. The next list is a subset of it, so 16 points still leave
    // deblemish, eye bright, depouch, eye colour, contact lens, catch light and blush. Remove
    // shine, skin soften, skin bright and foundation are in none of the lists and are never
    // lowered here.
    static const FeatureId kNeedMorePoints[] = {
        eDeblemish, eEyeBright,    eDepouch, eEyeBrow, eEyeColor,   eContactLen,    eCatchLight,    eEyeLiner,
        eEyeLowerLiner, eEyeShadow, eEyeLash, eEyeLowerLash, eBlush, eLipstick, eLipTattoos, eNoseHighlight,
        eCheekLift};
    static const FeatureId kNeedOutline[] = {eEyeBrow,  eEyeLiner,   eEyeLowerLiner, eEyeShadow,     eEyeLash,
                                             eEyeLowerLash, eLipstick, eLipTattoos,    eNoseHighlight, eCheekLift};
    static const FeatureId kNeedAnyPoints[] = {eTeethWhite, eEyeEnlargment, eSmileDefine, eSlenderFace};
    static const FeatureId kNeedEyes[] = {eEyeBright, eDepouch,      eEyeBrow, eEyeColor,     eContactLen,
                                          eCatchLight, eEyeLiner,    eEyeLowerLiner, eEyeShadow, eEyeLash,
                                          eEyeLowerLash, eEyeEnlargment};
    const size_t nMore = sizeof(kNeedMorePoints) / sizeof(kNeedMorePoints[0]);
    const size_t nOutline = sizeof(kNeedOutline) / sizeof(kNeedOutline[0]);
    const size_t nAny = sizeof(kNeedAnyPoints) / sizeof(kNeedAnyPoints[0]);
    const size_t nEyes = sizeof(kNeedEyes) / sizeof(kNeedEyes[0]);

    switch (outlines[face].count) {
    case 4: SetStatusList(params, kNeedMorePoints, nMore, face, VNR_STATUS_UNSUPPORTED); break;
    case 16: SetStatusList(params, kNeedOutline, nOutline, face, VNR_STATUS_UNSUPPORTED); break;
    case OUTLINE_POINT_COUNT: break;
    // Any other count, zero included, also loses the features that 4 points would be enough for.
    default:
        SetStatusList(params, kNeedMorePoints, nMore, face, VNR_STATUS_UNSUPPORTED);
        SetStatusList(params, kNeedAnyPoints, nAny, face, VNR_STATUS_UNSUPPORTED);
        break;
    }

    // With faceFlags 0x410, face 1 gets nibble 1 and loses its eye features, while face 2 gets
    // nibble 4 and loses all the point-based ones. This runs after the count check, so invalid
    // replaces an unsupported status set above.
    const uint32_t nibble = (faceFlags >> (4 * face)) & 0xFu;
    if (nibble & 0x4u) {
        SetStatusList(params, kNeedMorePoints, nMore, face, VNR_STATUS_INVALID);
        SetStatusList(params, kNeedAnyPoints, nAny, face, VNR_STATUS_INVALID);
        // Skin colour does not depend on the point count, so it is in no list and is lowered only
        // by this flag.
        SetStatus(params, eSkinColor, face, VNR_STATUS_INVALID);
    }
    // Either bit alone drops the whole eye list, because a status covers the face and not a single
    // eye.
    if (nibble & 0x3u) SetStatusList(params, kNeedEyes, nEyes, face, VNR_STATUS_INVALID);
}

void _RestrictFaceFeatures(const OutlinePoints outlines[VNR_MAX_FACES], uint32_t faceFlags, FaceParam* settings,
                           int32_t face) {
    // Checked here because the conversion dereferences settings before RestrictFeatures runs. A
    // null outlines or a face out of range is left to that function, and the public fields are
    // then written back with the same values.
    if (settings == nullptr) return;
    FeatureParam params = FeatureFromFaceParam(*settings);
    RestrictFeatures(outlines, faceFlags, &params, face);
    _FeatureToFaceParam(&params, settings);
}

}  // namespace vnr
