/*
 * Passes a crash file's path to WerRegisterFile, which is looked up in kernel32.dll on the first
 * call and kept for later ones.
 */
#include "crash/error_reporting_registration_win32.h"

#include "base/code_page.h"

#include <windows.h>

#include <string>

namespace nivo {

namespace {

constexpr int kFileTypeOther = 2;           // WerRegFileTypeOther
constexpr unsigned long kAnonymousData = 2; // WER_FILE_ANONYMOUS_DATA

} // namespace

void ErrorReportingRegistration::registerFile(const char* path)
{
    if (!lookedUp_) {
        // Set before the load, so a system without the function is asked only once.
        lookedUp_ = true;
        if (kernel_.load("kernel32.dll"))
            register_ = kernel_.function<WerRegisterFileFunction>("WerRegisterFile");
    }
    if (!register_ || !path || !*path)
        return;
    const std::u16string wide = narrowToUtf16(path);
    register_(reinterpret_cast<const wchar_t*>(wide.c_str()), kFileTypeOther, kAnonymousData);
}

} // namespace nivo
