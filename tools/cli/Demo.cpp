/*
 * Plays a fixed session of seven steps against a sample service that it starts itself. For each
 * step the Narrator prints a title and, mostly, an equivalent command, while the work is done by
 * library calls in this process. One session serves the metadata, the query and the function call;
 * the steps that change data open a writer and then a separate reader to show what was stored. A
 * missing set, function or sample row raises CliError and ends the run.
 */
#include "Demo.h"

#include <algorithm>
#include <memory>
#include <ostream>

#include "CliError.h"
#include "MetadataPrinter.h"
#include "ServiceProcess.h"
#include "ServiceSession.h"
#include "ValueFormatter.h"
#include "korvath/ODataMethod.h"
#include "korvath/ODataQueryService.h"

namespace KorvathCli {

using Korvath::ODataObject;

namespace {

// What the session works on: names and seed data of the sample service's model.
constexpr const char* ProductSet = "Products";
constexpr const char* CategorySet = "Categories";
constexpr const char* CategoryNav = "Category";
// These values feed both the printed command and the library call, so the two stay in step when
// one is changed.
constexpr const char* QueryFilter = "Price gt 20";
constexpr const char* QueryOrder = "Price desc";
constexpr const char* QuerySelect = "ProductID,Name,Price";
constexpr int32_t QueryTop = 3;
constexpr const char* ProductKey = "ProductID";
constexpr const char* UpdateFilter = "ProductID eq 1 or ProductID eq 2";
constexpr const char* UpdateProperty = "Price";
// Kept as text and passed to SetProperty as a string, so the command and the change carry the same
// digits.
constexpr const char* UpdateValue = "19.99";
constexpr const char* LinkFilter = "ProductID eq 3";
constexpr const char* LinkTargetFilter = "CategoryID eq 3";
constexpr const char* FunctionName = "SupplierAddress";
constexpr const char* FunctionParameter = "supplierID";
constexpr int32_t FunctionArgument = 2;

// Numbers the steps and writes the narration to the stream it was given, which must outlive it
// because only a reference is kept.
class Narrator {
public:
    explicit Narrator(std::ostream& out) : m_out(out) {}

