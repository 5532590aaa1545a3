#include "Commands.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <istream>
#include <memory>
#include <ostream>
#include <set>

#include "CliError.h"
#include "CsvWriter.h"
#include "EntityOutput.h"
#include "JsonWriter.h"
#include "MetadataPrinter.h"
#include "ServiceSession.h"
#include "TextTable.h"
#include "ValueFormatter.h"
#include "korvath/ODataMethod.h"
#include "korvath/ODataPages.h"
#include "korvath/ODataQueryService.h"
#include "korvath/SingleSignOn.h"

namespace KorvathCli {

using Korvath::ODataKind;
using Korvath::ODataObject;

namespace {

// Parameters of these types are passed as numbers or booleans; every other parameter goes as
// text, and the library writes it in the literal form of its declared type.
constexpr const char* EdmInt32 = "Edm.Int32";
constexpr const char* EdmBoolean = "Edm.Boolean";

// PrintChanged reports a count: {"changed": N} in JSON, "N entities deleted" in a table.
void PrintChanged(const Arguments& args, Io& io, std::size_t changed, const char* what,
                  const char* done) {
    if (Commands::WantsJson(args, io)) {
        JsonWriter json;
        json.BeginObject();
        json.Key("changed");
        json.Number(static_cast<int64_t>(changed));
        json.EndObject();
        io.out << json.Text() << "\n";
    } else {
        io.out << changed << " " << what << " " << done << "\n";
    }
}

// NameValueTable prints the structural properties of one entity or complex value, and the
// navigation properties read with it.
std::string NameValueTable(const ODataObject& value, std::size_t lineWidth) {
    TextTable table({"PROPERTY", "VALUE"});
    // A complex value has no identity of its own, so the @id row is added for entities only.
    if (value.Kind() == ODataKind::Entity) table.AddRow({"@id", value.Identity()});
    std::vector<std::string> names = ValueFormatter::StructuralNames(value);
    for (std::string& name : ValueFormatter::ExpandedNames(value)) names.push_back(name);
    for (const std::string& name : names) {
        table.AddRow({name, ValueFormatter::CellText(value.GetProperty(name))});
    }
    return table.Render(lineWidth);
}

// SelectedNames: the top-level properties a $select names, in the order given; none when it
// selects everything.
std::vector<std::string> SelectedNames(const std::vector<std::string>& expressions) {
    std::vector<std::string> names;
    for (const std::string& expression : expressions) {
        // Only the first step of a path counts, so "Address/City" and "Address/Street" together
        // give the single name "Address". Without a slash, find returns npos and substr keeps the
        // whole expression.
        const std::string name = expression.substr(0, expression.find('/'));
        // A star wins over names already collected: "ID,*" gives an empty list, which
        // OutputColumns reads as "show the declared properties".
        if (name == "*") return {};
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    return names;
}

// The match is exact, including case. The pointer leads into type.properties, so it is good only
// as long as the type information it came from; nullptr means the name is not declared.
const Korvath::ODataPropertyInfo* FindProperty(const Korvath::ODataTypeInfo& type,
                                               const std::string& name) {
    for (const auto& property : type.properties) {
        if (property.name == name) return &property;
    }
    return nullptr;
}

// Works like FindProperty, but over the navigation properties, which are declared in a list of
// their own: a navigation name is not found by FindProperty, nor a structural name here.
const Korvath::ODataNavigationInfo* FindNavigation(const Korvath::ODataTypeInfo& type,
                                                   const std::string& name) {
    for (const auto& navigation : type.navigation) {
        if (navigation.name == name) return &navigation;
    }
    return nullptr;
}

// Builds the "ID, Name, Price" part of an error message; a type without properties gives an empty
// string.
std::string PropertyNamesOf(const Korvath::ODataTypeInfo& type) {
    std::string names;
    for (const auto& property : type.properties) {
        // The parentheses matter: without them the property name would belong to the ", " branch
        // alone, the first pass would add nothing, and the list would stay empty.
        names += (names.empty() ? "" : ", ") + property.name;
    }
    return names;
}

// Update runs this on every --set and --null name before it selects entities, so one bad name
// stops the command while nothing has been changed yet.
void CheckChangeable(const Korvath::ODataTypeInfo& type, const std::string& set,
                     const std::string& name) {
    if (FindProperty(type, name) == nullptr) {
        throw UsageError("entity set '" + set + "' has no property '" + name +
                         "' (it has: " + PropertyNamesOf(type) + ")");
    }
    // Key properties exist on the type but make up the entity's identity, so they get a message of
    // their own. Create does not use this check, because a new entity may need its key set.
    if (std::find(type.keys.begin(), type.keys.end(), name) != type.keys.end()) {
        throw UsageError("'" + name + "' is a key of " + type.name + " and cannot be changed");
    }
}

// Picks the WithParameter overload from the declared type: int32_t, bool or text. The parameter
// must come from the function's own declaration, since its type decides how the value is read.
void SetParameter(Korvath::ODataMethod& method, const Korvath::ODataParameterInfo& parameter,
                  const std::string& value) {
    if (parameter.type == EdmInt32) {
        int32_t number = 0;
        const char* end = value.data() + value.size();
        const auto [ptr, ec] = std::from_chars(value.data(), end, number);
        // from_chars stops at the first character it cannot use, so "12abc" yields 12 without an
        // error and only ptr != end reveals the rest. "2147483648" does not fit in 32 bits and
        // sets ec. A leading blank or plus sign is refused as well.
        if (value.empty() || ec != std::errc() || ptr != end) {
            throw UsageError("parameter '" + parameter.name + "' is an Edm.Int32, not '" + value +
                             "'");
        }
        method.WithParameter(parameter.name, number);
    } else if (parameter.type == EdmBoolean) {
        // Only the two lower-case words pass; "True" or "1" is refused instead of silently
        // becoming false in the comparison below.
        if (value != "true" && value != "false") {
            throw UsageError("parameter '" + parameter.name +
                             "' is an Edm.Boolean: true or "
                             "false, not '" +
                             value + "'");
        }
        method.WithParameter(parameter.name, value == "true");
    } else {
        method.WithParameter(parameter.name, value);
    }
}

}  // namespace

// An explicit --format decides alone, and any value other than "json" answers false. Without the
// option, a terminal gets the readable form and a pipe or file gets JSON.
bool Commands::WantsJson(const Arguments& args, const Io& io) {
    if (args.Has("--format")) return args.Value("--format") == "json";
    return !io.outIsTerminal;
}

// CSV has to be asked for: when --format is absent, Value returns its empty fallback and the
// comparison fails.
bool Commands::WantsCsv(const Arguments& args) {
    return args.Value("--format") == "csv";
}

int Commands::Metadata(const Arguments& args, Io& io) {
    ServiceSession session(args);
    io.out << (WantsJson(args, io) ? MetadataPrinter::Json(session.Schema())
                                   : MetadataPrinter::Table(session.Schema(), io.lineWidth));
    return 0;
}

namespace {

// WantsJson answers false for "csv", so its false can be read as Table only once CSV has been
// ruled out.
OutputFormat FormatOf(const Arguments& args, const Io& io) {
    if (Commands::WantsCsv(args)) return OutputFormat::Csv;
    return Commands::WantsJson(args, io) ? OutputFormat::Json : OutputFormat::Table;
}

// Joins repeated options and comma lists into one list in the order typed: "--select ID,Name
// --select Price" gives ID, Name, Price. Duplicates are kept here; SelectedNames and OutputColumns
// drop them for the display.
std::vector<std::string> ListOption(const Arguments& args, const std::string& option) {
    std::vector<std::string> items;
    for (const std::string& item : args.Values(option)) {
        for (std::string& part : CommandLine::SplitList(item)) items.push_back(std::move(part));
    }
    return items;
}

// OutputColumns: the selected properties in the order given, or else the declared structural
// properties; then the navigation properties the first step of each expand path names.
std::vector<std::string> OutputColumns(const Korvath::ODataTypeInfo& type,
                                       const std::vector<std::string>& selected,
                                       const std::vector<std::string>& expand) {
    std::vector<std::string> columns;
    // The first mention fixes a column's place, and a later one adds nothing, so a property that
    // is both selected and expanded shows once.
    const auto add = [&](const std::string& name) {
        if (std::find(columns.begin(), columns.end(), name) == columns.end()) {
            columns.push_back(name);
        }
    };
    for (const std::string& name : selected) add(name);
    // An empty list means either no --select or one with a star; both show the declared
    // properties.
    if (selected.empty()) {
        for (const auto& property : type.properties) add(property.name);
    }
    for (const std::string& path : expand) add(path.substr(0, path.find('/')));
    return columns;
}

// Progress writes one line on standard error, rewritten after every page.
class Progress {
public:
    // The clock starts at construction, so the object has to be made before the first page is read
    // for the time to cover it. It keeps a reference to io, which must outlive it.
    explicit Progress(Io& io) : m_io(io), m_start(std::chrono::steady_clock::now()) {}
    // Both numbers are running totals rather than the size of the latest page, because each call
    // replaces the line before it.
    void Page(int64_t entities, int32_t pages) {
        // Rewriting a line with a carriage return works only on a terminal; in a log file the
        // lines would run together.
        if (!m_io.errIsTerminal) return;
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - m_start;
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f", elapsed.count());
        // The carriage return goes back to the start of the line and no newline follows, so the
        // flush is what makes the text appear now.
        m_io.err << "\rread " << entities << (entities == 1 ? " entity" : " entities") << " in "
                 << pages << (pages == 1 ? " page" : " pages") << ", " << seconds << " s"
                 << std::flush;
        m_shown = true;
    }
    // Ends the rewritten line also when reading a page throws, so that an error message starts on
    // a line of its own. If no progress was shown, nothing is written.
    ~Progress() {
        if (m_shown) m_io.err << "\n";
    }

private:
    Io& m_io;
    std::chrono::steady_clock::time_point m_start;
    bool m_shown = false;
};

// Takes a count already fetched and only formats it; the return value is the exit status, which
// lets Query return the call directly.
int PrintCount(const Arguments& args, Io& io, int64_t count) {
    switch (FormatOf(args, io)) {
        case OutputFormat::Json: {
            JsonWriter json;
            json.BeginObject();
            json.Key("count");
            json.Number(count);
            json.EndObject();
            io.out << json.Text() << "\n";
            break;
        }
        case OutputFormat::Csv:
            io.out << CsvWriter::Record({"count"}) << CsvWriter::Record({std::to_string(count)});
            break;
        case OutputFormat::Table:
            io.out << EntityOutput::CountLine(static_cast<std::size_t>(count), "entity",
                                              "entities");
            break;
    }
    return 0;
}

// KeyAddress is "SET(KEY)" taken apart: the set and the key as written inside the parentheses.
struct KeyAddress {
    std::string address;
    std::string set;
    std::string key;
};

// For "Products(1)" the parenthesis is at 8 and the size is 11, so the set is the first 8
// characters and the key is the 11 - 8 - 2 = 1 character after it. Only the form is checked here;
// ReadAt checks the key names.
KeyAddress SplitKeyAddress(const std::string& address) {
    const std::size_t open = address.find('(');
    // The npos test comes first, which also keeps back() from running on an empty string. The last
    // test refuses an empty key: "Products()" has size 10, and 8 + 2 is greater than 9.
    if (open == std::string::npos || open == 0 || address.back() != ')' ||
        open + 2 > address.size() - 1) {
        throw UsageError("'" + address +
                         "' names no entity; write SET(KEY), such as Products(1) or "
                         "Orders(OrderID=1,ProductID=2)");
    }
    // The set ends at the first parenthesis and the key at the last character, so parentheses
    // inside a quoted key value stay part of the key.
    return {address, address.substr(0, open), address.substr(open + 1, address.size() - open - 2)};
}

// ReadAt reads the one entity that "SET(KEY)" names by its key; KEY is one key value or
// NAME=VALUE pairs separated by commas, each written as in a URL. The names are checked
// against the type before anything is sent.
ODataObject ReadAt(ServiceSession& session, const KeyAddress& at,
                   const std::vector<std::string>& select = {},
                   const std::vector<std::string>& expand = {}) {
    const Korvath::ODataTypeInfo& type = session.EntityType(at.set);
    for (const std::string& part : CommandLine::SplitList(at.key)) {
        std::string name;
        // A part that starts with a quote is a bare value even if it contains an equals sign:
        // 'a=b' is one text key, not a pair with a name.
        if (const std::size_t eq = part.find('='); eq != std::string::npos && part[0] != '\'') {
            name = part.substr(0, eq);
        } else if (type.keys.size() == 1) {
            name = type.keys.front();
        }
        // A bare value takes the name of the key only when the type has exactly one. For a
        // composite key the name stays empty, matches no key property and ends in this error.
        if (std::find(type.keys.begin(), type.keys.end(), name) == type.keys.end()) {
            throw UsageError("'" + at.address + "' does not name the key of " + type.name);
        }
    }
    Korvath::ODataQueryService query = session.Context().QueryService(at.set);
    if (query.IsNull()) throw CliError("the service has no entity set '" + at.set + "'");
    for (const std::string& expression : select) query.Select(expression);
    for (const std::string& path : expand) query.Expand(path);
    ODataObject entity;
    // A std::invalid_argument from the lookup is turned into a UsageError that quotes the whole
    // address, so the user sees which argument was wrong; Create may be given several addresses.
    try {
        entity = query.ByKeyLiteral(at.key);
    } catch (const std::invalid_argument& error) {
        throw UsageError(std::string(error.what()) + " (in '" + at.address + "')");
    }
    // A missing entity is an error here, so callers can use the result without a null test of
    // their own.
    if (entity.IsNull()) throw CliError("the service has no entity " + at.address);
    return entity;
}

}  // namespace

int Commands::Query(const Arguments& args, Io& io) {
    // Numbers are checked before the service is contacted.
    const bool hasTop = args.Has("--top");
    const bool hasSkip = args.Has("--skip");
    const int32_t top = hasTop ? CommandLine::ParseCount(args.Value("--top"), "--top") : 0;
    const int32_t skip = hasSkip ? CommandLine::ParseCount(args.Value("--skip"), "--skip") : 0;
    const std::vector<std::string> orderBy = ListOption(args, "--orderby");
    const std::vector<std::string> select = ListOption(args, "--select");
    const std::vector<std::string> expand = ListOption(args, "--expand");
    const bool count = args.Flag("--count");
    if (count) {
        for (const char* option : {"--orderby", "--select", "--expand", "--top", "--skip"}) {
            if (args.Has(option)) throw UsageError(std::string("--count takes no ") + option);
        }
        if (args.Flag("--all")) throw UsageError("--count and --all do not go together");
    }

    auto owned = std::make_unique<ServiceSession>(args);
    ServiceSession& session = *owned;
    const std::string& set = args.positional[1];
    const Korvath::ODataTypeInfo& type = session.EntityType(set);
    Korvath::ODataQueryService query = session.Context().QueryService(set);
    if (query.IsNull()) throw CliError("the service has no entity set '" + set + "'");
    if (args.Has("--filter")) query.Filter(args.Value("--filter"));
    if (count) return PrintCount(args, io, query.Count());
    for (const std::string& expression : orderBy) query.OrderBy(expression);
    for (const std::string& expression : select) query.Select(expression);
    for (const std::string& path : expand) query.Expand(path);
    if (hasTop) query.Top(top);
    if (hasSkip) query.Skip(skip);

    const std::vector<std::string> selected = SelectedNames(select);
    std::vector<std::string> jsonNames = selected;
    for (const std::string& path : expand) {
        const std::string name = path.substr(0, path.find('/'));
        if (!selected.empty() &&
            std::find(jsonNames.begin(), jsonNames.end(), name) == jsonNames.end()) {
            jsonNames.push_back(name);
        }
    }
    EntityOutput output(io.out, FormatOf(args, io), OutputColumns(type, selected, expand),
                        jsonNames, io.lineWidth);
    if (args.Flag("--all")) {
        // Every page, each let go before the next is read.
        Progress progress(io);
        Korvath::ODataPages pages = query.NoTracking().Pages();
        while (pages.Next()) {
            for (const ODataObject& entity : pages.Page()) output.Add(entity);
            progress.Page(pages.EntitiesRead(), pages.PagesRead());
        }
        output.Finish();
        return 0;
    }
    // Tracked on purpose: the items of an untracked result are deep copies each time they are
    // taken, which costs more than registering them.
    const ODataObject result = query.Execute();
    for (const ODataObject& entity : result) output.Add(entity);
    output.Finish();
    if (const std::string next = result.NextLink(); !next.empty()) {
        io.err << "korvath: the service returned one page of " << output.Count()
               << " entities; more follow at " << next << " (--all reads every page)\n";
    }
    if (io.exitFollows) ServiceSession::KeepUntilExit(std::move(owned));
    return 0;
}

int Commands::Get(const Arguments& args, Io& io) {
    // The address is taken apart before a session is opened, so a malformed one fails at once.
    const KeyAddress at = SplitKeyAddress(args.positional[1]);
    const std::vector<std::string> select = ListOption(args, "--select");
    const std::vector<std::string> expand = ListOption(args, "--expand");

    ServiceSession session(args);
    const Korvath::ODataTypeInfo& type = session.EntityType(at.set);
    const ODataObject entity = ReadAt(session, at, select, expand);

    const std::vector<std::string> selected = SelectedNames(select);
    const OutputFormat format = FormatOf(args, io);
    // A single entity is shown upright, one property per row, instead of as a table with one wide
    // row.
    if (format == OutputFormat::Table) {
        io.out << NameValueTable(entity, io.lineWidth)
               << EntityOutput::CountLine(1, "entity", "entities");
        return 0;
    }
    EntityOutput output(io.out, format, OutputColumns(type, selected, expand), selected,
                        io.lineWidth);
    // JSON is written straight from the entity as one object; of the formats, only CSV feeds the
    // EntityOutput above.
    if (format == OutputFormat::Json) {
        JsonWriter json;
        ValueFormatter::WriteEntityJson(json, entity, selected);
        io.out << json.Text() << "\n";
        return 0;
    }
    output.Add(entity);
    output.Finish();
    return 0;
}

int Commands::Call(const Arguments& args, Io& io) {
    std::vector<std::pair<std::string, std::string>> params;
    for (const std::string& item : args.Values("--param")) {
        // The split is at the first equals sign, so the value may contain more of them: "text=a=b"
        // gives the name "text" and the value "a=b".
        params.push_back(CommandLine::SplitPair(item, '=', "--param"));
    }
    ServiceSession session(args);
    const std::string& name = args.positional[1];
    const Korvath::ODataFunctionInfo* function = session.FindFunction(name);
    if (function == nullptr) throw CliError("the service has no function import '" + name + "'");
    // A bound function is called on an entity or collection, and this command has no argument to
    // name one, so it is refused before the call is built.
    if (function->boundTo) {
        throw CliError("function '" + name + "' is bound to " + *function->boundTo +
                       "; only unbound functions can be called from the command line");
    }
    Korvath::ODataMethod method = session.Context().Call(name);
    if (method.IsNull()) throw CliError("the service has no function import '" + name + "'");
    for (const auto& [param, value] : params) {
        // The declaration is looked up for its type as well as its name: SetParameter needs it to
        // choose between number, boolean and text.
        const auto declared = std::find_if(function->parameters.begin(), function->parameters.end(),
                                           [&](const auto& p) { return p.name == param; });
        if (declared == function->parameters.end()) {
            std::string names;
            for (const auto& p : function->parameters)
                names += (names.empty() ? "" : ", ") + p.name;
            throw UsageError("function '" + name + "' has no parameter '" + param + "'" +
                             (names.empty() ? " (it takes none)" : " (it takes: " + names + ")"));
        }
        SetParameter(method, *declared, value);
    }
    const ODataObject result = method.Execute();

    // WriteJson takes a result of whatever kind, so the switch on the kind below serves only the
    // readable output.
    if (WantsJson(args, io)) {
        JsonWriter json;
        ValueFormatter::WriteJson(json, result);
        io.out << json.Text() << "\n";
        return 0;
    }
    switch (result.Kind()) {
        case ODataKind::Null:
            io.out << "(no result)\n";
            break;
        case ODataKind::Primitive:
            io.out << result.ToString() << "\n";
            break;
        case ODataKind::Entity:
            io.out << NameValueTable(result, io.lineWidth)
                   << EntityOutput::CountLine(1, "entity", "entities");
            break;
        case ODataKind::Complex:
            io.out << NameValueTable(result, io.lineWidth)
                   << EntityOutput::CountLine(1, "item", "items");
            break;
        case ODataKind::Collection: {
            const std::vector<ODataObject> items = ValueFormatter::Items(result);
            // The first item decides for the whole collection. An empty one counts as neither
            // entities nor complex values, so it prints the VALUE heading without rows and a count
            // of items.
            const bool entities = !items.empty() && items.front().Kind() == ODataKind::Entity;
            const bool complex = !items.empty() && items.front().Kind() == ODataKind::Complex;
            if (entities || complex) {
                std::vector<std::string> columns;
                // Items may differ in their properties, so the columns are the union in order of
                // first appearance: ID, Name from one item and ID, Price from the next give ID,
                // Name, Price.
                for (const ODataObject& item : items) {
                    for (const std::string& column : ValueFormatter::StructuralNames(item)) {
                        if (std::find(columns.begin(), columns.end(), column) == columns.end()) {
                            columns.push_back(column);
                        }
                    }
                }
                io.out << ValueFormatter::EntityTable(columns, items, io.lineWidth);
            } else {
                TextTable table({"VALUE"});
                for (const ODataObject& item : items) {
                    table.AddRow({ValueFormatter::CellText(item)});
                }
                io.out << table.Render(io.lineWidth);
            }
            io.out << (entities ? EntityOutput::CountLine(items.size(), "entity", "entities")
                                : EntityOutput::CountLine(items.size(), "item", "items"));
            break;
        }
    }
    return 0;
}

int Commands::Update(const Arguments& args, Io& io) {
    std::vector<std::pair<std::string, std::string>> changes;
    for (const std::string& item : args.Values("--set")) {
        changes.push_back(CommandLine::SplitPair(item, '=', "--set"));
    }
    const std::vector<std::string> cleared = args.Values("--null");
    // An update that changes nothing is refused before a session is opened.
    if (changes.empty() && cleared.empty()) {
        throw UsageError("'korvath update' needs at least one --set PROP=VALUE or --null PROP");
    }
    ServiceSession session(args);
    const std::string& set = args.positional[1];
    const Korvath::ODataTypeInfo& type = session.EntityType(set);
    for (const auto& change : changes) CheckChangeable(type, set, change.first);
    for (const std::string& name : cleared) CheckChangeable(type, set, name);

    std::vector<ODataObject> entities = session.Select(set, args.Value("--filter"));
    for (ODataObject& entity : entities) {
        // Values are set before properties are cleared, so a name given to both --set and --null
        // ends up null.
        for (const auto& [name, value] : changes) entity.SetProperty(name, value);
        for (const std::string& name : cleared) entity.SetProperty(name, ODataObject());
    }
    // One save covers all the selected entities and is skipped when the filter matched none. The
    // count is printed after it, so an exception from the save leaves no report of success.
    if (!entities.empty()) session.Context().SaveChanges();
    PrintChanged(args, io, entities.size(), entities.size() == 1 ? "entity" : "entities",
                 "changed");
    return 0;
}

namespace {

void PrintEntity(const Arguments& args, Io& io, const ODataObject& entity) {
    if (Commands::WantsJson(args, io)) {
        JsonWriter json;
        ValueFormatter::WriteEntityJson(json, entity);
        io.out << json.Text() << "\n";
    } else {
        io.out << NameValueTable(entity, io.lineWidth);
    }
}

// `where` ends the readable sentence, as in "1024 bytes of image/png written to photo.png", and is
// left out of the JSON. An empty type reads "unnamed type" in text but stays an empty string in
// JSON.
void PrintStream(const Arguments& args, Io& io, std::size_t size, const std::string& type,
                 const std::string& where) {
    if (Commands::WantsJson(args, io)) {
        JsonWriter json;
        json.BeginObject();
        json.Key("bytes");
        json.Number(static_cast<int64_t>(size));
        json.Key("contentType");
        json.String(type);
        json.EndObject();
        io.out << json.Text() << "\n";
    } else {
        io.out << size << " bytes of " << (type.empty() ? "unnamed type" : type) << " " << where
               << "\n";
    }
}

}  // namespace

int Commands::Create(const Arguments& args, Io& io) {
    std::vector<std::pair<std::string, std::string>> values;
    for (const std::string& item : args.Values("--set")) {
        values.push_back(CommandLine::SplitPair(item, '=', "--set"));
    }
    std::vector<std::pair<std::string, std::string>> links;
    for (const std::string& item : args.Values("--link")) {
        links.push_back(CommandLine::SplitPair(item, '=', "--link"));
    }
    const std::vector<std::string> cleared = args.Values("--null");
    ServiceSession session(args);
    const std::string& set = args.positional[1];
    const Korvath::ODataTypeInfo& type = session.EntityType(set);
    for (const auto& [name, value] : values) {
        // Only the existence of the property is checked; unlike in Update, key properties may be
        // set.
        if (FindProperty(type, name) == nullptr) {
            throw UsageError("entity set '" + set + "' has no property '" + name +
                             "' (it has: " + PropertyNamesOf(type) + ")");
        }
    }
    // All link targets are read before the new object is created, so a wrong navigation name or a
    // missing target ends the command before there is anything to save.
    std::vector<std::pair<std::string, ODataObject>> targets;
    for (const auto& [nav, address] : links) {
        if (FindNavigation(type, nav) == nullptr) {
            throw UsageError(type.name + " has no navigation property '" + nav + "'");
        }
        targets.emplace_back(nav, ReadAt(session, SplitKeyAddress(address)));
    }
    ODataObject entity = session.Context().CreateObject(set);
    if (entity.IsNull()) throw CliError("the service has no entity set '" + set + "'");
    for (const auto& [name, value] : values) entity.SetProperty(name, value);
    for (const std::string& name : cleared) entity.SetProperty(name, ODataObject());
    for (const auto& [nav, target] : targets) entity.Link(nav, target);
    // The new entity, its values and its links go out in this one save, and the entity is printed
    // only once it has succeeded.
    session.Context().SaveChanges();
    PrintEntity(args, io, entity);
    return 0;
}

// The positional arguments are the action, the service, SET(KEY) and, for put alone, FILE. The
// checks that depend on the action come first, before a file is read or a session opened.
int Commands::Media(const Arguments& args, Io& io) {
    const std::string& action = args.positional[0];
    const bool put = action == "put";
    if (!put && action != "get") {
        throw UsageError("'korvath media' does get or put, not '" + action + "'");
    }
    // Whether FILE is needed depends on the action, so the number of words is checked here. It
    // also makes the access to positional[3] below valid.
    if (put && args.positional.size() < 4) throw UsageError("missing FILE (the bytes to send)");
    if (!put && args.positional.size() > 3) {
        throw UsageError("unexpected argument '" + args.positional[3] + "' (write -o FILE)");
    }
    if (put && !args.Has("--content-type")) {
        throw UsageError("'korvath media put' needs --content-type");
    }
    if (put && args.Has("--output")) throw UsageError("--output belongs to 'korvath media get'");
    const std::string file = put ? args.positional[3] : args.Value("--output");
    // Raw bytes could garble a terminal. With output sent to a pipe or file, get works without -o.
    if (!put && file.empty() && io.outIsTerminal) {
        throw UsageError("refusing to write a media stream to a terminal; pass -o FILE");
    }
    std::string bytes;
    if (put) {
        // Opening at the end lets tellg give the size. The file is read in full before the session
        // is opened, so an unreadable file never leads to a request.
        std::ifstream in(file, std::ios::binary | std::ios::ate);
        const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
        if (size < 0) throw CliError("cannot read " + file);
        bytes.resize(static_cast<std::size_t>(size));
        // The stream still stands at the end from measuring the size; without this seek the read
        // would find no bytes.
        in.seekg(0);
        if (!in.read(bytes.data(), size)) throw CliError("cannot read " + file);
    }

    // The action takes the first place, so the service is passed explicitly from the second; in
    // the other commands that index holds the set, address or function name.
    ServiceSession session(args.positional[1], args);
    ODataObject entity = ReadAt(session, SplitKeyAddress(args.positional[2]));
    if (put) {
        // The size is taken now because the bytes are moved away in the call below, after which
        // the string no longer tells it.
        const std::size_t size = bytes.size();
        const std::string type = args.Value("--content-type");
        entity.SetMediaStream({type, std::move(bytes)});
        PrintStream(args, io, size, type, "written to " + args.positional[2]);
        return 0;
    }
    Korvath::ODataStream stream = entity.GetMediaStream();
    // The bytes go out alone, with no summary line, because extra text would become part of the
    // content the next program reads.
    if (file.empty()) {
        io.out.write(stream.bytes.data(), static_cast<std::streamsize>(stream.bytes.size()));
        return 0;
    }
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(stream.bytes.data(), static_cast<std::streamsize>(stream.bytes.size()));
    // Closing flushes what is still buffered, so a full disk may show only now. The stream's
    // failure state persists, so the one test below also catches a failed open or write.
    out.close();
    if (!out) throw CliError("cannot write " + file);
    PrintStream(args, io, stream.bytes.size(), stream.contentType, "written to " + file);
    return 0;
}

int Commands::Delete(const Arguments& args, Io& io) {
    ServiceSession session(args);
    const std::string& set = args.positional[1];
    std::vector<ODataObject> entities = session.Select(set, args.Value("--filter"));
    // The entities are selected before the question so that it can state their number. An empty
    // selection asks nothing and reports zero.
    if (!entities.empty() && !args.Flag("--yes")) {
        const std::string count = std::to_string(entities.size());
        // Without a terminal nobody can answer, and piped data must not be taken for consent, so
        // --yes is required.
        if (!io.inIsTerminal) {
            throw UsageError("refusing to delete " + count + " entities of '" + set +
                             "' without confirmation: standard input is not a terminal, "
                             "pass --yes");
        }
        io.err << "Delete " << count << (entities.size() == 1 ? " entity" : " entities") << " of "
               << set << "? [y/N] " << std::flush;
        std::string answer;
        std::getline(io.in, answer);
        // Only these three answers go ahead. An empty line or the end of input leaves the answer
        // empty and cancels, as the capital N in the prompt promises.
        if (answer != "y" && answer != "Y" && answer != "yes") {
            throw CliError("cancelled; nothing was deleted");
        }
    }
    for (const ODataObject& entity : entities) session.Context().DeleteObject(entity);
    if (!entities.empty()) session.Context().SaveChanges();
    PrintChanged(args, io, entities.size(), entities.size() == 1 ? "entity" : "entities",
                 "deleted");
    return 0;
}

// Serves both "link" and "unlink": the checks and the selection are the same, and the verb decides
// only which call is made for each pair and the word in the report.
int Commands::Link(const Arguments& args, Io& io) {
    const bool unlink = args.verb == "unlink";
    ServiceSession session(args);
    const std::string& set = args.positional[1];
    const std::string& nav = args.positional[2];
    const std::string& targetSet = args.positional[3];
    const Korvath::ODataTypeInfo& type = session.EntityType(set);
    const Korvath::ODataTypeInfo& targetType = session.EntityType(targetSet);
    const Korvath::ODataNavigationInfo* navigation = FindNavigation(type, nav);
    if (navigation == nullptr) {
        throw UsageError(type.name + " has no navigation property '" + nav + "'");
    }
    // The type names must be equal, so a set whose type is merely derived from the expected one is
    // refused too.
    if (navigation->type != targetType.name) {
        throw UsageError(nav + " leads to " + navigation->type + ", but '" + targetSet +
                         "' holds " + targetType.name);
    }
    // Read the sources first and keep their handles: when both sets are the same, the second
    // query refills the set's one cached result.
    const std::vector<ODataObject> sources = session.Select(set, args.Value("--filter"));
    const std::vector<ODataObject> targets =
        session.Select(targetSet, args.Value("--target-filter"));
    // "*" is the multiplicity of a collection; "1" and "0..1" hold at most one entity, so several
    // targets would compete for one place. Several sources are fine, as each has its own link.
    const bool singleValued = navigation->multiplicity != "*";
    if (singleValued && targets.size() > 1) {
        throw CliError(nav + " holds one entity, but --target-filter selects " +
                       std::to_string(targets.size()));
    }
    std::size_t changed = 0;
    for (ODataObject source : sources) {
        for (const ODataObject& target : targets) {
            // Every source is paired with every target, so 3 sources and 2 targets make 6 calls.
            // Only those that return true are counted, and if none does, the save below is
            // skipped.
            const bool recorded = unlink ? source.Unlink(nav, target) : source.Link(nav, target);
            if (recorded) ++changed;
        }
    }
    if (changed > 0) session.Context().SaveChanges();
    PrintChanged(args, io, changed, changed == 1 ? "link" : "links", unlink ? "removed" : "added");
    return 0;
}

int Commands::Login(const Arguments& args, Io& io) {
    ServiceSession session(args);
    Korvath::SingleSignOn sso(session.Context());
    const bool accepted = sso.LogIn();
    if (WantsJson(args, io)) {
        JsonWriter json;
        json.BeginObject();
        json.Key("accepted");
        json.Bool(accepted);
        json.EndObject();
        io.out << json.Text() << "\n";
    } else {
        io.out << (accepted ? "login accepted\n" : "login not accepted\n");
    }
    // A refused login is a result, not an exception: it is printed in the chosen format and gives
    // status 1, which a script can tell from the 2 of a usage error.
    return accepted ? 0 : 1;
}

}  // namespace KorvathCli
