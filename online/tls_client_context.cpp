// The TLS client context of the network layer, made by the first secure connection of a
// start-up (see net_startup.h). Only TLS transports call into this file, so a program whose
// commands open no secure connection links nothing of the TLS library.
#include <openssl/ssl.h>

#include "online/net_startup.h"

namespace {

SSL_CTX* MakeClientContext() {
    // OpenSSL 3 initialises itself on first use; its error strings are asked for here, where
    // a secure connection is about to be made, rather than at every start of the program.
    if (OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS,
                         nullptr) != 1)
        return nullptr;
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (context == nullptr) return nullptr;
    // Servers are checked against the system's authorities unless a transport brings its own.
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_default_verify_paths(context);
    return context;
}

void FreeClientContext(void* context) {
    SSL_CTX_free(static_cast<SSL_CTX*>(context));
}

void TakeReference(net_detail::TlsSlot& slot, void* out) {
    if (slot.context == nullptr) {
        slot.context = MakeClientContext();
        slot.release = FreeClientContext;
    }
    auto* context = static_cast<SSL_CTX*>(slot.context);
    if (context != nullptr) SSL_CTX_up_ref(context);
    *static_cast<SSL_CTX**>(out) = context;
}

}  // namespace

SSL_CTX* NetAcquireClientContext() {
    SSL_CTX* context = nullptr;
    if (!net_detail::WithStartedLayer(TakeReference, &context)) return nullptr;
    return context;
}
