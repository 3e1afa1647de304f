// libFuzzer target: an IP-echo reply through the address parser
// (built and run by scripts/fuzz.sh).
#include "fuzz/update_path_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (!nivo::fuzzing::runEchoReplyInput(data, size))
        __builtin_trap();
    return 0;
}
