// A service-side acceptor in a process of its own, so that tests can run it under a faked
// clock (libfaketime must be preloaded when a program starts).
//
// Usage: sso_acceptor_helper KEYTAB; reads the client's base64 token from standard input and
// writes three lines: the outcome (complete, continue, clock-skew, failed), the answer token
// in base64 (the error token after a failure, when the mechanism made one), and the text the
// service would answer.
#include <iostream>
#include <string>

#include "SsoAcceptor.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: sso_acceptor_helper KEYTAB\n";
        return 2;
    }
    try {
        Sample::SsoAcceptor acceptor(argv[1]);
        std::string text;
        std::getline(std::cin, text);
        std::vector<unsigned char> token;
        if (!Sample::SsoAcceptor::decodeBase64(text, token)) {
            std::cerr << "the token is not base64\n";
            return 2;
        }
        const Sample::SsoAcceptor::Step step = acceptor.accept(token);
        using Outcome = Sample::SsoAcceptor::Outcome;
        switch (step.outcome) {
            case Outcome::Complete:
                std::cout << "complete\n";
                break;
            case Outcome::Continue:
                std::cout << "continue\n";
                break;
            case Outcome::ClockSkew:
                std::cout << "clock-skew\n";
                break;
            case Outcome::Failed:
                std::cout << "failed\n";
                break;
        }
        std::cout << Sample::SsoAcceptor::encodeBase64(step.token) << "\n"
                  << Sample::SsoAcceptor::answerFor(step) << "\n";
        if (!step.error.empty()) std::cerr << step.error << "\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}
