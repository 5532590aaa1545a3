#include "ValueFormatter.h"

#include <charconv>
#include <cmath>
#include <string_view>

#include "TextTable.h"
#include "korvath/ODataException.h"

namespace KorvathCli {

using Korvath::ODataKind;
using Korvath::ODataObject;

namespace {

// Text is also the fallback, so a type that JsonTypeOf does not list is written as a string.
enum class JsonType { Integer, Float, Boolean, Text };

// JsonTypeOf: how JSON writes a primitive of the type.
JsonType JsonTypeOf(std::string_view type) {
    if (type == "Edm.Int32" || type == "Edm.Int16" || type == "Edm.Byte" || type == "Edm.SByte")
        return JsonType::Integer;
    if (type == "Edm.Double" || type == "Edm.Single") return JsonType::Float;
    if (type == "Edm.Boolean") return JsonType::Boolean;
    return JsonType::Text;
}

// IsPlainInteger: a text the typed reading takes as the integer it spells and that the integer
// writes back unchanged: an optional minus, no leading zero, at most 18 digits.
bool IsPlainInteger(std::string_view text) {
    std::size_t i = !text.empty() && text[0] == '-' ? 1 : 0;
    if (i == text.size() || text.size() - i > 18) return false;
    if (text[i] == '0') return text.size() == 1;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    return true;
}

// ReadPlainDouble reads a text of the form -?D+(.D+)?([eE][+-]?D{1,4})? as the typed reading
// does (that form is a part of what it takes, read by the same from_chars); false for any
// other text, which the typed reading judges itself.
bool ReadPlainDouble(std::string_view text, double& number) {
    std::size_t i = !text.empty() && text[0] == '-' ? 1 : 0;
    const auto digits = [&] {
        const std::size_t start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        return i - start;
    };
    if (digits() == 0) return false;
    if (i < text.size() && text[i] == '.') {
        ++i;
        if (digits() == 0) return false;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        const std::size_t exponent = digits();
        if (exponent == 0 || exponent > 4) return false;
    }
    if (i != text.size()) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    return error == std::errc() && end == text.data() + text.size();
}

// WriteNumber writes a finite double as the shortest JSON number that reads back as it.
void WriteNumber(JsonWriter& json, double number) {
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, number);
    json.NumberText(error == std::errc() ? std::string_view(buffer, end - buffer) : "0");
}

// WriteReadPrimitive writes a primitive ReadPrimitive gave exactly as WritePrimitive writes the
// same value, and answers false, writing nothing, for a number whose text is not in a plain
// form: the library's typed reading then decides.
bool WriteReadPrimitive(JsonWriter& json, const Korvath::ODataPrimitiveText& value) {
    const std::string& text = value.text;
    switch (JsonTypeOf(value.typeName)) {
        case JsonType::Integer:
            if (!IsPlainInteger(text)) return false;
            json.NumberText(text);
            return true;
        case JsonType::Float: {
            if (text == "NaN" || text == "INF" || text == "-INF") {
                json.String(text);
                return true;
            }
            double number = 0;
            if (!ReadPlainDouble(text, number)) return false;
            WriteNumber(json, number);
            return true;
        }
        case JsonType::Boolean:
            if (text == "true" || text == "false") {
                json.Bool(text == "true");
            } else {
                json.String(text);
            }
            return true;
        case JsonType::Text:
            json.String(text);
            return true;
    }
    return false;
}

// WritePrimitive types a primitive by its declared type. A value whose text does not fit its
// type (a service's mistake) is written as the text it is, never as a number it is not.
void WritePrimitive(JsonWriter& json, const ODataObject& value) {
    const JsonType type = JsonTypeOf(value.TypeName());
    try {
        if (type == JsonType::Integer) return json.Number(value.ToInt64());
        if (type == JsonType::Float) {
            const double number = value.ToDouble();
            if (std::isnan(number)) return json.String("NaN");
            if (std::isinf(number)) return json.String(number > 0 ? "INF" : "-INF");
            return WriteNumber(json, number);
        }
    } catch (const Korvath::ODataException&) {
        return json.String(value.ToString());
    }
    if (type == JsonType::Boolean) {
        const std::string text = value.ToString();
        if (text == "true" || text == "false") return json.Bool(text == "true");
    }
    json.String(value.ToString());
}

// The one buffer a thread that primitives are read into: a read prints millions of them.
Korvath::ODataPrimitiveText& PrimitiveBuffer() {
    thread_local Korvath::ODataPrimitiveText primitive;
    return primitive;
}

// WriteProperty writes one property of an entity or complex value; a primitive is read where
// it is stored, without the copy GetProperty makes.
void WriteProperty(JsonWriter& json, const ODataObject& owner, const std::string& name) {
    Korvath::ODataPrimitiveText& primitive = PrimitiveBuffer();
    if (owner.ReadPrimitive(name, primitive) && WriteReadPrimitive(json, primitive)) return;
    ValueFormatter::WriteJson(json, owner.GetProperty(name));
}

}  // namespace

std::vector<std::string> ValueFormatter::StructuralNames(const ODataObject& value) {
    std::vector<std::string> names;
    for (const std::string& name : value.DeclaredPropertyNames()) {
        if (!value.IsNavigationProperty(name)) names.push_back(name);
    }
    return names;
}

