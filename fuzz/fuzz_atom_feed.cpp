// The Atom reader asked for an entity collection (a feed): any body gives a collection value,
// no value, or the reader's error, never a crash, leak or undefined behaviour.
#include "fuzz_atom_context.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* type =
        fuzz::pick(data, size,
                   {"Collection(NorthwindModel.Product)", "Collection(NorthwindModel.Category)",
                    "Collection(NorthwindModel.Person)", "Collection(NorthwindModel.Photo)"});
    fuzz::AtomContext context;
    context.read(data, size, context.cls(type));
    return 0;
}
