/*
 * Points SSL_CERT_FILE at the certificate, replacing an earlier value in this process.
 */
#include <cstdlib>

#include "TrustStore.h"

bool trustCertificate(const std::string& pemFile) {
    return setenv("SSL_CERT_FILE", pemFile.c_str(), 1) == 0;
}
