// libFuzzer target: a document and the paths asked of it, through XML path access over expat
// (built and run by scripts/fuzz.sh).
#include "fuzz/update_path_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (!nivo::fuzzing::runXmlInput(data, size))
        __builtin_trap();
    return 0;
}
