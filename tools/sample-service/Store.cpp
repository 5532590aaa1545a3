/*
 * Holds the lookup of stored entities and fills a new store with sample data. seedSampleData first
 * creates every set of the model, then adds categories, suppliers, products and pictures, and
 * finally runs the model's own seeders. Each row starts from Store::defaultEntity, takes its key
 * from the set's nextKey counter and is stored under that key. Values are matched to properties by
 * position alone, so the order in which the seeds write them must follow the order of properties
 * in the model. Products refer to categories and suppliers by key number, which makes the order of
 * those seed tables significant too.
 */
#include "Store.h"

namespace Sample {

// Gives null both for an unknown set and for an unknown key. It searches with find rather than the
// index operator, so asking for a missing set does not create it. The pointer leads to the stored
// row itself, so changes through it change the store.
Entity* Store::find(const std::string& set, int key) {
    auto s = sets.find(set);
    if (s == sets.end()) return nullptr;
    auto r = s->second.rows.find(key);
    return r == s->second.rows.end() ? nullptr : &r->second;
}

const Entity* Store::find(const std::string& set, int key) const {
    auto s = sets.find(set);
    if (s == sets.end()) return nullptr;
    auto r = s->second.rows.find(key);
    return r == s->second.rows.end() ? nullptr : &r->second;
}

namespace {

// Builds the value a property has when nobody supplies one. Nullability is tested first, so a
// nullable complex property becomes a single null without fields, while a required one is built
// out field by field through recursion. A complex property must therefore have its complex type
// set.
Value defaultValue(const Property& p) {
    if (p.nullable) return Value::nullOf(p.type);
    if (p.type == EdmType::Complex) {
        Value v = Value::nullOf(EdmType::Complex);
        // nullOf is used to get a value of the right type, and clearing the flag turns it into a
        // present one. The same step serves the remaining simple types below.
        v.null = false;
        for (const auto& f : p.complex->properties) v.fields.push_back(defaultValue(f));
        return v;
    }
    switch (p.type) {
        // These types get an explicit starting value: the first day of year 1 for dates, the
        // all-zero GUID and the decimal text "0".
        case EdmType::DateTime:
            return Value::ofDateTime(1, 1, 1);
        case EdmType::DateTimeOffset:
            return Value::ofDateTimeOffset(1, 1, 1, 0, 0, 0, 0);
        case EdmType::Guid:
            return Value::ofGuid("00000000-0000-0000-0000-000000000000");
        case EdmType::Decimal:
            return Value::ofDecimal("0");
        default: {
            Value v = Value::nullOf(p.type);
            v.null = false;
            return v;
        }
    }
}

// Fills the five fields by position, so they must stay in the order in which the model's complex
// type declares them. A null argument becomes a null string rather than an empty one; the London
// address, for example, has a null region.
Value address(const char* street, const char* city, const char* region, const char* postal,
              const char* country) {
    Value v = Value::nullOf(EdmType::Complex);
    v.null = false;
    auto text = [](const char* t) {
        return t ? Value::ofString(t) : Value::nullOf(EdmType::String);
    };
    v.fields = {text(street), text(city), text(region), text(postal), text(country)};
    return v;
}

// category and supplier are key numbers that become links, not positions in an array. price is
// text because Value::ofDecimal takes the digits as written, so "18.00" does not pass through a
// binary floating-point number.
struct ProductSeed {
    const char* name;
    const char* description;  // null: no description
    int category, supplier, rating;
    const char* price;
    bool inStock;
    int units;
    double weight;
    int year, month, day;
    bool discontinued;
};

// Twenty products, some texts outside ASCII, some values null, so readers meet every case.
constexpr ProductSeed kProducts[] = {
    {"Chai", "Gewürztee aus Assam", 1, 1, 4, "18.00", true, 39, 0.5, 2005, 1, 1, false},
    {"Chang", nullptr, 1, 1, 3, "19.00", true, 17, 0.75, 2006, 3, 15, false},
    {"Aniseed Syrup", "Sirop d'anis", 2, 1, 3, "10.00", false, 0, 0.6, 2007, 7, 4, true},
    {"Crème brûlée", "Dessert à la française", 3, 2, 5, "22.50", true, 12, 0.2, 2008, 2, 29, false},
    {"Rødgrød med fløde", "Dansk dessert", 3, 3, 4, "14.75", true, 8, 0.4, 2009, 6, 30, false},
    {"Smørrebrød", nullptr, 4, 3, 2, "9.95", true, 25, 0.3, 2010, 10, 10, false},
    {"Čokoláda hořká", "Hořká čokoláda 70 %", 3, 4, 5, "4.20", true, 120, 0.1, 2011, 12, 24, false},
    {"Пельмени", "Сибирские пельмени", 4, 5, 4, "7.80", true, 60, 1.0, 2012, 1, 31, false},
    {"抹茶", "宇治の抹茶", 1, 5, 5, "32.00", true, 15, 0.05, 2013, 4, 1, false},
    {"Ouzo", "Ούζο από τη Λέσβο", 1, 2, 3, "21.35", false, 0, 0.7, 2004, 8, 8, true},
    {"Gorgonzola Telino", nullptr, 5, 2, 4, "12.50", true, 0, 0.25, 2003, 5, 5, false},
    {"Mascarpone Fabioli", "Crema di latte", 5, 2, 3, "32.00", true, 9, 0.25, 2002, 9, 9, false},
    {"Queso Cabrales", "Queso azul asturiano", 5, 4, 4, "21.00", true, 22, 1.2, 2001, 11, 11,
     false},
    {"Tofu", nullptr, 2, 5, 2, "23.25", true, 35, 0.5, 2014, 2, 14, false},
    {"Genen Shouyu", "醤油", 2, 5, 3, "15.50", true, 39, 0.9, 2015, 3, 3, false},
    {"Pavlova", "Meringue & fruit", 3, 1, 5, "17.45", true, 29, 0.35, 2016, 7, 7, false},
    {"Ikura", "Икра лосося", 4, 5, 4, "31.00", false, 31, 0.12, 2017, 10, 31, false},
    {"Zaanse koeken", "Koekjes uit Zaandam", 3, 3, 3, "9.50", true, 36, 0.4, 2018, 12, 5, false},
    {"Café ☕ Brasil", "Café torrado em grão", 1, 4, 4, "46.00", true, 17, 1.0, 2019, 5, 17, false},
    {"Raclette Courdavault", "Fromage à raclette", 5, 3, 5, "55.00", true, 79, 2.5, 2020, 1, 20,
     false},
};

}  // namespace

Entity Store::defaultEntity(const EntityType& type) {
    Entity e;
    // Adds one value per property in declaration order, which is what lets callers address values
    // by index.
    for (const auto& p : type.properties) e.values.push_back(defaultValue(p));
    // A navigation to a single entity gets an entry without a target, so the link is known but
    // unset. Navigations to many get no entry here.
    for (const auto& n : type.navigation)
        if (!n.toMany) e.links[n.name] = std::nullopt;
    return e;
}

void seedSampleData(const Model& model, Store& store) {
    // The index operator creates the entry as a side effect. Sets that receive no rows below thus
    // exist as empty sets, and Store::find can tell them from unknown names only by what it looks
    // up in sets.
    for (const auto& set : model.entitySets) store.sets[set.name];

    // The result of entitySet is dereferenced without a test, so the model must define Categories,
    // and likewise Suppliers, Products and Pictures below.
    const EntityType& categoryType = *model.entitySet("Categories")->type;
    const char* categories[][2] = {{"Getränke", "Kaffee, Tee, Säfte und Bier"},
                                   {"Würzmittel", "Süße und pikante Soßen"},
                                   {"Süßwaren", "Desserts, Bonbons, Gebäck"},
                                   {"Fleisch & Fisch", nullptr},
                                   {"Milchprodukte", "Käse aus ganz Europa"}};
    auto& cats = store.sets["Categories"];
    for (const auto& c : categories) {
        Entity e = Store::defaultEntity(categoryType);
        // Taking the key from the counter also moves it on, so after seeding it stands past the
        // last key used. A new category belongs at the end of the table: one inserted earlier
        // would shift the keys that kProducts refers to.
        e.key = cats.nextKey++;
        e.values[0] = Value::ofInt32(e.key);
        e.values[1] = Value::ofString(c[0]);
        // Without a description, as for "Fleisch & Fisch", the value from defaultEntity stays in
        // place.
        if (c[1]) e.values[2] = Value::ofString(c[1]);
        cats.rows[e.key] = e;
    }

    const EntityType& supplierType = *model.entitySet("Suppliers")->type;
    struct SupplierSeed {
        const char* name;
        Value address;
        const char* phone;
    };
    const SupplierSeed suppliers[] = {
        {"Exotic Liquids", address("49 Gilbert St.", "London", nullptr, "EC1 4SD", "UK"),
         "(171) 555-2222"},
        {"Bäckerei Müller", address("Hauptstraße 5", "München", "Bayern", "80331", "Deutschland"),
         "089 123456"},
        {"Nørre Ost", address("Hovedgade 12", "København", nullptr, "1050", "Danmark"), nullptr},
        {"Zürcher Schokoladen", address("Bahnhofstrasse 1", "Zürich", "ZH", "8001", "Schweiz"),
         "+41 44 000 00 00"},
        {"東京食品", address("丸の内1-1", "東京", "東京都", "100-0005", "日本"), "+81 3-0000-0000"},
    };
    auto& sups = store.sets["Suppliers"];
    for (const auto& s : suppliers) {
        Entity e = Store::defaultEntity(supplierType);
        e.key = sups.nextKey++;
        e.values[0] = Value::ofInt32(e.key);
        e.values[1] = Value::ofString(s.name);
        // The whole address is one complex value and takes a single index; the phone number
        // follows at index 3.
        e.values[2] = s.address;
        if (s.phone) e.values[3] = Value::ofString(s.phone);
        sups.rows[e.key] = e;
    }

    const EntityType& productType = *model.entitySet("Products")->type;
    auto& prods = store.sets["Products"];
    for (const auto& p : kProducts) {
        Entity e = Store::defaultEntity(productType);
        e.key = prods.nextKey++;
        const int k = e.key;
        // Replaces all default values at once, so the list needs one entry per property in model
        // order. Remainders of k spread the nulls: product 12 has no Single, Int64 or Binary
        // value, while product 1 has 0.5 * 1.25 = 0.625 and 4006382333903. The GUID tail is padded
        // to 12 digits for one- and two-digit keys. k also serves as a day in March, so this
        // pattern carries at most 31 products.
        e.values = {
            Value::ofInt32(k),
            Value::ofString(p.name),
            p.description ? Value::ofString(p.description) : Value::nullOf(EdmType::String),
            Value::ofDateTime(p.year, p.month, p.day, 9, 30, 0),
            p.discontinued ? Value::ofDateTime(p.year + 5, 1, 1) : Value::nullOf(EdmType::DateTime),
            Value::ofInt32(p.rating),
            Value::ofDecimal(p.price),
            Value::ofBool(p.inStock),
            Value::ofInt64(p.units, EdmType::Int16),
            Value::ofDouble(p.weight),
            k % 4 == 0 ? Value::nullOf(EdmType::Single)
                       : Value::ofDouble(p.weight * 1.25, EdmType::Single),
            k % 3 == 0 ? Value::nullOf(EdmType::Int64)
                       : Value::ofInt64(4006381333900LL + k * 1000003LL),
            Value::ofGuid("6f1a2b3c-4d5e-4f60-8a7b-" +
                          std::string(k < 10 ? "00000000000" : "0000000000") + std::to_string(k)),
            k % 2 == 0 ? Value::nullOf(EdmType::Binary)
                       : Value::ofBinary(std::string("\x01\x02\x03", 3) + static_cast<char>(k)),
            Value::ofDateTimeOffset(2021, 3, k, 8, 15, 0, (k % 3 - 1) * 60),
            k % 5 == 0 ? Value::nullOf(EdmType::Time) : Value::ofTime(k % 24, 30, 0),
        };
        // Overwrites the unset links from defaultEntity; assigning values above left them alone. A
        // link stores just the target's key, and nothing here checks that such a row exists.
        e.links["Category"] = p.category;
        e.links["Supplier"] = p.supplier;
        prods.rows[k] = e;
    }

    const EntityType& pictureType = *model.entitySet("Pictures")->type;
    auto& pics = store.sets["Pictures"];
    const char* pictureNames[] = {"Logo", "Ansicht München", "夜景"};
    // The stream is built with an explicit length of 11 because it contains a zero byte, where a
    // plain C string would end. The name is appended after those bytes, so each picture has
    // different content.
    for (const char* name : pictureNames) {
        Entity e = Store::defaultEntity(pictureType);
        e.key = pics.nextKey++;
        e.values = {Value::ofInt32(e.key), Value::ofString(name), Value::ofInt32(2),
                    Value::ofInt32(1)};
        // A tiny image-like stream with bytes of every kind, so binary handling is exercised.
        e.media = std::string("\x89PNG\r\n\x1a\n\0\x01\xff", 11) + name;
        e.mediaType = "image/png";
        pics.rows[e.key] = e;
    }
    // Runs last, so a seeder finds all sets created and the sample rows in place, and can link to
    // them or change them. Seeders run in the order the model lists them, each seeing what the
    // earlier ones stored.
    for (const auto& seed : model.seeders) seed(model, store);
}

}  // namespace Sample
