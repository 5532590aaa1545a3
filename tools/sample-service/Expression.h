// Expression: the $filter and $orderby language, parsed and type-checked against an entity
// type, then evaluated per entity.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Edm.h"
#include "Model.h"
#include "Store.h"

namespace Sample {

struct MemberStep {
    enum class Kind { Property, ComplexField, Navigation } kind = Kind::Property;
    int index = -1;
    const NavigationProperty* navigation = nullptr;
};

struct ExprNode {
    enum class Kind { Literal, Member, Unary, Binary, Call } kind = Kind::Literal;
    EdmType type = EdmType::Boolean;  // static type; a null literal has isNullLiteral set
    bool isNullLiteral = false;
    Value literal;
    std::vector<MemberStep> path;
    std::string op;  // operator or function name
    std::vector<std::unique_ptr<ExprNode>> args;
    int height = 1;  // levels of the tree below and including this node
};

// ExpressionScope tells the parser and evaluator how to reach members of related entities.
struct ExpressionScope {
    const Model& model;
    const Store& store;
};

class Expression {
public:
    // parse raises ServiceError 400 with a message naming the position for any syntax or type
    // error; the depth of nesting is bounded so that hostile input cannot exhaust the stack.
    static Expression parse(std::string_view text, const EntityType& type, const Model& model);
    // parseOrderBy parses "a desc, b/c asc".
    struct OrderKey;
    static std::vector<OrderKey> parseOrderBy(std::string_view text, const EntityType& type,
                                              const Model& model);

    // literal reads one URI literal ('text', 5, 5L, datetime'...', null ...); nullopt when the
    // text is anything else.
    static std::optional<Value> literal(std::string_view text);

    Value evaluate(const Entity& entity, const ExpressionScope& scope) const;
    EdmType type() const { return root_->type; }
    bool isTrue(const Entity& entity, const ExpressionScope& scope) const;
    const std::string& text() const { return text_; }

private:
    std::shared_ptr<ExprNode> root_;
    const EntityType* type_ = nullptr;
    std::string text_;
};

struct Expression::OrderKey {
    Expression expression;
    bool descending = false;
};

}  // namespace Sample
