/*
 * Turns the text of $filter and $orderby into typed expression trees and evaluates them against
 * stored entities. The Lexer cuts the text into tokens, and the Parser, looking one token ahead,
 * builds nodes whose types are checked as they are made. The Evaluator then walks the finished
 * tree for one entity at a time, relying on those checks instead of repeating them. Bad text is
 * reported through badRequest while parsing, but overflow, division by zero and bad substring
 * positions only show up during evaluation. Skip tokens use the Lexer alone, through
 * Expression::literal.
 */
#include "Expression.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "ServiceError.h"

namespace Sample {
namespace {

// Counts grammar levels, not just parentheses: from parseOr down to parsePrimary and back is seven
// levels. Eight nested pairs of parentheses reach level 62 and pass, while a ninth pair goes past
// 64 and is refused.
constexpr int kMaxDepth = 64;
// The parser's recursion is bounded by kMaxDepth, but a chain of operators ("a or b or c ...")
// is built by a loop into a tree as tall as the chain is long, which the evaluator and the
// destructor walk recursively. Real filters (a list of keys joined by "or") stay far below this.
constexpr int kMaxHeight = 1000;

// Null is kept apart from Literal because the parser must mark a null node, which fits operands of
// other types.
enum class Tok { End, Ident, Literal, Null, OpenParen, CloseParen, Comma, Slash, Minus };

// pos is where the token starts, after any blanks, and is the position that fail reports.
struct Token {
    Tok kind = Tok::End;
    std::string text;  // identifier text
    Value value;       // literal
    std::size_t pos = 0;
};

bool identStart(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool identPart(char c) {
    return identStart(c) || (c >= '0' && c <= '9');
}
bool digit(char c) {
    return c >= '0' && c <= '9';
}

// Hands out one token per call and keeps no copy of the text, so the viewed text must outlive the
// lexer. Once the text is used up, each further call gives End again.
class Lexer {
public:
    explicit Lexer(std::string_view text) : t_(text) {}

    Token next() {
        while (pos_ < t_.size() && (t_[pos_] == ' ' || t_[pos_] == '\t')) ++pos_;
        Token tok;
        tok.pos = pos_;
        if (pos_ >= t_.size()) return tok;
        const char c = t_[pos_];
        if (c == '(') return single(tok, Tok::OpenParen);
        if (c == ')') return single(tok, Tok::CloseParen);
        if (c == ',') return single(tok, Tok::Comma);
        if (c == '/') return single(tok, Tok::Slash);
        if (c == '\'') {
            tok.kind = Tok::Literal;
            tok.value = Value::ofString(quoted());
            return tok;
        }
        // The sign is read as part of the number, so the range check sees the signed value:
        // 2147483648 is too large for Int32, but -2147483648 is not. A '-' before anything but a
        // digit becomes a Minus token, as in -Price.
        if (digit(c) || (c == '-' && pos_ + 1 < t_.size() && digit(t_[pos_ + 1]) && numberAllowed_))
            return number(tok);
        if (c == '-') return single(tok, Tok::Minus);
        if (identStart(c)) {
            std::size_t start = pos_;
            while (pos_ < t_.size() && identPart(t_[pos_])) ++pos_;
            std::string word(t_.substr(start, pos_ - start));
            // A word that touches a quote is a literal prefix, as in X'0A'. This has to be tested
            // before the word is taken for a keyword or a name.
            if (pos_ < t_.size() && t_[pos_] == '\'') return prefixed(tok, word);
            if (word == "null") {
                tok.kind = Tok::Null;
                return tok;
            }
            if (word == "true" || word == "false") {
                tok.kind = Tok::Literal;
                tok.value = Value::ofBool(word == "true");
                return tok;
            }
            if (word == "INF" || word == "NaN") {
                tok.kind = Tok::Literal;
                tok.value = Value::ofDouble(word == "INF" ? INFINITY : NAN);
                return tok;
            }
            tok.kind = Tok::Ident;
            tok.text = word;
            return tok;
        }
        throw badRequest("Syntax error: character '" + std::string(1, c) +
                         "' is not valid at position " + std::to_string(pos_) + ".");
    }

    // A leading '-' is a negative number only where an operand may start.
    void allowNumber(bool allowed) { numberAllowed_ = allowed; }

private:
    Token single(Token& tok, Tok kind) {
        tok.kind = kind;
        ++pos_;
        return tok;
    }

    // Starts on the opening quote and leaves pos_ just after the closing one. Two quotes in a row
    // stand for one, so 'O''Neil' gives O'Neil; text that ends before the closing quote is an
    // error.
    std::string quoted() {
        std::string out;
        ++pos_;
        while (true) {
            if (pos_ >= t_.size()) throw badRequest("Syntax error: unterminated string literal.");
            if (t_[pos_] == '\'') {
                if (pos_ + 1 < t_.size() && t_[pos_ + 1] == '\'') {
                    out += '\'';
                    pos_ += 2;
                    continue;
                }
                ++pos_;
                return out;
            }
            out += t_[pos_++];
        }
    }

    // Each branch leaves v empty when the body does not fit its type, and the shared check at the
    // end turns that into one error. An unknown prefix is refused at once.
    Token prefixed(Token& tok, const std::string& word) {
        const std::string body = quoted();
        std::optional<Value> v;
        if (word == "datetime") {
            v = fromPayloadText(EdmType::DateTime, body);
            // Seconds may be left out: 2013-01-01T12:13 has 16 characters and is tried again as
            // 2013-01-01T12:13:00.
            if (!v && body.size() == 16) v = fromPayloadText(EdmType::DateTime, body + ":00");
        } else if (word == "datetimeoffset") {
            v = fromPayloadText(EdmType::DateTimeOffset, body);
        } else if (word == "time") {
            v = fromPayloadText(EdmType::Time, body);
        } else if (word == "guid") {
            v = fromPayloadText(EdmType::Guid, body);
        } else if (word == "X" || word == "binary") {
            std::string bytes;
            // An even length guarantees that body[i + 1] exists in the loop. Each pair of digits
            // makes one byte: 4F gives 4 * 16 + 15 = 79. A digit that is not hex ends the loop,
            // and the bytes gathered so far are dropped.
            bool ok = body.size() % 2 == 0;
            for (std::size_t i = 0; ok && i < body.size(); i += 2) {
                auto hex = [](char c) {
                    if (c >= '0' && c <= '9') return c - '0';
                    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
                    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
                    return -1;
                };
                const int hi = hex(body[i]), lo = hex(body[i + 1]);
                ok = hi >= 0 && lo >= 0;
                bytes += static_cast<char>(hi * 16 + lo);
            }
            if (ok) v = Value::ofBinary(bytes);
        } else {
            throw badRequest("Syntax error: unknown literal prefix '" + word + "'.");
        }
        if (!v)
            throw badRequest("Syntax error: '" + body + "' is not a valid " + word + " literal.");
        tok.kind = Tok::Literal;
        tok.value = *v;
        return tok;
    }

    // The suffix decides the type; without one, the form of the number does. So 2.5 is a Decimal,
    // 1e3 a Double and 7 an Int32. A suffix that does not suit the form, as in 1.5L or 1e3M,
    // leaves v empty and ends in the error below.
    Token number(Token& tok) {
        std::size_t start = pos_;
        if (t_[pos_] == '-') ++pos_;
        bool fraction = false, exponent = false;
        while (pos_ < t_.size() && digit(t_[pos_])) ++pos_;
        if (pos_ < t_.size() && t_[pos_] == '.') {
            fraction = true;
            ++pos_;
            while (pos_ < t_.size() && digit(t_[pos_])) ++pos_;
        }
        if (pos_ < t_.size() && (t_[pos_] == 'e' || t_[pos_] == 'E')) {
            exponent = true;
            ++pos_;
            if (pos_ < t_.size() && (t_[pos_] == '+' || t_[pos_] == '-')) ++pos_;
            while (pos_ < t_.size() && digit(t_[pos_])) ++pos_;
        }
        std::string text(t_.substr(start, pos_ - start));
        char suffix = pos_ < t_.size() ? t_[pos_] : '\0';
        std::optional<Value> v;
        if (suffix == 'L' || suffix == 'l') {
            ++pos_;
            if (!fraction && !exponent) v = fromPayloadText(EdmType::Int64, text);
        } else if (suffix == 'M' || suffix == 'm') {
            ++pos_;
            if (!exponent) v = fromPayloadText(EdmType::Decimal, text);
        } else if (suffix == 'D' || suffix == 'd') {
            ++pos_;
            v = fromPayloadText(EdmType::Double, text);
        } else if (suffix == 'F' || suffix == 'f') {
            ++pos_;
            v = fromPayloadText(EdmType::Single, text);
        } else if (exponent) {
            v = fromPayloadText(EdmType::Double, text);
        } else if (fraction) {
            v = fromPayloadText(EdmType::Decimal, text);
        } else {
            v = fromPayloadText(EdmType::Int32, text);
            // A whole number too large for Int32 becomes Int64 without needing a suffix, for
            // example 3000000000.
            if (!v) v = fromPayloadText(EdmType::Int64, text);
        }
        // A number must not run into a word: in 5Lx the suffix is taken, the x is left over, and
        // the whole literal is refused.
        if (pos_ < t_.size() && identPart(t_[pos_])) v.reset();
        if (!v) throw badRequest("Syntax error: '" + text + "' is not a valid number literal.");
        tok.kind = Tok::Literal;
        tok.value = *v;
        return tok;
    }

    std::string_view t_;
    std::size_t pos_ = 0;
    bool numberAllowed_ = true;
};

using Node = std::unique_ptr<ExprNode>;

// Types that gt, ge, lt and le accept. Binary is not among them and can only be tested with eq and
// ne.
bool isOrdered(EdmType t) {
    return isNumeric(t) || t == EdmType::String || t == EdmType::DateTime ||
           t == EdmType::DateTimeOffset || t == EdmType::Time || t == EdmType::Guid ||
           t == EdmType::Boolean;
}

// Picks the operand type with the higher rank and lifts anything below Int32 to Int32. Byte with
// Int16 gives Int32, Int64 with Decimal gives Decimal, and Decimal with Single gives Single. The
// last rank also takes Double.
EdmType promote(EdmType a, EdmType b) {
    auto rank = [](EdmType t) {
        switch (t) {
            case EdmType::Byte:
                return 0;
            case EdmType::Int16:
                return 1;
            case EdmType::Int32:
                return 2;
            case EdmType::Int64:
                return 3;
            case EdmType::Decimal:
                return 4;
            case EdmType::Single:
                return 5;
            default:
                return 6;
        }
    };
    EdmType r = rank(a) >= rank(b) ? a : b;
    if (rank(r) < 2) r = EdmType::Int32;
    return r;
}

// Numeric types mix freely, but other types must match exactly, so a DateTime cannot be compared
// with a DateTimeOffset.
bool comparable(EdmType a, EdmType b) {
    if (isNumeric(a) && isNumeric(b)) return true;
    return a == b;
}

// A recursive descent parser with one method per precedence level, the loosest first. tok_ is the
// token not yet consumed; each method starts on its first token and stops on the first one it
// cannot use.
class Parser {
public:
    Parser(std::string_view text, const EntityType& type, const Model& model)
        : lexer_(text), type_(type), model_(model) {
        advance();
    }

    Node parseExpression() { return parseOr(0); }

    bool atEnd() const { return tok_.kind == Tok::End; }
    const Token& current() const { return tok_; }
    void advance() {
        tok_ = lexer_.next();
        // After an operand a '-' can only be a binary minus, which V2 spells "sub".
        lexer_.allowNumber(true);
    }
    bool keyword(const char* word) const { return tok_.kind == Tok::Ident && tok_.text == word; }

    [[noreturn]] void fail(const std::string& what) const {
        throw badRequest("Syntax error at position " + std::to_string(tok_.pos) + ": " + what);
    }

private:
    // Runs at the start of each grammar level, so hostile or careless nesting ends in an error and
    // not in an exhausted call stack.
    void enter(int depth) const {
        if (depth > kMaxDepth) throw badRequest("The expression is nested too deeply.");
    }
    // adopt gives `n` its operands and refuses a tree taller than the evaluator may walk.
    static Node adopt(Node n, std::vector<Node> args) {
        // A node is one taller than its tallest operand. Checking at each step stops a long chain
        // while it is being built, before a tree of excessive height exists.
        for (const Node& arg : args) n->height = std::max(n->height, arg->height + 1);
        if (n->height > kMaxHeight) throw badRequest("The expression is nested too deeply.");
        n->args = std::move(args);
        return n;
    }

    // The loop makes the operator left-associative: "a or b or c" becomes (a or b) or c. As the
    // operands come from parseAnd, "a or b and c" means a or (b and c).
    Node parseOr(int depth) {
        enter(depth);
        Node left = parseAnd(depth + 1);
        while (keyword("or")) {
            advance();
            left = logical("or", std::move(left), parseAnd(depth + 1));
        }
        return left;
    }

    Node parseAnd(int depth) {
        enter(depth);
        Node left = parseComparison(depth + 1);
        while (keyword("and")) {
            advance();
            left = logical("and", std::move(left), parseComparison(depth + 1));
        }
        return left;
    }

    // Both operands must be Boolean or the null literal; binaryOp later counts a null as false.
    Node logical(const std::string& op, Node a, Node b) {
        if (!isBool(*a) || !isBool(*b))
            throw badRequest("Operator '" + op + "' incompatible with operand types '" +
                             typeText(*a) + "' and '" + typeText(*b) + "'.");
        return binary(op, EdmType::Boolean, std::move(a), std::move(b));
    }

    // Takes at most one operator, so comparisons do not chain: in "a eq b eq c" the second eq is
    // left over, and the caller reports it.
    Node parseComparison(int depth) {
        enter(depth);
        Node left = parseAdditive(depth + 1);
        static const char* kOps[] = {"eq", "ne", "gt", "ge", "lt", "le"};
        for (const char* op : kOps) {
            if (!keyword(op)) continue;
            advance();
            Node right = parseAdditive(depth + 1);
            const bool equality = std::string(op) == "eq" || std::string(op) == "ne";
            // A null literal may stand beside an operand of any type, which is the one way a
            // complex property can be compared, as in "Address eq null". Otherwise the types must
            // match, and the ordering operators need an ordered type as well.
            const bool ok = left->isNullLiteral || right->isNullLiteral
                                ? equality || true
                                : comparable(left->type, right->type) &&
                                      (equality || isOrdered(left->type)) &&
                                      left->type != EdmType::Complex;
            if (!ok)
                throw badRequest(std::string("Operator '") + op +
                                 "' incompatible with operand types '" + typeText(*left) +
                                 "' and '" + typeText(*right) + "'.");
            return binary(op, EdmType::Boolean, std::move(left), std::move(right));
        }
        return left;
    }

    Node parseAdditive(int depth) {
        enter(depth);
        Node left = parseMultiplicative(depth + 1);
        while (keyword("add") || keyword("sub")) {
            // Copied because advance overwrites tok_, and the operator is needed after the right
            // operand has been parsed.
            const std::string op = tok_.text;
            advance();
            left = arithmetic(op, std::move(left), parseMultiplicative(depth + 1));
        }
        return left;
    }

    Node parseMultiplicative(int depth) {
        enter(depth);
        Node left = parseUnary(depth + 1);
        while (keyword("mul") || keyword("div") || keyword("mod")) {
            const std::string op = tok_.text;
            advance();
            left = arithmetic(op, std::move(left), parseUnary(depth + 1));
        }
        return left;
    }

    // A null literal is let through although its placeholder type is not numeric; binaryOp then
    // gives null for the whole operation.
    Node arithmetic(const std::string& op, Node a, Node b) {
        if (!(isNumeric(a->type) || a->isNullLiteral) || !(isNumeric(b->type) || b->isNullLiteral))
            throw badRequest("Operator '" + op + "' incompatible with operand types '" +
                             typeText(*a) + "' and '" + typeText(*b) + "'.");
        const EdmType t = promote(a->type, b->type);
        return binary(op, t, std::move(a), std::move(b));
    }

    // Unary operators bind tighter than comparisons, so "not a eq b" means (not a) eq b. Negating
    // a comparison takes parentheses: not (a eq b).
    Node parseUnary(int depth) {
        enter(depth);
        if (keyword("not")) {
            advance();
            Node operand = parseUnary(depth + 1);
            if (!isBool(*operand))
                throw badRequest("Operator 'not' incompatible with operand type '" +
                                 typeText(*operand) + "'.");
            return unary("not", EdmType::Boolean, std::move(operand));
        }
        if (tok_.kind == Tok::Minus) {
            advance();
            Node operand = parseUnary(depth + 1);
            // A null literal is refused here, since its placeholder type String is not numeric.
            if (!isNumeric(operand->type))
                throw badRequest("Operator '-' incompatible with operand type '" +
                                 typeText(*operand) + "'.");
            const EdmType t = operand->type;
            return unary("negate", t, std::move(operand));
        }
        return parsePrimary(depth + 1);
    }

    Node parsePrimary(int depth) {
        enter(depth);
        if (tok_.kind == Tok::OpenParen) {
            advance();
            // Parentheses leave no node behind; they only steer the shape of the tree, and the
            // inner expression is returned as it is.
            Node inner = parseOr(depth + 1);
            expect(Tok::CloseParen, "')' expected");
            return inner;
        }
        if (tok_.kind == Tok::Literal) {
            auto n = std::make_unique<ExprNode>();
            n->kind = ExprNode::Kind::Literal;
            n->literal = tok_.value;
            n->type = tok_.value.type;
            advance();
            return n;
        }
        if (tok_.kind == Tok::Null) {
            auto n = std::make_unique<ExprNode>();
            n->kind = ExprNode::Kind::Literal;
            // String is just a placeholder type. The checks look at this flag first, to tell a
            // null literal from a real string operand.
            n->isNullLiteral = true;
            n->literal = Value::nullOf(EdmType::String);
            n->type = EdmType::String;
            advance();
            return n;
        }
        if (tok_.kind != Tok::Ident) fail("an operand is expected.");
        std::string name = tok_.text;
        advance();
        // The parenthesis tells a function from a property, so a property called day can be used
        // next to the function day().
        if (tok_.kind == Tok::OpenParen) return parseCall(name, depth + 1);
        return parseMember(name);
    }

    // Resolves a path such as Category/Name or Address/City into steps that the evaluator can
    // follow without looking up property names again. entity and complex say in which type the
    // next name is looked up, and n->type ends up as the type of the last step.
    Node parseMember(std::string name) {
        auto n = std::make_unique<ExprNode>();
        n->kind = ExprNode::Kind::Member;
        const EntityType* entity = &type_;
        const ComplexType* complex = nullptr;
        while (true) {
            MemberStep step;
            if (complex) {
                step.kind = MemberStep::Kind::ComplexField;
                step.index = complex->indexOf(name);
                if (step.index < 0)
                    throw badRequest("No property '" + name + "' exists in type '" + complex->name +
                                     "'.");
                const Property& p = complex->properties[static_cast<std::size_t>(step.index)];
                n->type = p.type;
                complex = p.complex;
            } else if (const NavigationProperty* nav = entity->navigationNamed(name)) {
                // A collection has no single value to compare, so only navigations that lead to
                // one entity may be followed.
                if (nav->toMany)
                    throw badRequest("The navigation property '" + name +
                                     "' is a collection and cannot be used in an expression.");
                step.kind = MemberStep::Kind::Navigation;
                step.navigation = nav;
                // From here on names belong to the target type. The navigation alone has no value,
                // so a slash and another name must follow.
                entity = model_.entitySet(nav->targetSet)->type;
                n->path.push_back(step);
                if (tok_.kind != Tok::Slash)
                    throw badRequest("The navigation property '" + name +
                                     "' needs a property after it.");
                advance();
                if (tok_.kind != Tok::Ident) fail("a property name is expected.");
                name = tok_.text;
                advance();
                continue;
            } else {
                step.kind = MemberStep::Kind::Property;
                step.index = entity->indexOf(name);
                if (step.index < 0)
                    throw badRequest("No property '" + name + "' exists in type '" +
                                     entity->fullName() + "'.");
                const Property& p = entity->properties[static_cast<std::size_t>(step.index)];
                n->type = p.type;
                // Null for a primitive property, so a slash after one fails below. For a complex
                // property it makes the next round look among that type's fields.
                complex = p.complex;
            }
            n->path.push_back(step);
            if (tok_.kind != Tok::Slash) break;
            if (!complex) fail("'/' may only follow a complex or navigation property.");
            advance();
            if (tok_.kind != Tok::Ident) fail("a property name is expected.");
            name = tok_.text;
            advance();
        }
        return n;
    }

    Node parseCall(const std::string& name, int depth) {
        advance();  // '('
        std::vector<Node> args;
        if (tok_.kind != Tok::CloseParen) {
            while (true) {
                // Arguments start again at parseOr, so any expression may be passed, and the depth
                // goes on counting through nested calls.
                args.push_back(parseOr(depth + 1));
                if (tok_.kind == Tok::Comma) {
                    advance();
                    continue;
                }
                break;
            }
        }
        expect(Tok::CloseParen, "')' expected after the arguments of '" + name + "'");
        // Arities, and the group that decides argument checks and the result type.
        static const std::map<std::string, std::pair<std::vector<std::size_t>, int>> kFunctions = {
            {"substringof", {{2}, 0}},  {"startswith", {{2}, 0}}, {"endswith", {{2}, 0}},
            {"tolower", {{1}, 1}},      {"toupper", {{1}, 1}},    {"trim", {{1}, 1}},
            {"length", {{1}, 2}},       {"indexof", {{2}, 2}},    {"concat", {{2}, 1}},
            {"substring", {{2, 3}, 1}}, {"replace", {{3}, 1}},    {"year", {{1}, 3}},
            {"month", {{1}, 3}},        {"day", {{1}, 3}},        {"hour", {{1}, 3}},
            {"minute", {{1}, 3}},       {"second", {{1}, 3}},     {"round", {{1}, 4}},
            {"floor", {{1}, 4}},        {"ceiling", {{1}, 4}},
        };
        // The arguments have been parsed by now, so a syntax error inside them is reported before
        // an unknown function name.
        auto f = kFunctions.find(name);
        if (f == kFunctions.end()) throw badRequest("Unknown function '" + name + "'.");
        bool arityOk = false;
        for (std::size_t a : f->second.first) arityOk = arityOk || a == args.size();
        if (!arityOk)
            throw badRequest("No applicable function found for '" + name + "' with " +
                             std::to_string(args.size()) + " arguments.");
        auto n = std::make_unique<ExprNode>();
        n->kind = ExprNode::Kind::Call;
        n->op = name;
        // Group 0 takes strings and gives a Boolean, 1 gives a string and 2 an Int32; 3 holds the
        // date parts and 4 the rounding functions. A new function must join a group whose checks
        // fit it, or get checks of its own, and also needs a branch in Evaluator::call.
        const int group = f->second.second;
        auto requireString = [&](std::size_t i) {
            if (args[i]->type != EdmType::String && !args[i]->isNullLiteral)
                throw badRequest("No applicable function found for '" + name + "': argument " +
                                 std::to_string(i + 1) + " must be Edm.String.");
        };
        // Unlike requireString, this refuses a null literal, whose placeholder type is not
        // integral.
        auto requireInt = [&](std::size_t i) {
            if (!isIntegral(args[i]->type))
                throw badRequest("No applicable function found for '" + name + "': argument " +
                                 std::to_string(i + 1) + " must be an integer.");
        };
        if (group <= 2) {
            if (name == "substring") {
                requireString(0);
                for (std::size_t i = 1; i < args.size(); ++i) requireInt(i);
            } else {
                for (std::size_t i = 0; i < args.size(); ++i) requireString(i);
            }
            n->type = group == 0 ? EdmType::Boolean : group == 1 ? EdmType::String : EdmType::Int32;
        } else if (group == 3) {
            const EdmType t = args[0]->type;
            // A Time has no calendar date, so only hour, minute and second accept it; call relies
            // on this when it reads the date out of the text.
            const bool timeOfDay = name == "hour" || name == "minute" || name == "second";
            if (t != EdmType::DateTime && t != EdmType::DateTimeOffset &&
                !(timeOfDay && t == EdmType::Time))
                throw badRequest("No applicable function found for '" + name +
                                 "': a date-time is expected.");
            n->type = EdmType::Int32;
        } else {
            const EdmType t = args[0]->type;
            // The result keeps the type of the argument. Integers are refused, as there is nothing
            // to round.
            if (t != EdmType::Decimal && t != EdmType::Double && t != EdmType::Single)
                throw badRequest("No applicable function found for '" + name +
                                 "': a decimal or double is expected.");
            n->type = t;
        }
        return adopt(std::move(n), std::move(args));
    }

    void expect(Tok kind, const std::string& what) {
        if (tok_.kind != kind) fail(what + ".");
        advance();
    }

    static bool isBool(const ExprNode& n) { return n.type == EdmType::Boolean || n.isNullLiteral; }
    static std::string typeText(const ExprNode& n) {
        if (n.isNullLiteral) return "null";
        return n.type == EdmType::Complex ? "complex" : edmTypeName(n.type);
    }
    static Node binary(const std::string& op, EdmType t, Node a, Node b) {
        auto n = std::make_unique<ExprNode>();
        n->kind = ExprNode::Kind::Binary;
        n->op = op;
        n->type = t;
        std::vector<Node> args;
        args.push_back(std::move(a));
        args.push_back(std::move(b));
        return adopt(std::move(n), std::move(args));
    }
    static Node unary(const std::string& op, EdmType t, Node a) {
        auto n = std::make_unique<ExprNode>();
        n->kind = ExprNode::Kind::Unary;
        n->op = op;
        n->type = t;
        std::vector<Node> args;
        args.push_back(std::move(a));
        return adopt(std::move(n), std::move(args));
    }

    Lexer lexer_;
    Token tok_;
    const EntityType& type_;
    const Model& model_;
};

// ---- evaluation ----

Value convertNumeric(const Value& v, EdmType to) {
    if (v.null) return Value::nullOf(to);
    if (isIntegral(to)) return Value::ofInt64(v.integer, to);
    if (to == EdmType::Decimal) {
        if (v.type == EdmType::Decimal) return v;
        Value d = Value::nullOf(EdmType::Decimal);
        d.null = false;
        // The scale stays 0, so 5 becomes 5 * 10^0 and no digit is lost.
        d.decimal.mantissa = v.integer;
        return d;
    }
    double r = isIntegral(v.type)           ? static_cast<double>(v.integer)
               : v.type == EdmType::Decimal ? static_cast<double>(v.decimal.toLongDouble())
                                            : v.real;
    return Value::ofDouble(r, to);
}

// Works for one entity and holds only references, so it must not outlive the entity, the scope or
// the type. It never changes the tree, which lets one parsed expression serve every row.
class Evaluator {
public:
    Evaluator(const Entity& entity, const ExpressionScope& scope, const EntityType& root)
        : entity_(entity), scope_(scope), root_(root) {}

    Value eval(const ExprNode& n) {
        switch (n.kind) {
            case ExprNode::Kind::Literal:
                return n.literal;
            case ExprNode::Kind::Member:
                return member(n);
            case ExprNode::Kind::Unary:
                return unaryOp(n);
            case ExprNode::Kind::Binary:
                return binaryOp(n);
            case ExprNode::Kind::Call:
                return call(n);
        }
        return Value::nullOf(EdmType::String);
    }

private:
    // Follows the path with pointers and copies only the final value. An unset link, a key with no
    // entity behind it or a null complex value ends the walk with a null of the member's type, so
    // "Category/Name eq 'x'" is simply false for a row without a category.
    Value member(const ExprNode& n) {
        const Entity* e = &entity_;
        const EntityType* type = &root_;
        const Value* current = nullptr;
        for (const auto& step : n.path) {
            if (step.kind == MemberStep::Kind::Navigation) {
                auto link = e->links.find(step.navigation->name);
                if (link == e->links.end() || !link->second) return Value::nullOf(n.type);
                e = scope_.store.find(step.navigation->targetSet, *link->second);
                if (!e) return Value::nullOf(n.type);
                type = scope_.model.entitySet(step.navigation->targetSet)->type;
            } else if (step.kind == MemberStep::Kind::Property) {
                current = &e->values[static_cast<std::size_t>(step.index)];
            } else {
                if (!current || current->null) return Value::nullOf(n.type);
                // The index comes from the declared type, so a complex value that is not null must
                // hold all its fields in declaration order.
                current = &current->fields[static_cast<std::size_t>(step.index)];
            }
        }
        (void)type;
        return current ? *current : Value::nullOf(n.type);
    }

    Value unaryOp(const ExprNode& n) {
        Value v = eval(*n.args[0]);
        // The negation of null stays null, and isTrue then leaves the row out, just as it would
        // without the "not".
        if (n.op == "not")
            return v.null ? Value::nullOf(EdmType::Boolean) : Value::ofBool(!v.boolean);
        if (v.null) return v;
        if (isIntegral(v.type)) {
            // The smallest Int64 has no positive counterpart, and negating it would be undefined
            // behaviour.
            if (v.integer == INT64_MIN) throw badRequest("Arithmetic overflow in the expression.");
            v.integer = -v.integer;
        } else if (v.type == EdmType::Decimal) {
            v.decimal.mantissa = -v.decimal.mantissa;
        } else {
            v.real = -v.real;
        }
        return v;
    }

    Value binaryOp(const ExprNode& n) {
        const std::string& op = n.op;
        // The right operand is evaluated only when the left one does not settle the result. A
        // filter can therefore guard itself: "Count ne 0 and Total div Count gt 5" never divides
        // by zero.
        if (op == "and" || op == "or") {
            Value a = eval(*n.args[0]);
            const bool av = !a.null && a.boolean;
            if (op == "and" && !av) return Value::ofBool(false);
            if (op == "or" && av) return Value::ofBool(true);
            Value b = eval(*n.args[1]);
            return Value::ofBool(!b.null && b.boolean);
        }
        Value a = eval(*n.args[0]);
        Value b = eval(*n.args[1]);
        if (op == "eq" || op == "ne") {
            // Two nulls are equal and a null differs from any value, so "Size ne 5" is true for a
            // row whose Size is null.
            const bool equal = a.null || b.null ? a.null == b.null : compareValues(a, b) == 0;
            return Value::ofBool(op == "eq" ? equal : !equal);
        }
        if (op == "gt" || op == "ge" || op == "lt" || op == "le") {
            // Ordering against null is false even for ge and le, although eq calls two nulls
            // equal.
            if (a.null || b.null) return Value::ofBool(false);
            if ((a.type == EdmType::Double || a.type == EdmType::Single) && std::isnan(a.real))
                return Value::ofBool(false);
            const int c = compareValues(a, b);
            const bool r = op == "gt" ? c > 0 : op == "ge" ? c >= 0 : op == "lt" ? c < 0 : c <= 0;
            return Value::ofBool(r);
        }
        if (a.null || b.null) return Value::nullOf(n.type);
        // After this both operands have type n.type, so the code below may read the same member of
        // each.
        a = convertNumeric(a, n.type);
        b = convertNumeric(b, n.type);
        if (isIntegral(n.type)) {
            std::int64_t r = 0;
            bool overflow = false;
            if (op == "add")
                overflow = __builtin_add_overflow(a.integer, b.integer, &r);
            else if (op == "sub")
                overflow = __builtin_sub_overflow(a.integer, b.integer, &r);
            else if (op == "mul")
                overflow = __builtin_mul_overflow(a.integer, b.integer, &r);
            else {
                if (b.integer == 0) throw badRequest("Division by zero in the expression.");
                // The true quotient, 2^63, does not fit, and the processor may trap on this
                // division. The remainder is refused along with it.
                if (a.integer == INT64_MIN && b.integer == -1)
                    overflow = true;
                else
                    r = op == "div" ? a.integer / b.integer : a.integer % b.integer;
            }
            // Int32 results are computed in 64 bits and tested afterwards: 2000000000 add
            // 2000000000 gives 4000000000, which is above 2147483647 and is refused.
            if (n.type == EdmType::Int32 && (r > INT32_MAX || r < INT32_MIN)) overflow = true;
            if (overflow) throw badRequest("Arithmetic overflow in the expression.");
            return Value::ofInt64(r, n.type);
        }
        if (n.type == EdmType::Decimal) {
            const long double x = a.decimal.toLongDouble(), y = b.decimal.toLongDouble();
            if ((op == "div" || op == "mod") && y == 0)
                throw badRequest("Division by zero in the expression.");
            // Sums stay exact because both mantissas are first brought to the larger scale: 1.5
            // add 0.25 becomes 150 + 25 at scale 2, which is 1.75.
            if (op == "add" || op == "sub") {
                Decimal da = a.decimal, db = b.decimal;
                while (da.scale < db.scale) {
                    da.mantissa *= 10;
                    ++da.scale;
                }
                while (db.scale < da.scale) {
                    db.mantissa *= 10;
                    ++db.scale;
                }
                Value r = a;
                r.decimal.scale = da.scale;
                r.decimal.mantissa =
                    op == "add" ? da.mantissa + db.mantissa : da.mantissa - db.mantissa;
                return r;
            }
            const long double r = op == "mul" ? x * y : op == "div" ? x / y : std::fmod(x, y);
            // The bound keeps the mantissa within 128 bits: at scale 10, a value of 1e28 needs a
            // mantissa of 1e38, and the largest possible is about 1.7e38.
            if (!std::isfinite(r) || std::fabs(r) > 1e28L)
                throw badRequest("Arithmetic overflow in the expression.");
            Value v = a;
            v.decimal = Decimal::fromLongDouble(r, 10);
            return v;
        }
        const double x = a.real, y = b.real;
        // Division by zero is no error for floating-point types; it gives an infinity or NaN,
        // unlike the integral and Decimal cases above.
        const double r = op == "add"   ? x + y
                         : op == "sub" ? x - y
                         : op == "mul" ? x * y
                         : op == "div" ? x / y
                                       : std::fmod(x, y);
        return Value::ofDouble(r, n.type);
    }

    Value call(const ExprNode& n) {
        std::vector<Value> a;
        for (const auto& arg : n.args) a.push_back(eval(*arg));
        const std::string& f = n.op;
        // One null argument settles the result: false for the three text tests, null for every
        // other function. The code below can then read its arguments without null checks.
        for (const auto& v : a)
            if (v.null)
                return f == "substringof" || f == "startswith" || f == "endswith"
                           ? Value::ofBool(false)
                           : Value::nullOf(n.type);
        // The text searched for comes first here, as in substringof('ab', Name), while startswith
        // and endswith take it second.
        if (f == "substringof")
            return Value::ofBool(a[1].text.find(a[0].text) != std::string::npos);
        if (f == "startswith") return Value::ofBool(a[0].text.starts_with(a[1].text));
        if (f == "endswith") return Value::ofBool(a[0].text.ends_with(a[1].text));
        if (f == "tolower" || f == "toupper") {
            std::string s = a[0].text;
            // ASCII folding only, as SQL Server's default collation does for the sample data.
            for (char& c : s) {
                if (f == "tolower" && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
                if (f == "toupper" && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            }
            return Value::ofString(s);
        }
        if (f == "trim") {
            std::string s = a[0].text;
            const auto b = s.find_first_not_of(' ');
            // An empty or all-blank text has no first character to start from, and substr would
            // throw on npos. Only spaces are trimmed, not tabs.
            if (b == std::string::npos) return Value::ofString("");
            return Value::ofString(s.substr(b, s.find_last_not_of(' ') - b + 1));
        }
        if (f == "length") return Value::ofInt32(static_cast<std::int32_t>(utf8Length(a[0].text)));
        if (f == "indexof") {
            // find gives a byte offset, which is turned into a count of code points by measuring
            // the text before the hit. With one two-byte letter among five characters before it,
            // the offset 6 becomes 5.
            const auto p = a[0].text.find(a[1].text);
            return Value::ofInt32(p == std::string::npos ? -1
                                                         : static_cast<std::int32_t>(
                                                               utf8Length(a[0].text.substr(0, p))));
        }
        if (f == "concat") return Value::ofString(a[0].text + a[1].text);
        if (f == "replace") {
            std::string s = a[0].text, out;
            const std::string& from = a[1].text;
            // An empty search text would match at the same position again and again, and the loop
            // would never end.
            if (from.empty()) return Value::ofString(s);
            std::size_t pos = 0;
            // The search runs over the source and never over the text already written, so
            // replacements are not replaced again: replace('aaa', 'aa', 'b') gives 'ba'.
            for (std::size_t hit; (hit = s.find(from, pos)) != std::string::npos;
                 pos = hit + from.size())
                out += s.substr(pos, hit - pos) + a[2].text;
            return Value::ofString(out + s.substr(pos));
        }
        if (f == "substring") return substring(a);
        if (f == "round" || f == "floor" || f == "ceiling") {
            Value v = a[0];
            auto apply = [&](long double x) {
                // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
                return f == "round" ? std::round(x) : f == "floor" ? std::floor(x) : std::ceil(x);
            };
            if (v.type == EdmType::Decimal)
                v.decimal = Decimal::fromLongDouble(apply(v.decimal.toLongDouble()), 0);
            else
                v.real = static_cast<double>(apply(v.real));
            return v;
        }
        // Date parts: ticks are local to the value's own offset.
        const Value& d = a[0];
        const std::int64_t perSecond = 10'000'000, perDay = 86'400 * perSecond;
        // The time of day in ticks. 12:13:14 is 43994 seconds: divided by 3600 that is hour 12,
        // divided by 60 it is 733, which modulo 60 is minute 13, and 43994 modulo 60 is second 14.
        const std::int64_t inDay = d.integer % perDay;
        if (f == "hour")
            return Value::ofInt32(static_cast<std::int32_t>(inDay / (3600 * perSecond)));
        if (f == "minute")
            return Value::ofInt32(static_cast<std::int32_t>(inDay / (60 * perSecond) % 60));
        if (f == "second") return Value::ofInt32(static_cast<std::int32_t>(inDay / perSecond % 60));
        const std::string text = toPayloadText(d);
        // Takes the date from fixed places in the payload form: in 2013-01-01T12:13:14 the year
        // starts at 0, the month at 5 and the day at 8.
        const int y = std::stoi(text.substr(0, 4)), m = std::stoi(text.substr(5, 2)),
                  day = std::stoi(text.substr(8, 2));
        return Value::ofInt32(f == "year" ? y : f == "month" ? m : day);
    }

    static Value substring(const std::vector<Value>& a) {
        // Positions count code points, not bytes.
        const std::string& s = a[0].text;
        // Holds the byte offset at which each code point starts; bytes of the form 10xxxxxx
        // continue the one before and are skipped. The text size is added at the end, so that a
        // cut at the very end also finds an offset.
        std::vector<std::size_t> starts;
        for (std::size_t i = 0; i < s.size(); ++i)
            if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) starts.push_back(i);
        starts.push_back(s.size());
        const std::int64_t count = static_cast<std::int64_t>(starts.size()) - 1;
        const std::int64_t from = a[1].integer;
        // A start equal to the length is allowed and gives an empty text; only positions beyond it
        // are errors.
        if (from < 0 || from > count)
            throw badRequest("substring: the start position is out of range.");
        std::int64_t length = count - from;
        if (a.size() == 3) {
            if (a[2].integer < 0) throw badRequest("substring: the length must not be negative.");
            // A length that reaches past the end is cut: substring('abc', 1, 5) has 2 characters
            // left and gives 'bc'.
            length = std::min(length, a[2].integer);
        }
        const std::size_t b = starts[static_cast<std::size_t>(from)];
        const std::size_t e = starts[static_cast<std::size_t>(from + length)];
        return Value::ofString(s.substr(b, e - b));
    }

    const Entity& entity_;
    const ExpressionScope& scope_;
    const EntityType& root_;
};

}  // namespace

// The result keeps a pointer to type, which must therefore outlive it, while the text is copied.
// Copies of an Expression share one tree through the shared pointer.
Expression Expression::parse(std::string_view text, const EntityType& type, const Model& model) {
    Parser parser(text, type, model);
    if (parser.atEnd()) throw badRequest("The expression is empty.");
    Node root = parser.parseExpression();
    // The parser stops at the first token it cannot use, so "Price gt 5 6" would pass as "Price gt
    // 5" without this check.
    if (!parser.atEnd()) parser.fail("unexpected text after the expression.");
    Expression e;
    e.root_ = std::shared_ptr<ExprNode>(root.release());
    e.text_ = std::string(text);
    e.type_ = &type;
    return e;
}

std::vector<Expression::OrderKey> Expression::parseOrderBy(std::string_view text,
                                                           const EntityType& type,
                                                           const Model& model) {
    std::vector<OrderKey> keys;
    // Split at commas outside quotes and parentheses.
    int depth = 0;
    bool quoted = false;
    std::size_t start = 0;
    std::vector<std::string_view> parts;
    // Runs one step past the end so that the last part is closed by the same code as the others.
    // In "concat(A,B) desc,Name" only the second comma splits, as the first lies at depth 1.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size()) {
            const char c = text[i];
            if (c == '\'') quoted = !quoted;
            if (quoted) continue;
            if (c == '(') ++depth;
            if (c == ')') --depth;
            if (c != ',' || depth != 0) continue;
        }
        parts.push_back(text.substr(start, i - start));
        start = i + 1;
    }
    for (std::string_view part : parts) {
        while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
        bool descending = false;
        // The blank belongs to the suffix, so a property that is itself called desc can still be
        // sorted by. An empty part, as in "A,,B", reaches parse and is refused there.
        if (part.ends_with(" desc")) {
            descending = true;
            part.remove_suffix(5);
        } else if (part.ends_with(" asc")) {
            part.remove_suffix(4);
        }
        OrderKey key{parse(part, type, model), descending};
        if (key.expression.type() == EdmType::Complex)
            throw badRequest("A complex property cannot be used in $orderby.");
        keys.push_back(std::move(key));
    }
    return keys;
}

// Accepts exactly one literal and nothing after it. Lexer errors become nullopt, so the caller,
// such as the skip token reader, can word its own message. A null comes back typed as String.
std::optional<Value> Expression::literal(std::string_view text) {
    try {
        Lexer lexer(text);
        Token first = lexer.next();
        if (lexer.next().kind != Tok::End) return std::nullopt;
        if (first.kind == Tok::Null) return Value::nullOf(EdmType::String);
        if (first.kind != Tok::Literal) return std::nullopt;
        return first.value;
    } catch (const ServiceError&) {
        return std::nullopt;
    }
}

Value Expression::evaluate(const Entity& entity, const ExpressionScope& scope) const {
    Evaluator ev(entity, scope, *type_);
    return ev.eval(*root_);
}

bool Expression::isTrue(const Entity& entity, const ExpressionScope& scope) const {
    Value v = evaluate(entity, scope);
    // Null counts as not true, so a row whose condition cannot be decided is left out.
    return !v.null && v.type == EdmType::Boolean && v.boolean;
}

}  // namespace Sample
