// The one failure of a handshake step that is raised instead of flagged: the clocks differ.
#pragma once

#include "sso/CSSOExp.h"

namespace OData {

namespace SsoMessage {
inline constexpr int32_t ClockSkewCode = 4;
inline const std::u16string ClockSkew = u"The clocks on the client and server machines are skewed.";
}  // namespace SsoMessage

// CSSOClockExp reports that client and server (or the KDC) disagree on the time by more than
// the realm allows; it always carries code 4 and the fixed message.
class CSSOClockExp : public CSSOExp {
public:
    CSSOClockExp() : CSSOExp(SsoMessage::ClockSkewCode, SsoMessage::ClockSkew) {}
};

}  // namespace OData
