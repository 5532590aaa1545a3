// The Atom reader asked for one entity (an entry, or the first entry of a feed).
#include "fuzz_atom_context.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* type =
        fuzz::pick(data, size,
                   {"NorthwindModel.Product", "NorthwindModel.Category", "NorthwindModel.Supplier",
                    "NorthwindModel.Person", "NorthwindModel.Photo"});
    fuzz::AtomContext context;
    context.read(data, size, context.cls(type));
    return 0;
}
