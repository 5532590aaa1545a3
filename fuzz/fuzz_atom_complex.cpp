// The Atom reader asked for a single complex value (the answer of a function returning a
// complex type), nested complex properties included.
#include "fuzz_atom_context.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* type = fuzz::pick(data, size, {"NorthwindModel.Address", "NorthwindModel.Geo"});
    fuzz::AtomContext context;
    context.read(data, size, context.cls(type));
    return 0;
}
