// The settings file: any text either fails or reads to settings whose compact
// and pretty forms read back to the same settings.
#include <string_view>

#include "fuzz_target.hpp"
#include "settings/settings.hpp"

const char* const fuzz::kTargetName = "settings";

std::vector<std::string> fuzz::dictionary() {
    // Numbers at 2^32 and 2^53+1 and beyond the double range, lone-surrogate and quote escapes,
    // and each settings key plus some values, so that mutations reach every field's parsing.
    return {"{",      "}",         "[",         "]",           ",",          ":",           "\"",
            "null",   "true",      "false",     "1e400",       "-1",         "4294967296",  "9007199254740993",
            "\\u0000", "\\ud800",  "\\\"",      "\"aiOutputRatio\"", "\"captureShortcut\"", "\"saveDirectory\"",
            "\"captureFlow\"",     "\"theme\"", "\"language\"", "\"captureDelaySeconds\"", "\"snippingKeyRestore\"",
            "\"disabledHotkeysRestore\"",       "\"onboarded\"", "\"instant\"", "\"zh-CN\"", "\"oscuro\""};
}

// Input that fails to read is not a finding. Settings that do read must serialize, in both forms,
// to text that reads back equal.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto read = quilmark::settings::read_settings(text);
    if (!read) return 0;
    // Reading the output again checks that the writer emits only what the reader accepts; the
    // equality check catches a field that was lost or changed on the way.
    auto again = quilmark::settings::read_settings(quilmark::settings::serialize_settings(*read));
    fuzz::require(again && *again == *read, "the compact form does not read back to the same settings");
    auto pretty = quilmark::settings::read_settings(quilmark::settings::serialize_settings_pretty(*read));
    fuzz::require(pretty && *pretty == *read, "the file form does not read back to the same settings");
    return 0;
}
