#include "korvath/ODataPages.h"

#include "api/CoreCall.h"
#include "core/OObject.h"
#include "core/PageReader.h"

namespace Korvath {

ODataPages::ODataPages() = default;
ODataPages::~ODataPages() = default;
ODataPages::ODataPages(ODataPages&& other) noexcept = default;
ODataPages& ODataPages::operator=(ODataPages&& other) noexcept = default;

ODataPages::ODataPages(std::unique_ptr<OData::PageReader> reader) : m_reader(std::move(reader)) {}

bool ODataPages::Next() {
    // The page in hand goes before the next one is read, so two pages never live at once.
    m_page = ODataObject();
    if (!m_reader || m_reader->done()) return false;
    OData::OObject page = translateErrors([&] { return m_reader->next(); });
    if (page.isNull()) return false;
    *m_page.GetCurrentObject() = std::move(page);
    m_entities += m_page.Count();
    return true;
}

int32_t ODataPages::PagesRead() const {
    return m_reader ? static_cast<int32_t>(m_reader->pagesRead()) : 0;
}

}  // namespace Korvath
