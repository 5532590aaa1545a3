// The names of the Edm primitive types, as metadata and payloads spell them, in one place.
#pragma once

#include <string>

namespace OData::EdmType {

inline const std::u16string Prefix = u"Edm.";
inline const std::u16string Binary = u"Edm.Binary";
inline const std::u16string Boolean = u"Edm.Boolean";
inline const std::u16string Byte = u"Edm.Byte";
inline const std::u16string DateTime = u"Edm.DateTime";
inline const std::u16string DateTimeOffset = u"Edm.DateTimeOffset";
inline const std::u16string Decimal = u"Edm.Decimal";
inline const std::u16string Double = u"Edm.Double";
inline const std::u16string Guid = u"Edm.Guid";
inline const std::u16string Int16 = u"Edm.Int16";
inline const std::u16string Int32 = u"Edm.Int32";
inline const std::u16string Int64 = u"Edm.Int64";
inline const std::u16string SByte = u"Edm.SByte";
inline const std::u16string Single = u"Edm.Single";
inline const std::u16string String = u"Edm.String";
inline const std::u16string Time = u"Edm.Time";

}  // namespace OData::EdmType
