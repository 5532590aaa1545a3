// Basic credentials through the library, against the sample service when it requires them:
// from the URL's user information (percent-decoded), from the environment, from ~/.netrc, and
// never in a message. A password with ":", "@" and a non-ASCII letter shows that the URL's
// parts are split and decoded as a URL is read, not at the first ":" or "@".
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "SampleServiceProcess.h"
#include "korvath/ODataContext.h"
#include "korvath/ODataException.h"
#include "korvath/ODataObject.h"
#include "korvath/ODataQueryService.h"

namespace Korvath {
namespace {

namespace fs = std::filesystem;

constexpr const char* User = "alice";
constexpr const char* Password = "p@ss:w\xC3\xB6rd-7c1e";
constexpr const char* PasswordInUrl = "p%40ss%3Aw%C3%B6rd-7c1e";

// A folder of the test's own: the service's password file and a home with .netrc.
class Scratch {
public:
    Scratch()
        : path_(fs::temp_directory_path() /
                ("korvath-auth-" + std::to_string(getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~Scratch() { fs::remove_all(path_); }
    std::string file(const std::string& name, const std::string& content) const {
        const fs::path file = path_ / name;
        std::ofstream(file) << content;
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
        return file.string();
    }
    std::string path() const { return path_.string(); }

private:
    fs::path path_;
};

// The variable is set for the test's life and restored after it.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

class BasicTest : public ::testing::Test {
protected:
    Scratch scratch;
    // HOME has no .netrc unless a case writes one, whatever the machine's user has.
    ScopedVariable home{"HOME", scratch.path()};
    KorvathTest::SampleServiceProcess service{KorvathTest::SampleServiceProcess::Options{
        .arguments = {"--basic-user", User, "--basic-password-file",
                      scratch.file("password", std::string(Password) + "\n")}}};

    std::string root(const std::string& userInfo = "") const {
        const std::string url = service.url();
        return userInfo.empty() ? url : "http://" + userInfo + "@" + url.substr(7);
    }
};

struct Outcome {
    bool opened = false;
    std::string error;  // message and detail of the failure
    int status = 0;
};

Outcome openAndRead(ODataContext& context) {
    Outcome outcome;
    try {
        outcome.opened = context.Initialize();
        // A query and a change after the metadata: the credentials go with every request.
        ODataObject categories = context.QueryService("Categories").Execute();
        if (categories.Count() != 5) outcome.error = "read " + std::to_string(categories.Count());
        ODataObject category = categories.Get(0);
        category.SetProperty("Name", std::string("Renamed"));
        context.SaveChanges();
    } catch (const ODataException& e) {
        outcome.error = e.message + " | " + e.detail;
        outcome.status = e.httpStatus;
    }
    return outcome;
}

TEST_F(BasicTest, CredentialsComeFromTheUrlTheEnvironmentOrNetrc) {
    const struct {
        const char* name;
        std::string url;
        std::map<std::string, std::string> environment;
        std::string netrc;  // the content of ~/.netrc; empty: none
        bool loggedIn;
    } cases[] = {
        {"user information, percent-encoded",
         root(std::string(User) + ":" + PasswordInUrl),
         {},
         "",
         true},
        {"environment", root(), {{"$BASIC_USER", User}, {"$BASIC_PASSWORD", Password}}, "", true},
        {"environment over the URL",
         root("mallory:wrong"),
         {{"$BASIC_USER", User}, {"$BASIC_PASSWORD", Password}},
         "",
         true},
        {"netrc",
         root(),
         {},
         "machine 127.0.0.1 login alice password " + std::string(Password),
         true},
        // With Negotiate off, Basic is the only scheme ~/.netrc may answer.
        {"netrc, Negotiate off",
         root(),
         {{"$NEGOTIATE", "off"}},
         "machine 127.0.0.1 login alice password " + std::string(Password),
         true},
        {"netrc of another host",
         root(),
         {},
         "machine localhost login alice password " + std::string(Password),
         false},
        {"netrc turned off",
         root(),
         {{"$NETRC", "off"}},
         "machine 127.0.0.1 login alice password " + std::string(Password),
         false},
        {"a wrong password", root(std::string(User) + ":p%40ss"), {}, "", false},
        {"nothing", root(), {}, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(scratch.path() + "/.netrc");
        if (!c.netrc.empty()) scratch.file(".netrc", c.netrc + "\n");
        ODataContext context(c.url, "");
        for (const auto& [key, value] : c.environment) context.SetEnv(key, value);
        const Outcome outcome = openAndRead(context);
        if (c.loggedIn) {
            EXPECT_EQ(outcome.error, "");
            // The URL the context keeps holds no password.
            EXPECT_EQ(context.GetEnv(ODataContext::ServiceUrlKey), service.url());
            continue;
        }
        EXPECT_EQ(outcome.status, 401) << outcome.error;
        EXPECT_NE(outcome.error.find("asks for authentication: Basic"), std::string::npos)
            << outcome.error;
        EXPECT_EQ(outcome.error.find("p@ss"), std::string::npos) << outcome.error;
        EXPECT_EQ(outcome.error.find("p%40ss"), std::string::npos) << outcome.error;
    }
}

// A second Initialize of the same context still has the URL's credentials, although
// $SERVICE_URL no longer shows them.
TEST_F(BasicTest, TheUrlsCredentialsOutliveTheFirstInitialize) {
    ODataContext context(root(std::string(User) + ":" + PasswordInUrl), "");
    ASSERT_TRUE(context.Initialize());
    ASSERT_TRUE(context.Initialize());
    EXPECT_EQ(context.QueryService("Categories").Execute().Count(), 5);
}

// Settings that cannot be right are refused before anything is sent, and the refusal shows no
// part of the password.
TEST(BasicSettingsTest, ContradictoryOrMalformedCredentialsAreRefused) {
    const struct {
        std::string url;
        std::map<std::string, std::string> environment;
        const char* message;
    } cases[] = {
        {"http://alice:se%zzcret@127.0.0.1:9/svc/", {}, "malformed percent escape"},
        {"http://127.0.0.1:9/svc/", {{"$BASIC_PASSWORD", "secret"}}, "without $BASIC_USER"},
        {"http://127.0.0.1:9/svc/",
         {{"$BASIC_USER", "al:ice"}, {"$BASIC_PASSWORD", "secret"}},
         "cannot hold \":\""},
        {"http://alice:se%0Acret@127.0.0.1:9/svc/", {}, "control character"},
        {"http://alice:secret@127.0.0.1:9/svc/",
         {{"$BEARER_TOKEN", "tok"}},
         "both Basic credentials and a bearer token"},
        {"http://127.0.0.1:9/svc/", {{"$NEGOTIATE", "maybe"}}, "$NEGOTIATE expects"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        ODataContext context(c.url, "");
        for (const auto& [key, value] : c.environment) context.SetEnv(key, value);
        try {
            context.Initialize();
            ADD_FAILURE() << "no error";
        } catch (const ODataException& e) {
            EXPECT_NE(e.message.find(c.message), std::string::npos) << e.message;
            EXPECT_EQ(e.message.find("cret"), std::string::npos) << e.message;
        }
    }
}

}  // namespace
}  // namespace Korvath
