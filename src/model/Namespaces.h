// XML namespace values fixed by the published Atom, OData and CSDL standards.
#pragma once

#include <string>

namespace OData::Ns {

inline const std::u16string Atom = u"http://www.w3.org/2005/Atom";
inline const std::u16string Data = u"http://schemas.microsoft.com/ado/2007/08/dataservices";
inline const std::u16string Metadata =
    u"http://schemas.microsoft.com/ado/2007/08/dataservices/metadata";
inline const std::u16string Csdl2006 = u"http://schemas.microsoft.com/ado/2006/04/edm";
inline const std::u16string Csdl2007 = u"http://schemas.microsoft.com/ado/2007/05/edm";
inline const std::u16string Csdl2008 = u"http://schemas.microsoft.com/ado/2008/09/edm";
// OData V3 services write this CSDL version; it is probed after the three above.
inline const std::u16string Csdl2009 = u"http://schemas.microsoft.com/ado/2009/11/edm";
inline const std::u16string Edmx = u"http://schemas.microsoft.com/ado/2007/06/edmx";

}  // namespace OData::Ns
