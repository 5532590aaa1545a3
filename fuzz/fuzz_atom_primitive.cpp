// The Atom reader asked for a single primitive (the answer of a function returning Edm.*): the
// selector byte picks one of the registry's primitive types.
#include "fuzz_atom_context.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (const std::u16string& n : OData::primitiveTypeNames()) {
            // The collections of the registry are the collection target's.
            if (!OData::primitiveClass(n)->isCollection()) out.push_back(OData::toUtf8(n));
        }
        return out;
    }();
    size_t which = size > 0 ? data[0] % names.size() : 0;
    if (size > 0) ++data, --size;
    fuzz::AtomContext context;
    context.read(data, size, context.cls(names[which].c_str()));
    return 0;
}
