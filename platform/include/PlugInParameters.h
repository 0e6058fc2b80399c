// Host parameter set stand-in: the keyed texts the host and the plug-in exchange.
#ifndef PEXLIN_PLATFORM_PLUGIN_PARAMETERS_H
#define PEXLIN_PLATFORM_PLUGIN_PARAMETERS_H

#include <cstdint>
#include <map>

#include "utils/String8.h"

namespace android {

// Keys of the beauty plug-in. Levels are decimal integers 0-100, the input size is "<w>x<h>",
// the pause flag is "true" or "false".
inline constexpr char KEY_MM_PLUGIN_SLENDERFACE_LEVEL[] = "mm-plugin-slenderface-level";
inline constexpr char KEY_MM_PLUGIN_SKINSOFTEN_LEVEL[] = "mm-plugin-skinsoften-level";
inline constexpr char KEY_MM_PLUGIN_EYEENLARGMENET_LEVEL[] = "mm-plugin-eyeenlargement-level";
inline constexpr char KEY_MM_PLUGIN_INPUT_SIZE[] = "mm-plugin-input-size";
inline constexpr char KEY_MM_PLUGIN_PAUSED_STATUS[] = "mm-plugin-paused-status";

// Host notification hook handed to a plug-in when it is opened. The plug-in keeps it and may
// report (event, data) back with the user pointer it was given.
typedef void (*PlugInCallback)(int32_t event, void* data, void* user);

class PlugInParameters {
public:
    // The keys above, also reachable through the class.
    static constexpr const char* KEY_MM_PLUGIN_SLENDERFACE_LEVEL = android::KEY_MM_PLUGIN_SLENDERFACE_LEVEL;
    static constexpr const char* KEY_MM_PLUGIN_SKINSOFTEN_LEVEL = android::KEY_MM_PLUGIN_SKINSOFTEN_LEVEL;
    static constexpr const char* KEY_MM_PLUGIN_EYEENLARGMENET_LEVEL = android::KEY_MM_PLUGIN_EYEENLARGMENET_LEVEL;
    static constexpr const char* KEY_MM_PLUGIN_INPUT_SIZE = android::KEY_MM_PLUGIN_INPUT_SIZE;
    static constexpr const char* KEY_MM_PLUGIN_PAUSED_STATUS = android::KEY_MM_PLUGIN_PAUSED_STATUS;

    PlugInParameters();
    PlugInParameters(const PlugInParameters& other);
    PlugInParameters& operator=(const PlugInParameters& other);
    ~PlugInParameters();

    // Stores (or replaces) the value of key. A null key or value is ignored.
    void set(const char* key, const char* value);
    // Stores the decimal text of value.
    void set(const char* key, int value);

    // The stored text, or null when the key is absent. Valid until the key is set again or the
    // set is assigned or destroyed.
    const char* get(const char* key) const;

    // The value as a decimal integer ("-12", "+7", "30"). An absent key, an empty or non-numeric
    // text (also "12ab" or " 5") and a number outside int give -1.
    int getInt(const char* key) const;

    // True only for the exact text "true"; "false", any other text and an absent key give false.
    bool getBoolean(const char* key) const;

    // Reads KEY_MM_PLUGIN_INPUT_SIZE as "<w>x<h>" with both parts plain decimal digits within int
    // ("1280x720", "0x0"). On success stores both and returns true. An absent key or any other
    // text ("", "x", "1280", "-5x3", "12abx7", "1280x720 ", numbers beyond int) stores -1 in both
    // and returns false. Null pointers are skipped.
    bool getPlugInInputSize(int* width, int* height) const;

    // Logs the entry count and every "key: value" pair at debug priority, in key order.
    void dump() const;

private:
    std::map<String8, String8> mMap;
};

}  // namespace android

#endif
