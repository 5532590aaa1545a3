// The Atom reader asked for a collection of primitives or complex values (d:element items, the
// answer of a function returning Collection(...)).
#include "fuzz_atom_context.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* type =
        fuzz::pick(data, size,
                   {"Collection(Edm.String)", "Collection(Edm.Int32)", "Collection(Edm.DateTime)",
                    "Collection(NorthwindModel.Address)", "Collection(NorthwindModel.Geo)"});
    fuzz::AtomContext context;
    context.read(data, size, context.cls(type));
    return 0;
}
