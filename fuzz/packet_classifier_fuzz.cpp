// libFuzzer target: arbitrary bytes through the classifier's two entry points and the two port-number
// file parsers, under AddressSanitizer (built and run by scripts/fuzz.sh).
#include "fuzz/classifier_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static nivo::fuzzing::Engine engine;
    nivo::fuzzing::runInput(engine, data, size);
    return 0;
}
