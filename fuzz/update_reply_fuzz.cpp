// libFuzzer target: the update server's reply through the whole check, over a scripted platform
// (built and run by scripts/fuzz.sh).
#include "fuzz/update_path_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (!nivo::fuzzing::runUpdateReplyInput(data, size))
        __builtin_trap();
    return 0;
}
