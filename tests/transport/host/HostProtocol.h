// The line protocol between the transport suites and a connection host: one command a line,
// one answer a line, every field hex-encoded (bytes as they are, text as its UTF-16 code
// units, so a zero or a lone surrogate arrives too) so that nothing can be taken for a line end
// or changed by a text-mode stream on the way.
//
//   settings <connect> <stall> <transfer> <maxBytes> <trace> <traceBodyBytes>
//            <basic 0|1> <user> <password> <netrc 0|1> <negotiate 0|1>              (first line)
//   origin <service url> | open <text> | header <name> <value> | once | send <body or "-">
//   headers | body | line
//   trust <certificate file>
// answers: "ok" [fields...], or "error <message> <detail> <0|1 may have been applied>".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace OData::HostProtocol {

inline std::string hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out = "x";  // never empty, so an empty field stays a field
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

inline std::string unhex(std::string_view field) {
    if (!field.empty() && field.front() == 'x') field.remove_prefix(1);
    const auto value = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    std::string out;
    for (size_t i = 0; i + 1 < field.size(); i += 2) {
        out += static_cast<char>(value(field[i]) * 16 + value(field[i + 1]));
    }
    return out;
}

inline std::string hexText(std::u16string_view text) {
    std::string bytes;
    for (const char16_t unit : text) {
        bytes += static_cast<char>(unit >> 8);
        bytes += static_cast<char>(unit & 0xFF);
    }
    return hex(bytes);
}

inline std::u16string unhexText(std::string_view field) {
    const std::string bytes = unhex(field);
    std::u16string out;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        out += static_cast<char16_t>((static_cast<unsigned char>(bytes[i]) << 8) |
                                     static_cast<unsigned char>(bytes[i + 1]));
    }
    return out;
}

inline std::vector<std::string> fields(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    std::vector<std::string> out;
    while (!line.empty()) {
        const size_t blank = line.find(' ');
        out.emplace_back(line.substr(0, blank));
        if (blank == std::string_view::npos) break;
        line.remove_prefix(blank + 1);
    }
    return out;
}

}  // namespace OData::HostProtocol