    void Step(const std::string& title, const std::string& command) {
        m_out << "\n== " << ++m_step << ". " << title << "\n";
        // An empty command prints the title alone, as the last step does.
        if (!command.empty()) m_out << "   $ " << command << "\n";
    }
    void Say(const std::string& text) {
        // Tables already end in a newline and plain sentences do not; one is added only where it
        // is missing, and an empty text becomes a blank line.
        m_out << text << (text.empty() || text.back() != '\n' ? "\n" : "");
    }

private:
    std::ostream& m_out;
    int m_step = 0;
};

std::string Quoted(const std::string& text) {
    return "'" + text + "'";
}

// Reads the products that match the filter, ordered by key, so that the tables printed before and
// after a change list their rows in the same order.
std::vector<ODataObject> ReadProducts(ServiceSession& session, const std::string& filter) {
    Korvath::ODataQueryService query = session.Context().QueryService(ProductSet);
    if (query.IsNull()) throw CliError("the sample service has no set " + std::string(ProductSet));
    query.Filter(filter);
    query.OrderBy(ProductKey);
    return ValueFormatter::Items(query.Execute());
}

}  // namespace

int Demo::Run(const Arguments& args, Io& io) {
    Narrator narrator(io.out);
    // Every session gets these empty arguments, so options given to the demo do not reach them.
    const Arguments none;
    narrator.Say("Korvath demo: a short session against the bundled sample service.");

    narrator.Step("Start the sample service on a free loopback port",
                  "korvath-sample-service --port 0");
    // Declared before the session so that, if a step throws, the session is destroyed first and
    // the service after it. Port 0 leaves the choice of port to the service, which is why the
    // address used from here on comes from Url().
    ServiceProcess service(ServiceProcess::FindBinary(), {"--port", "0"});
    const std::string& url = service.Url();
    narrator.Say("listening on " + url + " (process " + std::to_string(service.Pid()) + ")");

    narrator.Step("Read the service's metadata", "korvath metadata " + url);
    // The sessions end before the service stops, so it has no open connection to wait for.
    auto session = std::make_unique<ServiceSession>(url, none);
    narrator.Say(MetadataPrinter::Summary(session->Schema()));

    narrator.Step("Query with options", "korvath query " + url + " " + ProductSet + " --filter " +
                                            Quoted(QueryFilter) + " --orderby " +
                                            Quoted(QueryOrder) + " --select " + QuerySelect +
                                            " --top " + std::to_string(QueryTop));
    {
        Korvath::ODataQueryService query = session->Context().QueryService(ProductSet);
        if (query.IsNull()) throw CliError("the sample service has no set Products");
        query.Filter(QueryFilter).OrderBy(QueryOrder).Top(QueryTop);
        // The same list supplies the selected properties and, below, the table's columns, so no
        // column asks for a property that was left out.
        for (const std::string& select : CommandLine::SplitList(QuerySelect)) query.Select(select);
        const auto entities = ValueFormatter::Items(query.Execute());
        narrator.Say(ValueFormatter::EntityTable(CommandLine::SplitList(QuerySelect), entities));
    }

    narrator.Step("Change two products and save both in one batch",
                  "korvath update " + url + " " + ProductSet + " --filter " + Quoted(UpdateFilter) +
                      " --set " + UpdateProperty + "=" + UpdateValue);
    {
        ServiceSession writer(url, none);
        auto entities = ReadProducts(writer, UpdateFilter);
        // This table has to be built before the loop below, which changes the same entities.
        narrator.Say("before:\n" +
                     ValueFormatter::EntityTable({ProductKey, "Name", UpdateProperty}, entities));
        for (ODataObject& entity : entities)
            entity.SetProperty(UpdateProperty, std::string(UpdateValue));
        // One call after the loop covers both products; saving inside the loop would split the
        // change into separate saves.
        writer.Context().SaveChanges();
        narrator.Say("saved " + std::to_string(entities.size()) + " changes in one $batch request");
        // A fresh context reads from the service, not from the entities changed above.
        ServiceSession reader(url, none);
        narrator.Say("read again:\n" +
                     ValueFormatter::EntityTable({ProductKey, "Name", UpdateProperty},
                                                 ReadProducts(reader, UpdateFilter)));
    }

    narrator.Step("Call a function import", "korvath call " + url + " " + FunctionName +
                                                " --param " + FunctionParameter + "=" +
                                                std::to_string(FunctionArgument));
    {
        Korvath::ODataMethod method = session->Context().Call(FunctionName);
        // Checked before the parameter is set, so that a service without this function gives a
        // clear error.
        if (method.IsNull())
            throw CliError(std::string("the sample service has no function ") + FunctionName);
        method.WithParameter(FunctionParameter, FunctionArgument);
        const ODataObject result = method.Execute();
        narrator.Say(std::string(FunctionName) + "(" + FunctionParameter + "=" +
                     std::to_string(FunctionArgument) + ") = " + ValueFormatter::CellText(result));
    }

    narrator.Step("Link a product to another category",
                  "korvath link " + url + " " + ProductSet + " --filter " + Quoted(LinkFilter) +
                      " " + CategoryNav + " " + CategorySet + " --target-filter " +
                      Quoted(LinkTargetFilter));
    {
        ServiceSession writer(url, none);
        const auto products = writer.Select(ProductSet, LinkFilter);
        const auto categories = writer.Select(CategorySet, LinkTargetFilter);
        // Exactly one of each is required: front() on an empty list is undefined, and with several
        // matches the link would depend on their order.
        if (products.size() != 1 || categories.size() != 1) {
            throw CliError("the sample data lacks the product or category the demo links");
        }
        ODataObject product = products.front();
        product.Link(CategoryNav, categories.front());
        writer.Context().SaveChanges();
        ServiceSession reader(url, none);
        const auto reread = ReadProducts(reader, LinkFilter);
        if (reread.empty()) throw CliError("the linked product is gone");
        // The category is reached through the product that was read again, so the name printed
        // reflects the stored link and not the object used to set it.
        const ODataObject category = reread.front().GetProperty(CategoryNav);
        narrator.Say(ValueFormatter::CellText(reread.front().GetProperty("Name")) + " is now in " +
                     "category " + ValueFormatter::CellText(category.GetProperty("Name")) + " (" +
                     category.Identity() + ")");
    }

    // Releases the session explicitly, since it would otherwise last until the function returns,
    // after Stop().
    session.reset();
    narrator.Step("Stop the sample service", "");
    service.Stop();
    narrator.Say("stopped; the demo finished");
    (void)args;
    return 0;
}

}  // namespace KorvathCli
