// The vocabulary of the security context classes: packages, credential uses, the flags a caller
// asks for, and the opaque handles. Nothing here depends on the platform's security library.
#pragma once

#include <cstdint>

namespace OData {

// Package names the security package a credential or context belongs to. A value outside the
// enumerators names no package: acquiring credentials for it fails.
enum class Package : int32_t {
    Negotiate = 0,
    Kerberos = 1,
    NTLM = 2,
};

// CredentialType: what the credentials are for. A value outside the enumerators asks for
// neither use, and acquiring credentials for it fails.
enum class CredentialType : int32_t {
    Outbound = 0,  // starting contexts (the client side)
    Inbound = 1,   // accepting contexts (the server side)
};

// ContextAttributeFlags are what a caller of ClientContext asks for; they combine with `|`.
enum class ContextAttributeFlags : uint32_t {
    None = 0,
    Delegate = 1,    // delegation, and with it mutual authentication
    Identify = 2,    // an identify-level context
    MutualAuth = 4,  // mutual authentication
};

constexpr ContextAttributeFlags operator|(ContextAttributeFlags a, ContextAttributeFlags b) {
    return static_cast<ContextAttributeFlags>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}

// hasFlag: true when every bit of `flag` is set in `flags`.
constexpr bool hasFlag(ContextAttributeFlags flags, ContextAttributeFlags flag) {
    return (static_cast<uint32_t>(flags) & static_cast<uint32_t>(flag)) ==
           static_cast<uint32_t>(flag);
}

// RequestedAttribute holds the attribute numbers a context step requests and reports. They keep
// the values of the Windows security interface (ISC_REQ_*), so that requested and granted sets
// read the same on every backend; each backend translates them to its own flags in one place.
namespace RequestedAttribute {
inline constexpr uint32_t Delegate = 0x1;
inline constexpr uint32_t MutualAuth = 0x2;
inline constexpr uint32_t ReplayDetect = 0x4;
inline constexpr uint32_t SequenceDetect = 0x8;
inline constexpr uint32_t Confidentiality = 0x10;
inline constexpr uint32_t Connection = 0x800;
inline constexpr uint32_t Identify = 0x20000;
// Base is what every step asks for; steps after the first ask for exactly this.
inline constexpr uint32_t Base = Connection | Confidentiality | SequenceDetect | ReplayDetect;
}  // namespace RequestedAttribute

// firstStepAttributes: the set the first step of a client context requests for `flags`
// (0x81c; 0x81f with Delegate; 0x2 added by MutualAuth; 0x20000 added by Identify).
constexpr uint32_t firstStepAttributes(ContextAttributeFlags flags) {
    uint32_t attributes = RequestedAttribute::Base;
    if (hasFlag(flags, ContextAttributeFlags::Delegate)) {
        attributes |= RequestedAttribute::Delegate | RequestedAttribute::MutualAuth;
    }
    if (hasFlag(flags, ContextAttributeFlags::MutualAuth)) {
        attributes |= RequestedAttribute::MutualAuth;
    }
    if (hasFlag(flags, ContextAttributeFlags::Identify)) {
        attributes |= RequestedAttribute::Identify;
    }
    return attributes;
}

// MaxTokenSize: the largest token one step may produce; a larger one fails the step.
inline constexpr uint32_t MaxTokenSize = 0x3000;

// CredentialHandle is a copy of a credential's handle in two machine words, as the platform
// hands it out. It owns nothing; it is valid while the Credential it came from lives.
struct CredentialHandle {
    uintptr_t lower = 0;
    uintptr_t upper = 0;
};

}  // namespace OData
