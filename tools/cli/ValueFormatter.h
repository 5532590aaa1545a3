// ValueFormatter prints values the tool did not know in advance, from the public value view
// only: an entity as its identity, edit link and structural properties (navigation properties
// are left out so that printing never loads from the service), a primitive as its text, a
// complex value as an object, a collection as an array.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "JsonWriter.h"
#include "korvath/ODataObject.h"

namespace KorvathCli {

class ValueFormatter {
public:
    // WriteJson writes any value: null as null, a primitive as a JSON string holding its text.
    static void WriteJson(JsonWriter& json, const Korvath::ODataObject& value);
    // WriteEntityJson writes "@id" and "@editLink", then the structural properties; when
    // `only` is given, just the properties it names.
    static void WriteEntityJson(JsonWriter& json, const Korvath::ODataObject& entity,
                                const std::set<std::string>* only = nullptr);
    // StructuralNames: the property names of an entity or complex value without the
    // navigation properties.
    static std::vector<std::string> StructuralNames(const Korvath::ODataObject& value);
    // CellText: a value as one table cell ("" for null, "{A: x, B: y}" for a complex value,
    // "[x, y]" for a collection).
    static std::string CellText(const Korvath::ODataObject& value);
    // EntityTable renders entities as a table: one row an entity, one column a property.
    static std::string EntityTable(const std::vector<std::string>& columns,
                                   const std::vector<Korvath::ODataObject>& entities);
    // Items: the members of a collection (empty for null and for other kinds).
    static std::vector<Korvath::ODataObject> Items(const Korvath::ODataObject& collection);
};

}  // namespace KorvathCli
