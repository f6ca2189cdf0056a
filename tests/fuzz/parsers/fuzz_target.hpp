#pragma once
// One parser fuzz target: the libFuzzer entry point, plus what the generated-
// case driver needs where libFuzzer is not used (its seeds come from the
// corpus folder; the dictionary gives tokens worth inserting).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fuzz {

// The target's name: its corpus folder is tests/fuzz/corpus/<name>.
extern const char* const kTargetName;
// Tokens the mutator inserts (JSON punctuation, chunk names, path parts).
std::vector<std::string> dictionary();

// Fails the run (prints and aborts, so the input is kept) when `ok` is false.
void require(bool ok, const char* what);

}  // namespace fuzz
