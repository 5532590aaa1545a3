/*
 * Renders a service schema as JSON, as sections of aligned tables, or as a short summary of
 * counts. Json drives one JsonWriter from the root object down and hands entity and complex types
 * alike to WriteTypes. Table and Summary append to a plain string, with TypeSections building the
 * tables per type. No state is kept between calls; the result depends on the schema and, for
 * tables, on the line width.
 */
#include "MetadataPrinter.h"

#include "JsonWriter.h"
#include "TextTable.h"

namespace KorvathCli {
namespace {

// Writes one object keyed by type name, as the value of a key the caller has just written. Keys,
// properties and navigation are written even when they are empty, so a script can read them
// without testing whether they exist.
void WriteTypes(JsonWriter& json, const std::vector<Korvath::ODataTypeInfo>& types) {
    json.BeginObject();
    for (const Korvath::ODataTypeInfo& type : types) {
        json.Key(type.name);
        json.BeginObject();
        json.Key("keys");
        json.BeginArray();
        for (const std::string& key : type.keys) json.String(key);
        json.EndArray();
        json.Key("properties");
        json.BeginObject();
        for (const Korvath::ODataPropertyInfo& property : type.properties) {
            json.Key(property.name);
            json.BeginObject();
            json.Key("type");
            json.String(property.type);
            json.Key("nullable");
            json.Bool(property.nullable);
            json.EndObject();
        }
        json.EndObject();
        json.Key("navigation");
        json.BeginObject();
        for (const Korvath::ODataNavigationInfo& navigation : type.navigation) {
            json.Key(navigation.name);
            json.BeginObject();
            json.Key("type");
            json.String(navigation.type);
            json.Key("multiplicity");
            json.String(navigation.multiplicity);
            json.EndObject();
        }
        json.EndObject();
        json.EndObject();
    }
    json.EndObject();
}

// An absent value becomes null rather than a missing member, so the shape of the object stays the
// same.
void OptionalString(JsonWriter& json, const std::optional<std::string>& value) {
    if (value) {
        json.String(*value);
    } else {
        json.Null();
    }
}

// The separator goes in front of an item once the output has text, so {"a", "b"} with ", " gives
// "a, b" and an empty list gives an empty string.
std::string Join(const std::vector<std::string>& items, const std::string& separator) {
    std::string out;
    for (const std::string& item : items) out += (out.empty() ? "" : separator) + item;
    return out;
}

// Gives the parameters as one table cell, for example "id: Edm.Int32, name: Edm.String"; a
// function without parameters gives an empty cell.
std::string ParameterList(const Korvath::ODataFunctionInfo& function) {
    std::vector<std::string> parameters;
    for (const auto& parameter : function.parameters) {
        parameters.push_back(parameter.name + ": " + parameter.type);
    }
    return Join(parameters, ", ");
}

void TypeSections(std::string& out, const char* title,
                  const std::vector<Korvath::ODataTypeInfo>& types, std::size_t lineWidth) {
    // Without types the title is left out too, so no heading stands over nothing.
    if (types.empty()) return;
    out += std::string("\n") + title + "\n";
    for (const Korvath::ODataTypeInfo& type : types) {
        out += "\n" + type.name;
        // A type Product with the key ID is headed "Product  (key: ID)"; a type without keys, as
        // complex types usually are, shows its bare name.
        if (!type.keys.empty()) out += "  (key: " + Join(type.keys, ", ") + ")";
        if (type.hasStream) out += "  (media)";
        out += "\n";
        // Each type gets its own table, so a long property name in one type does not widen the
        // columns of the others.
        TextTable table({"PROPERTY", "TYPE", "NULLABLE"});
        for (const auto& property : type.properties) {
            table.AddRow({property.name, property.type, property.nullable ? "yes" : "no"});
        }
        // Navigation properties share the table with the plain ones. The arrow before the type
        // tells them apart, and their multiplicity takes the third column, where a plain property
        // shows yes or no.
        for (const auto& navigation : type.navigation) {
            table.AddRow({navigation.name, "-> " + navigation.type, navigation.multiplicity});
        }
        out += table.Render(lineWidth);
    }
}

}  // namespace

std::string MetadataPrinter::Json(const Korvath::ODataSchema& schema) {
    JsonWriter json;
    json.BeginObject();
    json.Key("entitySets");
    json.BeginObject();
    // The value is the name of the set's type, which a reader can look up among the entity types
    // written next.
    for (const auto& [set, type] : schema.EntitySets()) {
        json.Key(set);
        json.String(type);
    }
    json.EndObject();
    json.Key("entityTypes");
    WriteTypes(json, schema.EntityTypes());
    json.Key("complexTypes");
    WriteTypes(json, schema.ComplexTypes());
    json.Key("associations");
    json.BeginArray();
    for (const std::string& association : schema.Associations()) json.String(association);
    json.EndArray();
    json.Key("functions");
    json.BeginArray();
    for (const Korvath::ODataFunctionInfo& function : schema.Functions()) {
        json.BeginObject();
        json.Key("name");
        json.String(function.name);
        json.Key("httpMethod");
        json.String(function.httpMethod);
        json.Key("parameters");
        // Parameters form an object from name to type, while the functions themselves form an
        // array, so functions that share a name each keep their own entry.
        json.BeginObject();
        for (const auto& parameter : function.parameters) {
            json.Key(parameter.name);
            json.String(parameter.type);
        }
        json.EndObject();
        json.Key("returnType");
        OptionalString(json, function.returnType);
        json.Key("boundTo");
        OptionalString(json, function.boundTo);
        json.EndObject();
    }
    json.EndArray();
    json.EndObject();
    // The text is taken after the root object is closed, when the document is complete; the writer
    // adds no final line break itself.
    return json.Text() + "\n";
}

// The entity set table is printed even for a schema without sets, while the sections after it
// appear only when they have content.
std::string MetadataPrinter::Table(const Korvath::ODataSchema& schema, std::size_t lineWidth) {
    std::string out = "Entity sets\n";
    TextTable sets({"SET", "TYPE"});
    for (const auto& [set, type] : schema.EntitySets()) sets.AddRow({set, type});
    out += sets.Render(lineWidth);
    TypeSections(out, "Entity types", schema.EntityTypes(), lineWidth);
    TypeSections(out, "Complex types", schema.ComplexTypes(), lineWidth);
    if (!schema.Associations().empty()) {
        out += "\nAssociations\n";
        for (const std::string& association : schema.Associations()) {
            out += "  " + association + "\n";
        }
    }
    if (!schema.Functions().empty()) {
        out += "\nFunctions\n";
        TextTable functions({"NAME", "METHOD", "PARAMETERS", "RETURNS", "BOUND TO"});
        for (const Korvath::ODataFunctionInfo& function : schema.Functions()) {
            // A dash marks a function without a return type or a binding, so the cell does not
            // look like lost output.
            functions.AddRow({function.name, function.httpMethod, ParameterList(function),
                              function.returnType.value_or("-"), function.boundTo.value_or("-")});
        }
        out += functions.Render(lineWidth);
    }
    return out;
}

std::string MetadataPrinter::Summary(const Korvath::ODataSchema& schema) {
    std::string out;
    std::vector<std::string> sets;
    // Collecting the names first lets the count and the list come from the same vector, for
    // example "2 entity sets: A (N.X), B (N.Y)".
    for (const auto& [set, type] : schema.EntitySets()) sets.push_back(set + " (" + type + ")");
    out += "  " + std::to_string(sets.size()) + " entity sets: " + Join(sets, ", ") + "\n";
    std::vector<std::string> complexTypes;
    for (const auto& type : schema.ComplexTypes()) complexTypes.push_back(type.name);
    // The names in parentheses are added only when there are complex types, which avoids an empty
    // pair after "0 complex types".
    out += "  " + std::to_string(schema.EntityTypes().size()) + " entity types, " +
           std::to_string(complexTypes.size()) + " complex types" +
           (complexTypes.empty() ? "" : " (" + Join(complexTypes, ", ") + ")") + "\n";
    out += "  " + std::to_string(schema.Associations().size()) + " associations\n";
    std::vector<std::string> functions;
    for (const auto& function : schema.Functions()) {
        functions.push_back(function.name + " (" + function.httpMethod + ")");
    }
    out += "  " + std::to_string(functions.size()) + " function imports: " + Join(functions, ", ") +
           "\n";
    return out;
}

}  // namespace KorvathCli
