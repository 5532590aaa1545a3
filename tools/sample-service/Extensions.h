// Extensions: code in other files that adds function imports, sets and start options to the
// service (single sign-on does), without this tool knowing them in advance.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Functions.h"
#include "Model.h"

namespace Sample {

struct ExtensionOption {
    std::string name;  // "--keytab"
    std::string help;  // "PATH  keytab of the service principal"
};

struct ServiceExtension {
    std::string name;
    std::vector<ExtensionOption> options;
    // install runs once at start with the values given for this extension's options.
    std::function<void(const std::map<std::string, std::string>& options, Model& model,
                       FunctionTable& functions)>
        install;
};

// registerExtension is meant for a static registrar object in the extension's own file.
void registerExtension(ServiceExtension extension);
std::vector<ServiceExtension>& extensions();

}  // namespace Sample
