// Writes the realistic feed, or its metadata document, to standard output, for the tools that
// read files (xmllint, the pugixml walk, the loopback server).
//   realistic_feed <entries>      the feed of that many entries
//   realistic_feed --metadata     the $metadata document
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../RealisticFeed.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: realistic_feed <entries> | --metadata\n");
        return 2;
    }
    if (std::strcmp(argv[1], "--metadata") == 0) {
        std::string text = RealisticFeed::metadataDocument();
        return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() ? 0 : 1;
    }
    char* end = nullptr;
    long entries = std::strtol(argv[1], &end, 10);
    if (*end != '\0' || entries < 0 || entries > 100000000) {
        std::fprintf(stderr, "realistic_feed: not a count of entries: %s\n", argv[1]);
        return 2;
    }
    return RealisticFeed::writeFeed(stdout, static_cast<int>(entries)) ? 0 : 1;
}
