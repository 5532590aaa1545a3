// ValueFormatter prints values the tool did not know in advance, from the public value view
// only: an entity as its identity, edit link, structural properties and the navigation
// properties the read expanded (others are left out, so printing never loads from the
// service), a primitive by its type, a complex value as an object, a collection as an array.
//
// JSON types values as OData's JSON format does: numbers for Int32, Int16, Byte, SByte,
// Double and Single (NaN and the infinities as the strings "NaN", "INF", "-INF"), booleans,
// null, and strings for Int64, Decimal, date-times (with their offset), GUIDs, times and
// binary (base64), which a JSON number would round or cannot hold.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "JsonWriter.h"
#include "korvath/ODataObject.h"

namespace KorvathCli {

// TypeLayouts remembers, per entity or complex type, its property names and which of them are
// navigation properties, in declared order: a long read asks the schema once per type instead of
// once per value.
// One belongs to one read (types of another service may share the names).
class TypeLayouts {
public:
    struct Property {
        std::string name;
        bool navigation;
        std::string quoted;  // the name as a JSON string, escaped once for every entity
    };
    const std::vector<Property>& Of(const Korvath::ODataObject& value);

private:
    std::map<std::string, std::vector<Property>> m_byType;
};

class ValueFormatter {
public:
    // WriteJson writes any value.
    static void WriteJson(JsonWriter& json, const Korvath::ODataObject& value);
    // WriteEntityJson writes "@id" and "@editLink", then the properties `names` lists (all
    // structural and expanded ones when it is empty), in that order.
    // `layouts`, when given, saves asking the schema for each entity's names.
    static void WriteEntityJson(JsonWriter& json, const Korvath::ODataObject& entity,
                                const std::vector<std::string>& names = {},
                                TypeLayouts* layouts = nullptr);
    // JsonText: a value as compact JSON on one line.
    static std::string JsonText(const Korvath::ODataObject& value);
    // StructuralNames: the property names of an entity or complex value without the
    // navigation properties; ExpandedNames: the navigation properties read with it. Both in
    // declared order.
    static std::vector<std::string> StructuralNames(const Korvath::ODataObject& value);
    static std::vector<std::string> ExpandedNames(const Korvath::ODataObject& value);
    // CellText: a value as one table cell ("" for null, "{A: x, B: y}" for a complex value,
    // "[x, y]" for a collection, an entity by its identity).
    static std::string CellText(const Korvath::ODataObject& value);
    // CsvText: a value as one CSV field: a primitive as its text, anything nested as JSON.
    static std::string CsvText(const Korvath::ODataObject& value);
    // PropertyCellText and PropertyCsvText: CellText and CsvText of a property, a primitive
    // read where it is stored instead of through the copy GetProperty makes.
    static std::string PropertyCellText(const Korvath::ODataObject& owner, const std::string& name);
    static std::string PropertyCsvText(const Korvath::ODataObject& owner, const std::string& name);
    // EntityTable renders entities as a table: one row an entity, one column a property; cut
    // to `lineWidth` columns when it is a terminal's (0 keeps every cell whole).
    static std::string EntityTable(const std::vector<std::string>& columns,
                                   const std::vector<Korvath::ODataObject>& entities,
                                   std::size_t lineWidth = 0);
    // Items: the members of a collection (empty for null and for other kinds).
    static std::vector<Korvath::ODataObject> Items(const Korvath::ODataObject& collection);
};

}  // namespace KorvathCli
