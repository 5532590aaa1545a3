// The service's data: in memory, seeded at start, copied whole to roll a change set back.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Edm.h"
#include "Model.h"

namespace Sample {

struct Entity {
    int key = 0;
    std::vector<Value> values;                        // declaration order of the type
    std::map<std::string, std::optional<int>> links;  // to-one navigation: target key or none
    std::string media;                                // the stream of a media entity
    std::string mediaType;
    int version = 1;  // raised by every change; the etag of a type with concurrency tokens
};

struct EntityRows {
    std::map<int, Entity> rows;
    int nextKey = 1;
};

// Store holds every set's rows. It is a plain value: the service guards it with its mutex and
// snapshots it by copy before a change set, which is cheap at this size and cannot miss a field.
struct Store {
    std::map<std::string, EntityRows> sets;

    Entity* find(const std::string& set, int key);
    const Entity* find(const std::string& set, int key) const;
    // defaultEntity gives an entity whose properties hold the defaults of their types.
    static Entity defaultEntity(const EntityType& type);
};

// seedSampleData fills the store with the sample rows (non-ASCII texts included), then runs
// the model's extra seeders.
void seedSampleData(const Model& model, Store& store);

}  // namespace Sample
