#include "ValueFormatter.h"

#include "TextTable.h"

namespace KorvathCli {

using Korvath::ODataKind;
using Korvath::ODataObject;

std::vector<std::string> ValueFormatter::StructuralNames(const ODataObject& value) {
    std::vector<std::string> names;
    for (const std::string& name : value.PropertyNames()) {
        if (!value.IsNavigationProperty(name)) names.push_back(name);
    }
    return names;
}

std::vector<ODataObject> ValueFormatter::Items(const ODataObject& collection) {
    std::vector<ODataObject> items;
    if (collection.Kind() != ODataKind::Collection) return items;
    const int32_t count = collection.Count();
    items.reserve(static_cast<std::size_t>(count > 0 ? count : 0));
    for (int32_t i = 0; i < count; ++i) items.push_back(collection.Get(i));
    return items;
}

void ValueFormatter::WriteEntityJson(JsonWriter& json, const ODataObject& entity,
                                     const std::set<std::string>* only) {
    json.BeginObject();
    json.Key("@id");
    json.String(entity.Identity());
    json.Key("@editLink");
    json.String(entity.EditLink());
    for (const std::string& name : StructuralNames(entity)) {
        if (only != nullptr && only->count(name) == 0) continue;
        json.Key(name);
        WriteJson(json, entity.GetProperty(name));
    }
    json.EndObject();
}

void ValueFormatter::WriteJson(JsonWriter& json, const ODataObject& value) {
    switch (value.Kind()) {
        case ODataKind::Null:
            json.Null();
            return;
        case ODataKind::Primitive:
            json.String(value.ToString());
            return;
        case ODataKind::Entity:
            WriteEntityJson(json, value);
            return;
        case ODataKind::Complex:
            json.BeginObject();
            for (const std::string& name : StructuralNames(value)) {
                json.Key(name);
                WriteJson(json, value.GetProperty(name));
            }
            json.EndObject();
            return;
        case ODataKind::Collection:
            json.BeginArray();
            for (const ODataObject& item : Items(value)) WriteJson(json, item);
            json.EndArray();
            return;
    }
    json.Null();
}

std::string ValueFormatter::EntityTable(const std::vector<std::string>& columns,
                                        const std::vector<ODataObject>& entities) {
    TextTable table(columns);
    for (const ODataObject& entity : entities) {
        std::vector<std::string> cells;
        for (const std::string& column : columns) {
            cells.push_back(CellText(entity.GetProperty(column)));
        }
        table.AddRow(std::move(cells));
    }
    return table.Render();
}

std::string ValueFormatter::CellText(const ODataObject& value) {
    std::string text;
    switch (value.Kind()) {
        case ODataKind::Null:
            return {};
        case ODataKind::Primitive:
            return value.ToString();
        case ODataKind::Entity:
            return value.Identity();
        case ODataKind::Complex:
            text = "{";
            for (const std::string& name : StructuralNames(value)) {
                if (text.size() > 1) text += ", ";
                text += name + ": " + CellText(value.GetProperty(name));
            }
            return text + "}";
        case ODataKind::Collection:
            text = "[";
            for (const ODataObject& item : Items(value)) {
                if (text.size() > 1) text += ", ";
                text += CellText(item);
            }
            return text + "]";
    }
    return text;
}

}  // namespace KorvathCli
