// The pugixml anchor: parses a file into pugixml's DOM and walks every element, attribute and
// text, as a reader that looked at each value would. Prints the counts so that the walk cannot
// be optimised away.
//   pugixml_walk <file>
#include <cstdio>
#include <pugixml.hpp>

namespace {

struct Counts {
    unsigned long long elements = 0, attributes = 0, textBytes = 0;
};

void walk(const pugi::xml_node& node, Counts& counts) {
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_element) {
            ++counts.elements;
            for (pugi::xml_attribute a = child.first_attribute(); a; a = a.next_attribute()) {
                ++counts.attributes;
                for (const char* v = a.value(); *v; ++v) ++counts.textBytes;
            }
            walk(child, counts);
        } else if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
            for (const char* v = child.value(); *v; ++v) ++counts.textBytes;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: pugixml_walk <file>\n");
        return 2;
    }
    pugi::xml_document document;
    pugi::xml_parse_result result = document.load_file(argv[1], pugi::parse_default);
    if (!result) {
        std::fprintf(stderr, "pugixml_walk: %s\n", result.description());
        return 1;
    }
    Counts counts;
    walk(document, counts);
    std::printf("%llu elements, %llu attributes, %llu text bytes\n", counts.elements,
                counts.attributes, counts.textBytes);
    return 0;
}
