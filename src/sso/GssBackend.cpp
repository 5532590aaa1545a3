// Mechanisms, flag translation and error classification of the GSS backend.
#include "sso/GssBackend.h"

namespace OData::Gss {

namespace {

// Object identifiers in DER form: SPNEGO 1.3.6.1.5.5.2, NTLMSSP 1.3.6.1.4.1.311.2.2.10.
unsigned char spnegoOid[] = {0x2b, 0x06, 0x01, 0x05, 0x05, 0x02};
unsigned char ntlmOid[] = {0x2b, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x02, 0x0a};
// The descriptors point at the arrays above instead of copying them, so both need static storage;
// sizeof gives the exact byte count, with no terminator.
gss_OID_desc spnegoMechanism{sizeof spnegoOid, spnegoOid};
gss_OID_desc ntlmMechanism{sizeof ntlmOid, ntlmOid};

struct AttributeFlag {
    uint32_t attribute;
    OM_uint32 gssFlag;
};

// Both translations walk this one table, so a new row takes effect in each direction; an attribute
// without a row is silently dropped.
constexpr AttributeFlag attributeFlags[] = {
    {RequestedAttribute::Delegate, GSS_C_DELEG_FLAG},
    {RequestedAttribute::MutualAuth, GSS_C_MUTUAL_FLAG},
    {RequestedAttribute::ReplayDetect, GSS_C_REPLAY_FLAG},
    {RequestedAttribute::SequenceDetect, GSS_C_SEQUENCE_FLAG},
    {RequestedAttribute::Confidentiality, GSS_C_CONF_FLAG},
    {RequestedAttribute::Identify, GSS_C_IDENTIFY_FLAG},
};

}  // namespace

gss_OID mechanismFor(Package package) {
    switch (package) {
        case Package::Kerberos:
            return gss_mech_krb5;
        case Package::Negotiate:
            return &spnegoMechanism;
        case Package::NTLM:
            return &ntlmMechanism;
    }
    // Reached only by a value cast from outside the enum; Credential's constructor checks for null
    // and stays unacquired.
    return nullptr;
}

OM_uint32 toGssFlags(uint32_t attributes) {
    OM_uint32 flags = 0;
    for (const AttributeFlag& entry : attributeFlags) {
        if ((attributes & entry.attribute) != 0) {
            flags |= entry.gssFlag;
        }
    }
    return flags;
}

uint32_t fromGssFlags(OM_uint32 flags) {
    uint32_t attributes = 0;
    for (const AttributeFlag& entry : attributeFlags) {
        // A granted flag with no row, such as GSS_C_INTEG_FLAG, does not show up in the result.
        if ((flags & entry.gssFlag) != 0) {
            attributes |= entry.attribute;
        }
    }
    return attributes;
}

bool isClockSkew(OM_uint32 minor) {
    // The krb5 codes are negative signed constants while the minor status is unsigned 32-bit;
    // without the casts, a 64-bit long comparison would never match.
    return minor == static_cast<OM_uint32>(KRB5KRB_AP_ERR_SKEW) ||
           minor == static_cast<OM_uint32>(KRB5_KDCREP_SKEW);
}

}  // namespace OData::Gss
