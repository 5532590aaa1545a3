// The conversion of document bytes in another encoding to UTF-8, over iconv.
#include <iconv.h>

#include <cerrno>

#include "xml/TextEncoding.h"

namespace OData::Xml {

// convertToUtf8 converts the whole text with iconv; false when the encoding is unknown or the
// bytes are not valid in it.
bool convertToUtf8(std::string_view bytes, const std::string& encoding, std::string& out) {
    iconv_t converter = iconv_open("UTF-8", encoding.c_str());
    if (converter == reinterpret_cast<iconv_t>(-1)) return false;
    out.assign(bytes.size() + bytes.size() / 2 + 16, '\0');
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    size_t written = 0;
    bool ok = true;
    while (inLeft > 0) {
        char* o = out.data() + written;
        size_t outLeft = out.size() - written;
        size_t result = iconv(converter, &in, &inLeft, &o, &outLeft);
        written = out.size() - outLeft;
        if (result != static_cast<size_t>(-1)) break;
        if (errno != E2BIG) {
            ok = false;
            break;
        }
        out.resize(out.size() * 2);
    }
    iconv_close(converter);
    out.resize(written);
    return ok;
}

}  // namespace OData::Xml
