#pragma once
// The publisher behind a file's Authenticode signature, for comparing an update with the running
// program.
#include "base/handles_win32.h"
#include "update/auto_updater.h"

#include <windows.h>

#include <string>

namespace nivo {

// The public key (algorithm and key bits) of the certificate that signed `path`, when its signature
// verifies through WinVerifyTrust; empty otherwise. With `file`, the check reads that open file.
std::string authenticodeSigner(const char* path, HANDLE file);

// A file opened for reading that no one may write, rename or delete while it is open.
class WriteLockedFile final : public HeldFile {
public:
    bool open(const char* path);
    HANDLE handle() const { return file_.get(); }

private:
    KernelHandle file_;
};

} // namespace nivo