std::vector<std::string> ValueFormatter::ExpandedNames(const ODataObject& value) {
    std::vector<std::string> names;
    for (const std::string& name : value.DeclaredPropertyNames()) {
        if (value.IsNavigationProperty(name) && value.IsExpanded(name)) names.push_back(name);
    }
    return names;
}

// Gathers the members into a vector, so callers can go through them again or index them.
std::vector<ODataObject> ValueFormatter::Items(const ODataObject& collection) {
    std::vector<ODataObject> items;
    if (collection.Kind() != ODataKind::Collection) return items;
    const int32_t count = collection.Count();
    // A negative count is treated as 0, since the cast would turn it into an enormous reservation.
    items.reserve(static_cast<std::size_t>(count > 0 ? count : 0));
    for (ODataObject item : collection) items.push_back(std::move(item));
    return items;
}

const std::vector<TypeLayouts::Property>& TypeLayouts::Of(const ODataObject& value) {
    auto [it, added] = m_byType.try_emplace(value.TypeName());
    if (added) {
        for (std::string& name : value.DeclaredPropertyNames()) {
            const bool navigation = value.IsNavigationProperty(name);
            std::string quoted = JsonWriter::Quote(name);
            it->second.push_back({std::move(name), navigation, std::move(quoted)});
        }
    }
    return it->second;
}

void ValueFormatter::WriteEntityJson(JsonWriter& json, const ODataObject& entity,
                                     const std::vector<std::string>& names, TypeLayouts* layouts) {
    json.BeginObject();
    json.Key("@id");
    json.String(entity.Identity());
    json.Key("@editLink");
    json.String(entity.EditLink());
    if (layouts && names.empty()) {
        // Structural properties first, then the expanded navigation properties, as below.
        const std::vector<TypeLayouts::Property>& properties = layouts->Of(entity);
        for (const TypeLayouts::Property& p : properties) {
            if (p.navigation) continue;
            json.QuotedKey(p.quoted);
            WriteProperty(json, entity, p.name);
        }
        for (const TypeLayouts::Property& p : properties) {
            if (!p.navigation || !entity.IsExpanded(p.name)) continue;
            json.QuotedKey(p.quoted);
            WriteJson(json, entity.GetProperty(p.name));
        }
        json.EndObject();
        return;
    }
    std::vector<std::string> all;
    if (names.empty()) {
        all = StructuralNames(entity);
        for (std::string& name : ExpandedNames(entity)) all.push_back(std::move(name));
    }
    for (const std::string& name : names.empty() ? all : names) {
        // A navigation property that was not expanded would load: it is left out.
        if (entity.IsNavigationProperty(name) && !entity.IsExpanded(name)) continue;
        json.Key(name);
        WriteProperty(json, entity, name);
    }
    json.EndObject();
}

void ValueFormatter::WriteJson(JsonWriter& json, const ODataObject& value) {
    switch (value.Kind()) {
        case ODataKind::Null:
            json.Null();
            return;
        case ODataKind::Primitive:
            WritePrimitive(json, value);
            return;
        case ODataKind::Entity:
            WriteEntityJson(json, value);
            return;
        case ODataKind::Complex:
            json.BeginObject();
            for (const std::string& name : StructuralNames(value)) {
                json.Key(name);
                WriteProperty(json, value, name);
            }
            json.EndObject();
            return;
        case ODataKind::Collection:
            json.BeginArray();
            for (const ODataObject& item : value) WriteJson(json, item);
            json.EndArray();
            return;
    }
    json.Null();
}

std::string ValueFormatter::JsonText(const ODataObject& value) {
    JsonWriter json(true);
    WriteJson(json, value);
    return json.Text();
}

// Null and an empty string both give an empty field. No CSV quoting is applied here, so the result
// is the bare value.
std::string ValueFormatter::CsvText(const ODataObject& value) {
    switch (value.Kind()) {
        case ODataKind::Null:
            return {};
        case ODataKind::Primitive:
            return value.ToString();
        default:
            return JsonText(value);
    }
}

std::string ValueFormatter::PropertyCellText(const ODataObject& owner, const std::string& name) {
    Korvath::ODataPrimitiveText& primitive = PrimitiveBuffer();
    if (owner.ReadPrimitive(name, primitive)) return primitive.text;
    return CellText(owner.GetProperty(name));
}

std::string ValueFormatter::PropertyCsvText(const ODataObject& owner, const std::string& name) {
    Korvath::ODataPrimitiveText& primitive = PrimitiveBuffer();
    if (owner.ReadPrimitive(name, primitive)) return primitive.text;
    return CsvText(owner.GetProperty(name));
}

std::string ValueFormatter::EntityTable(const std::vector<std::string>& columns,
                                        const std::vector<ODataObject>& entities,
                                        std::size_t lineWidth) {
    TextTable table(columns);
    for (const ODataObject& entity : entities) {
        std::vector<std::string> cells;
        for (const std::string& column : columns) {
            const bool loads = entity.IsNavigationProperty(column) && !entity.IsExpanded(column);
            cells.push_back(loads ? std::string() : PropertyCellText(entity, column));
        }
        table.AddRow(std::move(cells));
    }
    return table.Render(lineWidth);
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
                text += name + ": " + PropertyCellText(value, name);
            }
            return text + "}";
        case ODataKind::Collection:
            text = "[";
            for (const ODataObject& item : value) {
                if (text.size() > 1) text += ", ";
                text += CellText(item);
            }
            return text + "]";
    }
    return text;
}

}  // namespace KorvathCli
