// ODataPages reads a paged query page after page: the first page, then each page the service's
// next link names, until a page comes without one. Only the current page is held; a host that
// wants an earlier one keeps a copy. Stop early by leaving the loop.
//
//     for (const Korvath::ODataObject& page :
//     context.QueryService("Products").NoTracking().Pages())
//         for (const Korvath::ODataObject& product : page) ...
//
// A service whose next links never end is stopped: a next link that repeats one already read,
// or one past the page limit, raises ODataException (as does a next link outside the service).
#pragma once

#include <cstdint>
#include <memory>

#include "korvath/ODataObject.h"

namespace OData {
class PageReader;
}

namespace Korvath {

class ODataPages {
public:
    static constexpr int32_t DefaultMaxPages = 100000;

    // ODataPages() reads nothing: Next is false at once.
    ODataPages();
    ~ODataPages();
    ODataPages(ODataPages&& other) noexcept;
    ODataPages& operator=(ODataPages&& other) noexcept;
    ODataPages(const ODataPages&) = delete;
    ODataPages& operator=(const ODataPages&) = delete;

    // Next reads the next page into Page(); false when the last page has been read (Page() is
    // then nothing). The previous page is let go first.
    bool Next();
    const ODataObject& Page() const { return m_page; }
    int32_t PagesRead() const;
    // EntitiesRead: the entities of every page read so far.
    int64_t EntitiesRead() const { return m_entities; }

    // Iterator walks the pages for range-for; begin() reads the first page.
    class Iterator {
    public:
        explicit Iterator(ODataPages* pages) : m_pages(pages) {}
        const ODataObject& operator*() const { return m_pages->Page(); }
        const ODataObject* operator->() const { return &m_pages->Page(); }
        Iterator& operator++() {
            if (!m_pages->Next()) m_pages = nullptr;
            return *this;
        }
        bool operator==(const Iterator& other) const { return m_pages == other.m_pages; }
        bool operator!=(const Iterator& other) const { return m_pages != other.m_pages; }

    private:
        ODataPages* m_pages;
    };
    Iterator begin() { return Next() ? Iterator(this) : Iterator(nullptr); }
    Iterator end() { return Iterator(nullptr); }

    // Library-internal.
    explicit ODataPages(std::unique_ptr<OData::PageReader> reader);

private:
    std::unique_ptr<OData::PageReader> m_reader;
    ODataObject m_page;
    int64_t m_entities = 0;
};

}  // namespace Korvath
