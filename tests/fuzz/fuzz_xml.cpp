/*
 * Feeds arbitrary bytes, zero bytes included, to the entity decoder and traps if the result has
 * grown.
 */
#include <cstdint>
#include <string>

#include "core/model/uAudioFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string decoded = DecodeXmlEntities(text);
    // Replacing entities only ever shortens the text.
    if (decoded.size() > text.size()) __builtin_trap();
    return 0;
}
