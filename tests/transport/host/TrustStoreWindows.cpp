/*
 * Decodes the PEM file to its binary form and adds that to the machine's root store. An unreadable
 * or empty file, text without a valid PEM block and a store that cannot be opened or written all
 * give false.
 */
#include <windows.h>
// after windows.h, whose types it uses
#include <wincrypt.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "TrustStore.h"

bool trustCertificate(const std::string& pemFile) {
    std::ifstream in(pemFile, std::ios::binary);
    std::ostringstream pem;
    pem << in.rdbuf();
    const std::string text = pem.str();
    // The first call, without a buffer, only reports the size needed; the second one decodes.
    DWORD size = 0;
    if (text.empty() ||
        !CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()),
                              CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) {
        return false;
    }
    std::vector<BYTE> der(size);
    if (!CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()),
                              CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr)) {
        return false;
    }
    // The machine's store: no confirmation dialog, unlike the user's root store.
    HCERTSTORE store =
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
    if (store == nullptr) return false;
    // Replacing an existing entry lets the same certificate be added again without an error.
    const BOOL added = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size,
                                                        CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    CertCloseStore(store, 0);
    return added != FALSE;
}
