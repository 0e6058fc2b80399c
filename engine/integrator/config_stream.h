// Configuration stream: typed little-endian records of feature settings, model images, colour
// lists and a style name.
#ifndef PEXLIN_VNR_CONFIG_STREAM_H
#define PEXLIN_VNR_CONFIG_STREAM_H

#include <stdint.h>

#include "vnr.h"

namespace vnr {

// Encoded images may be scrambled: the magic, then every byte exclusive-or'ed with the key and
// the leading byte pairs exchanged. Readers and writers of the format share both.
constexpr uint8_t kScrambleMagic[3] = {'K', 'v', 'o'};
constexpr uint8_t kScrambleKey = 0xA7;
// At most this many leading byte pairs are exchanged.
constexpr int32_t kScrambledPairs = 100;

// Record types.
constexpr int32_t kConfigFirstFeatureType = 1;
constexpr int32_t kConfigLastFeatureType = 28;
constexpr int32_t kConfigStyleNameType = 29;
// Word that opens the optional name tag at a record's end.
constexpr int32_t kConfigNameTag = 4;
// Kinds of a record's image block.
enum ConfigImageKind : int32_t { kImageKeep = 0, kImageRaw = 1, kImageEncoded = 2, kImageData = 3 };
// Colours and encoded images a record may carry.
constexpr int32_t kConfigMaxColours = 4;
constexpr int32_t kConfigMaxEncodedImages = 4;

// Undoes the scrambling of an encoded image in place and answers the length of the image data
// (length - 3 when it was scrambled, else length).
int32_t UnscrambleImage(uint8_t* block, int32_t length);

// Reads one record's payload of at most `available` bytes: status (whole word: 0x11111111,
// 0x22222222 or 0), level (level[0], level[4] = 1), image block into a new record that replaces
// *slot when it brings an image or data, colours (colours[0..3], count in colours[4]) and the name
// tag. Every output may be null. Answers the bytes consumed, or a negative code for a record that
// cannot be read (-4: truncated, out of range, or encoded images without a decoder; -201).
int32_t _LoadParamRecord(MMemMgr manager, int32_t* status, int32_t level[5], VnrTemplate* slot, int32_t colours[5],
                         const uint8_t* payload, int32_t available, VnrDecodeImageFn decode);

}  // namespace vnr

#endif
