// ReadOptions say how the answer to one read is turned into values.
#pragma once

namespace OData {

struct ReadOptions {
    // expand: the read asked for $expand, so the entries and feeds a service inlines under a
    // navigation link (m:inline) fill that navigation property. Without it inline content is
    // ignored and the property loads on demand.
    bool expand = false;
    // tracking: what is read is registered with the context (one value per identity, refreshed
    // by later reads). Without it the values are free: owned by whoever holds the result, and
    // gone with it, so a host can read a large set page by page in constant memory.
    bool tracking = true;
};

}  // namespace OData
