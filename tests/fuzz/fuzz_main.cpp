// libFuzzer entry point; FUZZ_TARGET names the target at compile time.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "targets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kestrune::fuzz::run(FUZZ_TARGET, std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
