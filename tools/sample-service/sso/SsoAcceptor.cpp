/*
 * Runs the acceptor side of a GSS security context over credentials from one keytab, turning
 * base64 tokens from a client into base64 answers. The text entry points go through answer, which
 * decodes the token, passes the bytes to accept and lets answerFor turn the outcome into text.
 * State carries the context from one step to the next, so acceptClientResponse works only while
 * the last accept left inProgress set. Small owning wrappers release the GSS objects on every path
 * out.
 */
#include "SsoAcceptor.h"

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_ext.h>
#include <gssapi/gssapi_krb5.h>

#include <stdexcept>
#include <utility>

namespace Sample {

const std::string SsoAcceptor::ClockSkewAnswer =
    "QueryContextAttributes failed. Error Code = '80090324'.";

namespace {

// Owner of one GSS object; the empty value is the value-initialised T.
template <typename T, void (*Free)(T&)>
class Holder {
public:
    Holder() = default;
    ~Holder() { reset(); }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    T get() const { return value_; }
    // GSS writes a handle through this pointer without freeing what was there, so the slot must be
    // empty first, except where the call takes the old handle as input, as the context does.
    T* slot() { return &value_; }
    explicit operator bool() const { return value_ != T{}; }
    void reset() {
        if (value_ != T{}) Free(value_);
        value_ = T{};
    }

private:
    T value_{};
};

void freeName(gss_name_t& name) {
    OM_uint32 minor = 0;
    gss_release_name(&minor, &name);
}
void freeCredential(gss_cred_id_t& credential) {
    OM_uint32 minor = 0;
    gss_release_cred(&minor, &credential);
}
void freeContext(gss_ctx_id_t& context) {
    OM_uint32 minor = 0;
    gss_delete_sec_context(&minor, &context, nullptr);
}

// Owns one buffer allocated by GSS, which must go back through gss_release_buffer. It has no
// reset, so use a new Buffer for each call that fills one.
class Buffer {
public:
    Buffer() = default;
    ~Buffer() {
        if (value_.value != nullptr) {
            OM_uint32 minor = 0;
            gss_release_buffer(&minor, &value_);
        }
    }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    gss_buffer_t slot() { return &value_; }
    std::string text() const { return {static_cast<const char*>(value_.value), value_.length}; }
    std::vector<unsigned char> bytes() const {
        const auto* data = static_cast<const unsigned char*>(value_.value);
        return {data, data + value_.length};
    }

private:
    gss_buffer_desc value_{0, nullptr};
};

// Gives "" when GSS can't render the name; callers treat that as no name.
std::string displayName(gss_name_t name) {
    Buffer text;
    OM_uint32 minor = 0;
    if (GSS_ERROR(gss_display_name(&minor, name, text.slot(), nullptr))) {
        return {};
    }
    return text.text();
}

// GSS returns one message per call and leaves context non-zero while more remain. The Buffer sits
// inside the loop so that each message is released before the next is fetched. If a call fails,
// the text gathered so far is kept.
void appendStatus(std::string& out, OM_uint32 status, int type, gss_OID mechanism) {
    OM_uint32 context = 0;
    do {
        Buffer text;
        OM_uint32 minor = 0;
        if (GSS_ERROR(gss_display_status(&minor, status, type, mechanism, &context, text.slot()))) {
            return;
        }
        if (!out.empty()) out += "; ";
        out += text.text();
    } while (context != 0);
}

std::string statusText(OM_uint32 major, OM_uint32 minor) {
    std::string text;
    appendStatus(text, major, GSS_C_GSS_CODE, nullptr);
    // Minor codes belong to a mechanism, so the krb5 OID is needed to look this one up; zero
    // carries no detail.
    if (minor != 0) appendStatus(text, minor, GSS_C_MECH_CODE, gss_mech_krb5);
    return text;
}

// A clock difference shows as a skewed authenticator or, when the acceptor's clock is behind,
// as a ticket that is not valid yet.
bool isClockSkew(OM_uint32 minor) {
    // The krb5 constants are negative and minor is unsigned 32-bit, so without the casts the
    // comparison would fail where long has 64 bits.
    return minor == static_cast<OM_uint32>(KRB5KRB_AP_ERR_SKEW) ||
           minor == static_cast<OM_uint32>(KRB5KRB_AP_ERR_TKT_NYV);
}

constexpr std::string_view alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// sextet: the value of one base64 character, with the client's substitutions; -1 for others.
int sextet(char c) {
    switch (c) {
        case '-':
            return 63;  // the client writes "/" as "-"
        case '_':
            return 62;  // and "+" as "_"
        default:
            break;
    }
    // The standard signs are still found here, so "+" and "_" both give 62. Padding characters
    // give -1, so decodeBase64 has to strip them beforehand.
    const size_t at = alphabet.find(c);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

}  // namespace

// The credential and lastError outlive a reset; the other members belong to a single exchange.
// inProgress and established are never both true, and both are false before the first step and
// after a failure.
struct SsoAcceptor::State {
    Holder<gss_cred_id_t, freeCredential> credential;
    Holder<gss_ctx_id_t, freeContext> context;
    Holder<gss_name_t, freeName> client;
    bool inProgress = false;
    bool established = false;
    std::string lastError;
};

SsoAcceptor::SsoAcceptor(const std::string& keytabPath) : state_(std::make_unique<State>()) {
    // The keytab goes with these credentials only, not through the process-wide KRB5_KTNAME.
    gss_key_value_element_desc element{"keytab", keytabPath.c_str()};
    gss_key_value_set_desc store{1, &element};
    OM_uint32 minor = 0;
    // No name is requested, so the acceptor isn't tied to one principal of the keytab.
    const OM_uint32 major =
        gss_acquire_cred_from(&minor, gss_name_t{}, GSS_C_INDEFINITE, nullptr, GSS_C_ACCEPT, &store,
                              state_->credential.slot(), nullptr, nullptr);
    if (GSS_ERROR(major)) {
        throw std::runtime_error("no acceptor credentials in the keytab: " +
                                 statusText(major, minor));
    }
}

// Defined here because unique_ptr needs the complete State to destroy it.
SsoAcceptor::~SsoAcceptor() = default;

std::string SsoAcceptor::servicePrincipalName() const {
    Holder<gss_name_t, freeName> name;
    OM_uint32 minor = 0;
    if (GSS_ERROR(gss_inquire_cred(&minor, state_->credential.get(), name.slot(), nullptr, nullptr,
                                   nullptr)) ||
        !name) {
        return {};
    }
    return displayName(name.get());
}

void SsoAcceptor::reset() {
    state_->context.reset();
    state_->client.reset();
    state_->inProgress = false;
    state_->established = false;
}

SsoAcceptor::Step SsoAcceptor::accept(const std::vector<unsigned char>& token) {
    Step step;
    gss_buffer_desc input{token.size(), const_cast<unsigned char*>(token.data())};
    Buffer output;
    OM_uint32 minor = 0;
    // A step may deliver the client name again, and GSS would overwrite the old handle and leak
    // it.
    state_->client.reset();
    // The context slot is both input and output: empty starts a new context, filled continues the
    // one from the previous step.
    const OM_uint32 major = gss_accept_sec_context(
        &minor, state_->context.slot(), state_->credential.get(), &input, nullptr,
        state_->client.slot(), nullptr, output.slot(), nullptr, nullptr, nullptr);
    // Taken before the error check because GSS can produce a token for the peer on failure too.
    step.token = output.bytes();
    if (GSS_ERROR(major)) {
        step.outcome = isClockSkew(minor) ? Outcome::ClockSkew : Outcome::Failed;
        step.error = statusText(major, minor);
        reset();
        return step;
    }
    // CONTINUE_NEEDED is a supplementary bit that GSS_ERROR ignores, so it has to be tested
    // separately.
    state_->inProgress = (major & GSS_S_CONTINUE_NEEDED) != 0;
    state_->established = !state_->inProgress;
    step.outcome = state_->inProgress ? Outcome::Continue : Outcome::Complete;
    return step;
}

std::string SsoAcceptor::acceptAuthenticateRequest(std::string_view base64Token) {
    // Drops the earlier exchange and its client even if the new token turns out to be unreadable.
    reset();
    return answer(base64Token);
}

std::string SsoAcceptor::acceptClientResponse(std::string_view base64Token) {
    if (!state_->inProgress) {
        state_->lastError = "no exchange in progress";
        return {};
    }
    return answer(base64Token);
}

std::string SsoAcceptor::answer(std::string_view base64Token) {
    std::vector<unsigned char> token;
    // Empty text decodes successfully to no bytes, hence the second test. Either case ends the
    // exchange.
    if (!decodeBase64(base64Token, token) || token.empty()) {
        reset();
        state_->lastError = "the token is not base64";
        return {};
    }
    Step step = accept(token);
    state_->lastError = step.error;
    return answerFor(step);
}

// "" is ambiguous: a failure gives it, but so does a completed step without an answer token. Use
// isEstablished or lastError to tell them apart.
std::string SsoAcceptor::answerFor(const Step& step) {
    switch (step.outcome) {
        case Outcome::Complete:
        case Outcome::Continue:
            return encodeBase64(step.token);
        case Outcome::ClockSkew:
            return ClockSkewAnswer;
        case Outcome::Failed:
            break;
    }
    return {};
}

bool SsoAcceptor::isEstablished() const {
    return state_->established;
}

std::string SsoAcceptor::clientPrincipal() const {
    return state_->established && state_->client ? displayName(state_->client.get()) : "";
}

const std::string& SsoAcceptor::lastError() const {
    return state_->lastError;
}

std::string SsoAcceptor::encodeBase64(const std::vector<unsigned char>& bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t left = bytes.size() - i;
        // Missing bytes count as zero bits. A lone 0x4D gives group 0x4D0000, sextets 19 and 16,
        // and so "TQ==".
        unsigned group = static_cast<unsigned>(bytes[i]) << 16;
        if (left > 1) group |= static_cast<unsigned>(bytes[i + 1]) << 8;
        if (left > 2) group |= bytes[i + 2];
        out += alphabet[(group >> 18) & 0x3F];
        out += alphabet[(group >> 12) & 0x3F];
        out += left > 1 ? alphabet[(group >> 6) & 0x3F] : '=';
        out += left > 2 ? alphabet[group & 0x3F] : '=';
    }
    return out;
}

bool SsoAcceptor::decodeBase64(std::string_view text, std::vector<unsigned char>& bytes) {
    // Padding, "=" or the client's "*", may only end the text.
    size_t end = text.size();
    // Strips at most two characters; a third stays in the body, where sextet rejects it.
    while (end > 0 && text.size() - end < 2 && (text[end - 1] == '=' || text[end - 1] == '*')) {
        --end;
    }
    const std::string_view body = text.substr(0, end);
    // One leftover character holds only 6 bits, too few for a byte. Padding, if present, must fill
    // the last group: "TQ" and "TQ==" pass, "TQ=" doesn't.
    if (body.size() % 4 == 1 || (end != text.size() && text.size() % 4 != 0)) {
        return false;
    }
    // A bad character further on leaves a partial result here, so callers must ignore bytes when
    // the answer is false.
    bytes.clear();
    bytes.reserve(body.size() / 4 * 3 + 2);
    unsigned group = 0;
    int filled = 0;
    for (char c : body) {
        const int value = sextet(c);
        if (value < 0) {
            return false;
        }
        group = (group << 6) | static_cast<unsigned>(value);
        if (++filled == 4) {
            bytes.push_back(static_cast<unsigned char>(group >> 16));
            bytes.push_back(static_cast<unsigned char>(group >> 8));
            bytes.push_back(static_cast<unsigned char>(group));
            group = 0;
            filled = 0;
        }
    }
    // Two leftover characters give one byte, three give two. "TQ" leaves 0x4D0, shifted by 12 to
    // 0x4D0000, giving 0x4D. Surplus low bits are dropped unchecked.
    if (filled > 0) {
        group <<= 6 * (4 - filled);
        bytes.push_back(static_cast<unsigned char>(group >> 16));
        if (filled == 3) bytes.push_back(static_cast<unsigned char>(group >> 8));
    }
    return true;
}

}  // namespace Sample
