/*
 * Checks how a public method handle behaves towards the operation it stands for. Call on a tracked
 * entity adds an operation to the context's pending list, and WithParameter fills in that
 * operation's arguments. The tests compare what the handle reports with what the list holds. A
 * handle can be null, disposed or left behind by a cleared list, and each of these cases has its
 * own outcome.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "ODataObjectTestSchema.h"
#include "core/ComponentFactory.h"
#include "core/OObject.h"
#include "core/ObjectContext.h"
#include "core/Operation.h"
#include "korvath/ODataMethod.h"
#include "korvath/ODataObject.h"
#include "model/ODataObject.h"

namespace Korvath {
namespace {

using OData::testing::TestSchema;

// Bound calls on a tracked entity of a context without components: the call joins the pending
// list, which is all these tests need.
class PublicMethodTest : public ::testing::Test {
protected:
    PublicMethodTest() {
        auto method = std::make_unique<OData::ObjectMethod>(u"Rate", u"POST", false, true,
                                                            OData::primitiveClass(u"Edm.Int32"));
        // Each parameter is entered twice under the same name, once as a type name and once as the
        // class, so the two maps have to stay in step.
        for (auto [name, type] : {std::pair{u"stars", u"Edm.Int32"}, {u"note", u"Edm.String"}}) {
            method->parameterTypeNames[name] = type;
            method->parameters[name] = OData::primitiveClass(type);
        }
        // The method must be on the class before a test calls Rate by name. An unknown name gives
        // a null handle.
        schema.product->setMethod(std::move(method));
        OData::ODataObject* value = context.findOrCreateObject(schema.product, u"P1");
        // The edit link is the start of the call's request line, Products(1)/Rate.
        value->setEditLink(u"Products(1)");
        entity = ODataObject(OData::OObject(value));
    }

    // Takes the last entry, so the list must not be empty when this is called.
    const OData::Operation& pendingCall() const { return *context.pendingOperations().back(); }

    // The order matters: entity refers to an object of context, whose class belongs to schema.
    // Members are destroyed in reverse, so each goes before what it depends on.
    TestSchema schema;
    OData::ObjectContext context{std::unique_ptr<OData::ComponentFactory>()};
    ODataObject entity;
};

TEST_F(PublicMethodTest, WithParameterReturnsTheVeryObjectSoCallsChain) {
    ODataMethod call = entity.Call("Rate");
    ASSERT_FALSE(call.IsNull());
    // Comparing addresses shows that the handle itself is returned and not a copy. Setting a name
    // again replaces its value: stars goes from 4 to 5 and note ends as "fine".
    EXPECT_EQ(&call.WithParameter("stars", 4), &call);
    EXPECT_EQ(&call.WithParameter("stars", 5).WithParameter("note", "it's good"), &call);
    EXPECT_EQ(&call.WithParameter("note", std::string("fine")), &call);
    EXPECT_EQ(&call.WithParameter("undeclared", true), &call);

    ASSERT_EQ(context.pendingOperations().size(), 1u);
    const auto& arguments = pendingCall().arguments;
    ASSERT_EQ(arguments.size(), 2u);  // the undeclared name was ignored
    EXPECT_EQ(arguments.at(u"stars")->literal(), u"5");
    EXPECT_EQ(arguments.at(u"note")->literal(), u"fine");
    // The arguments appear in name order, note before stars, not in the order they were set. The
    // string gets its quotes in the request line; the integer stays bare.
    EXPECT_EQ(pendingCall().requestLine(), u"POST Products(1)/Rate?note='fine'&stars=5");
}

TEST_F(PublicMethodTest, ANullParameterValueIsAnArgumentError) {
    ODataMethod call = entity.Call("Rate");
    try {
        // A default ODataObject is null. The error must name both the method parameter and the
        // argument that was wrong.
        call.WithParameter("stars", ODataObject());
        FAIL() << "a null value was accepted";
    } catch (const std::invalid_argument& error) {
        EXPECT_NE(std::string(error.what()).find("stars"), std::string::npos) << error.what();
        EXPECT_NE(std::string(error.what()).find("value"), std::string::npos) << error.what();
    }
    // The cast makes this a null C string, which has to be refused before any text is read from
    // it.
    EXPECT_THROW(call.WithParameter("note", static_cast<const char*>(nullptr)),
                 std::invalid_argument);
    EXPECT_TRUE(pendingCall().arguments.empty());
}

TEST_F(PublicMethodTest, ACallThatLeftThePendingListIsALogicError) {
    ODataMethod call = entity.Call("Rate");
    // A copy refers to the same operation, so clearing the list must invalidate both handles.
    ODataMethod copy = call;
    context.clearOperations();
    for (ODataMethod* method : {&call, &copy}) {
        try {
            method->Execute();
            FAIL() << "a cleared call was executed";
        } catch (const std::logic_error& error) {
            EXPECT_NE(std::string(error.what()).find("Execute"), std::string::npos);
            EXPECT_NE(std::string(error.what()).find("Rate"), std::string::npos);
        }
        EXPECT_THROW(method->WithParameter("stars", 1), std::logic_error);
    }
    // A new operation may reuse the address of the cleared one; the handle still sees it gone.
    ODataMethod next = entity.Call("Rate");
    EXPECT_THROW(call.Execute(), std::logic_error);
    // The refused Execute on the old handle must not have sent or removed the new call.
    EXPECT_EQ(context.pendingOperations().size(), 1u);
}

TEST_F(PublicMethodTest, NullCallsDoNothing) {
    ODataMethod none;
    EXPECT_TRUE(none.IsNull());
    // On a null handle even a null value is accepted, although a live call would throw for it.
    EXPECT_EQ(&none.WithParameter("x", ODataObject()), &none);
    EXPECT_TRUE(none.Execute().IsNull());
    ODataMethod unknown = entity.Call("NoSuchFunction");
    EXPECT_TRUE(unknown.IsNull());
    EXPECT_TRUE(unknown.Execute().IsNull());
    EXPECT_TRUE(context.pendingOperations().empty());
}

TEST_F(PublicMethodTest, DisposeReleasesTheHandleButNotTheCall) {
    ODataMethod call = entity.Call("Rate");
    call.WithParameter("stars", 3);
    // Disposing twice is allowed. The call stays in the list with its argument and would still go
    // out with the next save.
    call.Dispose();
    call.Dispose();
    EXPECT_TRUE(call.IsNull());
    ASSERT_EQ(context.pendingOperations().size(), 1u);
    EXPECT_EQ(pendingCall().arguments.size(), 1u);
}

TEST_F(PublicMethodTest, ACallOnAFreeValueSendsNothing) {
    ODataObject free = entity.GetProperty("Address");  // a complex value binds no functions
    EXPECT_TRUE(free.Call("Rate").IsNull());
    // Created without a context, so there is no pending list for its calls to join.
    OData::OObject copy(OData::ODataObject::create(schema.product));
    ODataObject detached(copy);
    ODataMethod call = detached.Call("Rate");
    ASSERT_FALSE(call.IsNull());
    call.WithParameter("stars", 2);
    EXPECT_TRUE(call.Execute().IsNull());
    // The first Execute used the call up although nothing was sent, so a second one is refused
    // like a cleared call.
    EXPECT_THROW(call.Execute(), std::logic_error);
    EXPECT_TRUE(context.pendingOperations().empty());
}

}  // namespace
}  // namespace Korvath
