// libFuzzer target: arbitrary bytes as an update archive, extracted over an in-memory file system
// (built and run by scripts/fuzz.sh).
#include "fuzz/update_path_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (!nivo::fuzzing::runZipInput(data, size))
        __builtin_trap();
    return 0;
}
