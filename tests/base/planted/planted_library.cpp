// A library laid beside the test program under a name the system folder does not have: a system
// library must never be taken from there.
extern "C" __declspec(dllexport) int plantedLibraryMarker()
{
    return 42;
}
