/*
 * Publishes the sign-on calls as function imports and ties each Kerberos exchange to a session. A
 * first token gets a new SsoAcceptor, step runs it and updates the session, and the acceptor is
 * kept in inProgress_ only while another client token is due. A follow-up token takes that
 * acceptor out again and goes through the same step. One mutex guards the table and is held for
 * the whole of both calls. install also adds the invoice set with its sample rows.
 */
#include "SsoLogin.h"

#include <ostream>
#include <stdexcept>
#include <utility>

#include "Store.h"
#include "WireNames.h"

namespace Sample {

namespace {

// The parameter names below serve both to register a function and to look up its argument, so the
// two uses can't drift apart.
constexpr const char* kServicePrincipalName = "ServicePrincipalName";
constexpr const char* kAcceptAuthenticateRequest = "AcceptAuthenticateRequest";
constexpr const char* kAuthenticateRequest = "AuthenticateRequest";
constexpr const char* kAcceptClientResponse = "AcceptClientResponse";
constexpr const char* kClientResponse = "ClientResponse";
constexpr const char* kProtectedSet = "Invoices";

// Kerberos finishes in one step; a client that starts exchanges and never finishes them must
// not grow the table without end.
constexpr std::size_t kMaxExchangesInProgress = 1024;

std::string sessionCookie(const Session& session) {
    return std::string(Wire::kSessionCookie) + "=" + session.id + "; Path=" + Wire::kRootPath +
           "; HttpOnly";
}

// Returns a reference, so the null case needs a static string that outlives the call. A null token
// thus reads as "", which step refuses.
const std::string& textArgument(const FunctionCall& call, const char* name) {
    static const std::string none;
    const Value& value = call.arguments.at(name);
    return value.null ? none : value.text;
}

FunctionResult textResult(std::string text) {
    FunctionResult result;
    result.values.push_back(Value::ofString(std::move(text)));
    return result;
}

void addProtectedSet(Model& model) {
    EntityType invoice{"Invoice", "InvoiceID", {}, {}, false};
    invoice.properties = {
        Property{"InvoiceID", EdmType::Int32, false, nullptr, ""},
        Property{"Customer", EdmType::String, false, nullptr, "MaxLength=\"50\""},
        Property{"Total", EdmType::Decimal, false, nullptr, "Precision=\"18\" Scale=\"2\""},
    };
    const EntityType* type = model.addEntityType(std::move(invoice));
    model.entitySets.push_back(EntitySet{kProtectedSet, type, true});
    // The lambda keeps a copy of the pointer, so the entity type must stay at the same address
    // until the seeder has run.
    model.seeders.push_back([type](const Model&, Store& store) {
        const std::pair<const char*, const char*> rows[] = {{"Alfreds Futterkiste", "814.50"},
                                                            {"Ana Trujillo", "88.80"},
                                                            {"Bólido Comidas", "1104.00"}};
        auto& set = store.sets[kProtectedSet];
        int key = 1;
        for (const auto& [customer, total] : rows) {
            Entity e = Store::defaultEntity(*type);
            e.key = key;
            // Values stand in the order of the properties declared above: InvoiceID, Customer,
            // Total.
            e.values = {Value::ofInt32(key), Value::ofString(customer), Value::ofDecimal(total)};
            set.rows[key] = e;
            ++key;
        }
        // Three rows take keys 1 to 3, so the next key is 4.
        set.nextKey = key;
    });
}

}  // namespace

// The match is exact and case-sensitive; other text gives nullopt, leaving the reaction to the
// caller.
std::optional<SsoLogin::AnswerMode> SsoLogin::parseAnswerMode(std::string_view text) {
    if (text == "standard") return AnswerMode::Standard;
    if (text == "empty") return AnswerMode::Empty;
    if (text == "error-token") return AnswerMode::ErrorToken;
    return std::nullopt;
}

SsoLogin::SsoLogin(std::string keytab, AnswerMode mode, std::ostream& log)
    : keytab_(std::move(keytab)), mode_(mode), log_(log) {
    // This acceptor only proves the keytab and reads the name, then goes away; each exchange makes
    // its own. The name is not read again later. The stream behind log_ is held by reference and
    // must outlive this object.
    servicePrincipal_ = SsoAcceptor(keytab_).servicePrincipalName();
    if (servicePrincipal_.empty())
        throw std::runtime_error("the keytab names no service principal");
}

std::string SsoLogin::acceptAuthenticateRequest(Session& session,
                                                std::vector<std::string>& setCookies,
                                                const std::string& token) {
    // Held across the GSS work too, so logins of different sessions run one after another.
    std::lock_guard lock(mutex_);
    // Without this, a later AcceptClientResponse could continue the exchange that this request
    // replaces.
    inProgress_.erase(session.id);
    // A new exchange speaks for whoever is logging in now, not for an earlier login.
    session.loggedIn = false;
    session.user.clear();
    // Tested after the session is cleared, so even in this mode the request ends an earlier login.
    // Nothing is stored, so AcceptClientResponse then finds no exchange.
    if (mode_ == AnswerMode::Empty) {
        log_ << "sso: answering an empty token (--sso-answer empty)" << std::endl;
        return {};
    }
    std::unique_ptr<SsoAcceptor> acceptor;
    try {
        acceptor = std::make_unique<SsoAcceptor>(keytab_);
    } catch (const std::runtime_error& error) {
        // The keytab was readable at start; one that went away refuses logins, nothing more.
        log_ << "sso: refused: " << error.what() << std::endl;
        return {};
    }
    bool continues = false;
    std::string answer = step(*acceptor, session, setCookies, token, continues);
    if (continues) {
        // The map is ordered by session id, so the entry dropped is the first by id, not the
        // oldest. At 1024 entries one leaves before the new one enters; its client is refused on
        // its next token.
        if (inProgress_.size() >= kMaxExchangesInProgress) inProgress_.erase(inProgress_.begin());
        inProgress_[session.id] = std::move(acceptor);
    }
    return answer;
}

std::string SsoLogin::acceptClientResponse(Session& session, std::vector<std::string>& setCookies,
                                           const std::string& token) {
    std::lock_guard lock(mutex_);
    auto it = inProgress_.find(session.id);
    if (it == inProgress_.end()) {
        log_ << "sso: refused: no exchange in progress for this session" << std::endl;
        return {};
    }
    // Taken out before the step, so a finished or failed exchange leaves no entry behind. Putting
    // it back needs no limit check, since the lock is still held and one place has just been
    // freed.
    std::unique_ptr<SsoAcceptor> acceptor = std::move(it->second);
    inProgress_.erase(it);
    bool continues = false;
    std::string answer = step(*acceptor, session, setCookies, token, continues);
    if (continues) inProgress_[session.id] = std::move(acceptor);
    return answer;
}

std::string SsoLogin::step(SsoAcceptor& acceptor, Session& session,
                           std::vector<std::string>& setCookies, const std::string& token,
                           bool& continues) {
    // Stays false on every path but Continue, which makes the callers discard the acceptor.
    continues = false;
    std::vector<unsigned char> bytes;
    // Decoded here because accept takes raw bytes; calling it directly also gives access to the
    // outcome and the error token, which the acceptor's text methods hide.
    if (!SsoAcceptor::decodeBase64(token, bytes) || bytes.empty()) {
        log_ << "sso: refused: the token is not base64" << std::endl;
        return {};
    }
    const SsoAcceptor::Step result = acceptor.accept(bytes);
    switch (result.outcome) {
        case SsoAcceptor::Outcome::Complete:
            session.loggedIn = true;
            // Copied into the session now, because the caller destroys the acceptor once the
            // exchange is complete.
            session.user = acceptor.clientPrincipal();
            // The cookie names the session that is now logged in; a client that has not kept it
            // from an earlier answer gets it here, on the outer answer of the batch.
            setCookies.push_back(sessionCookie(session));
            log_ << "sso: accepted " << session.user << std::endl;
            break;
        case SsoAcceptor::Outcome::Continue:
            continues = true;
            break;
        case SsoAcceptor::Outcome::ClockSkew:
        case SsoAcceptor::Outcome::Failed:
            log_ << "sso: refused: " << result.error << std::endl;
            // Applies to clock skew as well, so in this mode an error token replaces the
            // clock-skew text. Without a token the answer falls through to answerFor.
            if (mode_ == AnswerMode::ErrorToken && !result.token.empty())
                return SsoAcceptor::encodeBase64(result.token);
            break;
    }
    return SsoAcceptor::answerFor(result);
}

// Each handler holds its own shared_ptr copy, which keeps the login alive as long as a handler
// exists.
void SsoLogin::install(std::shared_ptr<SsoLogin> login, Model& model, FunctionTable& functions) {
    addProtectedSet(model);
    functions.registerFunction(
        {.name = kServicePrincipalName,
         .httpMethod = "GET",
         .shape = ResultShape::Primitive,
         .returnType = EdmType::String,
         .handler = [login](FunctionCall&) { return textResult(login->servicePrincipalName()); }});
    // The two steps change the session, so they are POST, as calls with side effects are.
    functions.registerFunction(
        {.name = kAcceptAuthenticateRequest,
         .httpMethod = "POST",
         .parameters = {{kAuthenticateRequest, EdmType::String}},
         .shape = ResultShape::Primitive,
         .returnType = EdmType::String,
         .handler = [login](FunctionCall& call) {
             // A refused login is still an ordinary string result; the reason goes only to the
             // log.
             return textResult(login->acceptAuthenticateRequest(
                 call.session, call.setCookies, textArgument(call, kAuthenticateRequest)));
         }});
    // Useful only after AcceptAuthenticateRequest on the same session has left an exchange open.
    functions.registerFunction(
        {.name = kAcceptClientResponse,
         .httpMethod = "POST",
         .parameters = {{kClientResponse, EdmType::String}},
         .shape = ResultShape::Primitive,
         .returnType = EdmType::String,
         .handler = [login](FunctionCall& call) {
             return textResult(login->acceptClientResponse(call.session, call.setCookies,
                                                           textArgument(call, kClientResponse)));
         }});
}

}  // namespace Sample
