/*
 * Identifies who signed a file by the public key of the signing certificate. authenticodeSigner
 * loads the trust library at run time, lets WinVerifyTrust check the file, reads the key from the
 * state of that check and then releases the state. WriteLockedFile supplies a handle that keeps
 * the file unchanged from the check until its use.
 */
#include "update/authenticode_signer_win32.h"

#include "base/code_page.h"
#include "base/dynamic_library.h"

#include <softpub.h>
#include <wintrust.h>

namespace nivo {

namespace {

using VerifyFunction = LONG(WINAPI*)(HWND, GUID*, LPVOID);
using StateDataFunction = CRYPT_PROVIDER_DATA*(WINAPI*)(HANDLE);
using SignerFunction = CRYPT_PROVIDER_SGNR*(WINAPI*)(CRYPT_PROVIDER_DATA*, DWORD, BOOL, DWORD);
using CertificateFunction = CRYPT_PROVIDER_CERT*(WINAPI*)(CRYPT_PROVIDER_SGNR*, DWORD);

// The trust library's entry points; all of them or none.
struct TrustFunctions {
    explicit TrustFunctions(const DynamicLibrary& library)
        : verify(library.function<VerifyFunction>("WinVerifyTrust")),
          stateData(library.function<StateDataFunction>("WTHelperProvDataFromStateData")),
          signer(library.function<SignerFunction>("WTHelperGetProvSignerFromChain")),
          certificate(library.function<CertificateFunction>("WTHelperGetProvCertFromChain"))
    {
    }
    bool complete() const { return verify && stateData && signer && certificate; }

    VerifyFunction verify;
    StateDataFunction stateData;
    SignerFunction signer;
    CertificateFunction certificate;
};

// Builds the algorithm identifier, a colon and the raw key bytes. The key may contain NULs, so the
// result must be compared as a std::string and not as C text. A renewed certificate with the same
// key gives the same identity.
std::string publicKeyOf(const CERT_CONTEXT& certificate)
{
    const CERT_PUBLIC_KEY_INFO& key = certificate.pCertInfo->SubjectPublicKeyInfo;
    std::string identity(key.Algorithm.pszObjId ? key.Algorithm.pszObjId : "");
    identity.push_back(':');
    identity.append(reinterpret_cast<const char*>(key.PublicKey.pbData), key.PublicKey.cbData);
    return identity;
}

// The signer's certificate from the state WinVerifyTrust kept of a successful check.
std::string signerKey(const TrustFunctions& trust, HANDLE state)
{
    // These pointers belong to the verification state and end with it, so the key is copied out
    // before the state is closed.
    CRYPT_PROVIDER_DATA* data = state ? trust.stateData(state) : nullptr;
    CRYPT_PROVIDER_SGNR* signer = data ? trust.signer(data, 0, FALSE, 0) : nullptr;
    // Index 0 is the signer's own certificate; higher ones lead up the chain to its issuers.
    CRYPT_PROVIDER_CERT* certificate = signer ? trust.certificate(signer, 0) : nullptr;
    if (!certificate || !certificate->pCert || !certificate->pCert->pCertInfo)
        return {};
    return publicKeyOf(*certificate->pCert);
}

} // namespace

// Without any user interface; a system without the trust library cannot vouch for a file, so nothing
// verifies there.
std::string authenticodeSigner(const char* path, HANDLE file)
{
    // Has to outlive trust, whose function pointers lead into this library.
    const DynamicLibrary wintrust("wintrust.dll");
    const TrustFunctions trust(wintrust);
    if (!trust.complete())
        return {};
    // fileInfo points into this string, so it must last until the closing call.
    const std::u16string wide = narrowToUtf16(path);
    WINTRUST_FILE_INFO fileInfo{};
    fileInfo.cbStruct = sizeof fileInfo;
    fileInfo.pcwszFilePath = reinterpret_cast<LPCWSTR>(wide.c_str());
    fileInfo.hFile = file;
    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &fileInfo;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    // As the window, this value tells WinVerifyTrust that no interactive user is present.
    const auto noWindow = static_cast<HWND>(INVALID_HANDLE_VALUE);
    const LONG status = trust.verify(noWindow, &action, &data);
    std::string key = status == ERROR_SUCCESS ? signerKey(trust, data.hWVTStateData) : std::string();
    // The verify action leaves state allocated, so this second call is made after a failed check
    // too.
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    trust.verify(noWindow, &action, &data);
    return key;
}

// Others may only read: the checked contents stay what they were until the file is started.
bool WriteLockedFile::open(const char* path)
{
    // Opening also fails while someone else has the file open for writing, since that access is
    // not shared here.
    file_.reset(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    return static_cast<bool>(file_);
}

} // namespace nivo
