// Entry point of Nivo.exe: the application object exists before it runs and does all the work.
#include "app/application.h"

namespace {

// Constructed before WinMain runs. (The crash reporter, once part of the program, is constructed
// before it, so that its exception filter covers start-up.)
nivo::Application application;

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    return application.run(instance, SW_HIDE, nullptr);
}
