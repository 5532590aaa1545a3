// korvath-connection-host: the platform's connection (makeConnection) driven over standard
// input and output, so that the transport suites, with their servers, can run on one system
// and test the connection of another: the Windows build of this program runs under Wine and is
// driven by the Linux suites. See HostProtocol.h for the commands.
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "HostProtocol.h"
#include "TrustStore.h"
#include "model/Exception.h"
#include "model/Text.h"
#include "transport/ConnectionDelegate.h"

using namespace OData;
using HostProtocol::fields;
using HostProtocol::hex;
using HostProtocol::unhex;

namespace {

// Decodes a text field of a command: four hex digits for each UTF-16 unit, so x0041 is the letter
// A.
std::u16string text(const std::string& field) {
    return HostProtocol::unhexText(field);
}

std::string field(const std::u16string& value) {
    return HostProtocol::hexText(value);
}

// The flush matters: the driver waits for this line before it goes on, and an answer left in the
// buffer would keep both sides waiting.
void answer(const std::string& line) {
    std::cout << line << '\n' << std::flush;
}

}  // namespace

// Reads commands until the input ends. A command is answered with one line, either by its branch
// or, when the connection raises an Exception, by the handler at the end; the loop then goes on
// with the same connection.
int main() {
    std::string line;
    std::unique_ptr<ConnectionDelegate> connection;
    while (std::getline(std::cin, line)) {
        const std::vector<std::string> f = fields(line);
        // An empty line gets no answer, so the driver must not wait for one.
        if (f.empty()) continue;
        const std::string& verb = f[0];
        // A missing field reads as an empty string. In a short settings line the numbers then
        // become 0 and basic is off, but netrc and negotiate are on, because they are off only for
        // an explicit 0.
        const auto arg = [&](size_t i) { return i < f.size() ? f[i] : std::string(); };
        try {
            if (verb == "settings") {
                ConnectionSettings s;
                s.connectTimeoutSeconds = std::atol(arg(1).c_str());
                s.stallTimeoutSeconds = std::atol(arg(2).c_str());
                s.transferTimeoutSeconds = std::atol(arg(3).c_str());
                s.maxResponseBytes = std::strtoull(arg(4).c_str(), nullptr, 10);
                s.traceTarget = unhex(arg(5));
                s.traceBodyBytes = std::strtoull(arg(6).c_str(), nullptr, 10);
                s.credentials.basic = arg(7) == "1";
                s.credentials.user = unhex(arg(8));
                s.credentials.password = unhex(arg(9));
                s.credentials.netrc = arg(10) != "0";
                s.credentials.negotiate = arg(11) != "0";
                // A later settings line replaces the connection; if makeConnection throws, the
                // earlier one stays in place.
                connection = makeConnection(s);
                answer("ok");
            } else if (verb == "trust") {
                // Tested before the check for a connection, so a certificate can be trusted ahead
                // of the settings line.
                answer(trustCertificate(unhex(arg(1))) ? "ok 1" : "ok 0");
            } else if (!connection) {
                // The x is an empty detail field and the 0 says that nothing was applied.
                answer("error " + field(u"no settings line yet") + " x 0");
            } else if (verb == "origin") {
                connection->setServiceOrigin(text(arg(1)));
                answer("ok 1");
            } else if (verb == "open") {
                answer(connection->open(text(arg(1))) ? "ok 1" : "ok 0");
            } else if (verb == "header") {
                answer(connection->addHeader(text(arg(1)), text(arg(2))) ? "ok 1" : "ok 0");
            } else if (verb == "once") {
                connection->sendOnce();
                answer("ok 1");
            } else if (verb == "send") {
                // A dash means no body and passes a null pointer; a lone x is a body of zero bytes
                // and passes a pointer with size 0.
                const std::string body = unhex(arg(1));
                const bool sent =
                    arg(1) == "-"
                        ? connection->send(nullptr, 0)
                        : connection->send(body.data(), static_cast<uint32_t>(body.size()));
                answer(sent ? "ok 1" : "ok 0");
            } else if (verb == "headers") {
                HeaderMap headers;
                if (!connection->readHeaders(headers)) {
                    answer("ok 0");
                    // Without this the success line below would follow as a second answer, and
                    // later answers would be matched to the wrong commands.
                    continue;
                }
                // Names and values alternate after the status: a header A with value 1 gives ok 1
                // x0041 x0031.
                std::string out = "ok 1";
                for (const auto& [name, value] : headers) {
                    out += " " + field(name) + " " + field(value);
                }
                answer(out);
            } else if (verb == "body") {
                std::string bytes;
                answer(connection->takeBody(bytes) ? "ok 1 " + hex(bytes) : "ok 0");
            } else if (verb == "line") {
                answer("ok 1 " + field(connection->getRequestLine()));
            } else {
                answer("error " + field(u"unknown command " + fromUtf8(verb)) + " x 0");
            }
        } catch (const Exception& e) {
            answer("error " + field(e.message) + " " + field(e.detail) +
                   (e.mayHaveBeenApplied ? " 1" : " 0"));
        }
    }
    return 0;
}
