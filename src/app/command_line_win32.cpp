/*
 * Wraps the system's ANSI command line in a String for CommandLine::parse.
 */
#include "app/command_line.h"

#include <windows.h>

namespace nivo {

String processCommandLine()
{
    return String(GetCommandLineA());
}

} // namespace nivo
