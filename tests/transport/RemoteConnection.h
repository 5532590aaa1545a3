// RemoteConnection is a ConnectionDelegate whose calls go to a connection host program
// (host/ConnectionHost.cpp) over its standard input and output, so the suites here test the
// connection of another build with the servers they start themselves: the Windows build's
// WinHTTP connection under Wine, with
//   KORVATH_TEST_CONNECTION_HOST=build-windows/.../korvath-connection-host.exe
//   KORVATH_TEST_CONNECTION_RUNNER=scripts/wine-run.sh
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "transport/ConnectionDelegate.h"

namespace OData::Testing {

class RemoteConnection final : public ConnectionDelegate {
public:
    RemoteConnection(const std::vector<std::string>& command, const ConnectionSettings& settings);
    ~RemoteConnection() override;
    RemoteConnection(const RemoteConnection&) = delete;
    RemoteConnection& operator=(const RemoteConnection&) = delete;

    void setServiceOrigin(const std::u16string& url) override;
    bool open(const std::u16string& requestText) override;
    bool addHeader(const std::u16string& name, const std::u16string& value) override;
    bool readHeaders(HeaderMap& headers) override;
    void sendOnce() override;
    bool send(const void* body, uint32_t length) override;
    bool readBody(void* buffer, uint32_t& size) override;
    bool takeBody(std::string& bytes) override;
    std::u16string getRequestLine() const override;

    // trust makes the host's platform trust the CA certificate in `pemFile`.
    bool trust(const std::string& pemFile);

private:
    // call sends one command and returns the fields of its answer after "ok"; an "error"
    // answer is raised as the OData::Exception the host caught.
    std::vector<std::string> call(const std::string& line) const;

    pid_t pid_ = -1;
    int toHost_ = -1;
    int fromHost_ = -1;
    mutable std::string pending_;
    std::string body_;  // the body handed out by the last size query
};

// hostCommand: the command that starts the connection host named by the environment, or empty
// when the suites test this build's own connection.
std::vector<std::string> hostCommand();

}  // namespace OData::Testing

namespace OData::Testing {

// TestConnection is the connection the transport suites test: this build's own (makeConnection)
// or, when the environment names a connection host, a RemoteConnection to it.
class TestConnection final : public ConnectionDelegate {
public:
    explicit TestConnection(const ConnectionSettings& settings = {});

    void setServiceOrigin(const std::u16string& url) override { inner_->setServiceOrigin(url); }
    bool open(const std::u16string& text) override { return inner_->open(text); }
    bool addHeader(const std::u16string& name, const std::u16string& value) override {
        return inner_->addHeader(name, value);
    }
    bool readHeaders(HeaderMap& headers) override { return inner_->readHeaders(headers); }
    void sendOnce() override { inner_->sendOnce(); }
    bool send(const void* body, uint32_t length) override { return inner_->send(body, length); }
    bool readBody(void* buffer, uint32_t& size) override { return inner_->readBody(buffer, size); }
    bool takeBody(std::string& bytes) override { return inner_->takeBody(bytes); }
    std::u16string getRequestLine() const override { return inner_->getRequestLine(); }

    // remote: the connection under test is another build's, in a host program.
    static bool remote() { return !hostCommand().empty(); }

private:
    std::unique_ptr<ConnectionDelegate> inner_;
};

}  // namespace OData::Testing
