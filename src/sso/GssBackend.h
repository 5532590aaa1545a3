// The backend-facing side of the security context classes over GSS-API (MIT Kerberos). Only the
// Gss*.cpp files include this header; the interface headers stay free of GSS types.
#pragma once

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_ext.h>
#include <gssapi/gssapi_krb5.h>

#include <cstdint>
#include <utility>

#include "sso/ClientContext.h"

namespace OData::Gss {

// Holder owns one GSS object whose empty value is the value-initialised T and releases it with
// Free. Move-only; a move leaves the source empty.
template <typename T, void (*Free)(T&)>
class Holder {
public:
    Holder() = default;
    ~Holder() { reset(); }
    Holder(Holder&& other) noexcept : value_(std::exchange(other.value_, T{})) {}
    Holder& operator=(Holder&& other) noexcept {
        if (this != &other) {
            reset();
            value_ = std::exchange(other.value_, T{});
        }
        return *this;
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    T get() const { return value_; }
    explicit operator bool() const { return value_ != T{}; }
    // out: the slot a GSS call creates the object in; anything held before is released first.
    T* out() {
        reset();
        return &value_;
    }
    // inout: the slot for calls that take the object and may replace it (a context step).
    T* inout() { return &value_; }
    // release hands the object over to the caller, who must free it.
    T release() { return std::exchange(value_, T{}); }
    void reset() {
        if (value_ != T{}) {
            Free(value_);
        }
        value_ = T{};
    }

private:
    T value_{};
};

inline void freeName(gss_name_t& name) {
    OM_uint32 minor = 0;
    gss_release_name(&minor, &name);
}
inline void freeCredential(gss_cred_id_t& credential) {
    OM_uint32 minor = 0;
    gss_release_cred(&minor, &credential);
}
inline void freeContext(gss_ctx_id_t& context) {
    OM_uint32 minor = 0;
    gss_delete_sec_context(&minor, &context, nullptr);
}

using Name = Holder<gss_name_t, freeName>;
using CredentialId = Holder<gss_cred_id_t, freeCredential>;
using SecurityContext = Holder<gss_ctx_id_t, freeContext>;

// Buffer owns a buffer the GSS library allocated (an output token, a displayed name).
class Buffer {
public:
    Buffer() = default;
    ~Buffer() { reset(); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    gss_buffer_t out() {
        reset();
        return &value_;
    }
    const unsigned char* data() const { return static_cast<const unsigned char*>(value_.value); }
    size_t size() const { return value_.length; }
    void reset() {
        if (value_.value != nullptr) {
            OM_uint32 minor = 0;
            gss_release_buffer(&minor, &value_);
        }
        value_ = gss_buffer_desc{0, nullptr};
    }

private:
    gss_buffer_desc value_{0, nullptr};
};

// mechanismFor: the GSS mechanism that stands in for a package. Kerberos is the krb5 mechanism
// itself (not SPNEGO), so that a failed step reports krb5 error codes as its minor status and a
// clock difference can be told apart; Negotiate is SPNEGO; NTLM is the NTLMSSP mechanism, which
// exists only where a plug-in (gss-ntlmssp) provides it. Null for a value outside the packages.
gss_OID mechanismFor(Package package);

// toGssFlags / fromGssFlags translate between the attribute numbers the classes keep
// (RequestedAttribute) and GSS request flags. This is the only place that knows both.
// Connection has no GSS counterpart: GSS contexts always belong to one connection.
OM_uint32 toGssFlags(uint32_t attributes);
uint32_t fromGssFlags(OM_uint32 flags);

// isClockSkew: the minor status of a failed krb5 step says the clocks differ (checked on the
// acceptor or reported by the KDC).
bool isClockSkew(OM_uint32 minor);

}  // namespace OData::Gss

namespace OData {

struct Credential::Backend {
    Gss::CredentialId handle;
};

struct Context::Backend {
    Gss::SecurityContext handle;
    Gss::Name target;
};

}  // namespace OData
