// trustCertificate makes a CA certificate (PEM file) trusted by the platform's connection for
// the rest of the host's life: on Windows it goes into the machine's root store (the Wine
// prefix's, under Wine); libcurl reads the file named by $SSL_CERT_FILE.
#pragma once

#include <string>

bool trustCertificate(const std::string& pemFile);
