/*
 * Keeps extensions in a function-local static, so registrars in other files can append before main
 * runs.
 */
#include "Extensions.h"

namespace Sample {

std::vector<ServiceExtension>& extensions() {
    static std::vector<ServiceExtension> all;
    return all;
}

void registerExtension(ServiceExtension extension) {
    extensions().push_back(std::move(extension));
}

}  // namespace Sample
