// Process-wide start-up and shut-down of the network layer: the resolver thread and the TLS
// library's one client context. Calls are counted: the first NetStartup starts, the
// NetShutdown that balances the last one stops, and a later NetStartup starts afresh.
//
// Start-up itself touches no TLS: the TLS library is initialised, and the client context made,
// by the first secure connection (NetAcquireClientContext, tls_client_context.cpp), so that a
// program that never opens one neither loads nor initialises the library.
#pragma once

#include <openssl/types.h>

// Starts the layer on the first call; every call counts one reference. True when it is
// started (POSIX sockets need no library start-up of their own).
bool NetStartup();
// Drops one reference; the last one stops the resolver thread and frees the TLS context.
// Without a matching NetStartup it does nothing.
void NetShutdown();

// The TLS client context with a reference for the caller (release it with SSL_CTX_free), or
// null when the network layer is not started or the library cannot make one.
SSL_CTX* NetAcquireClientContext();

namespace net_detail {

// What the layer keeps for the TLS part between start-up and the last shut-down: the context
// and how to free it (the TLS part's own function, so that this file calls nothing of the
// library).
struct TlsSlot {
    void* context = nullptr;
    void (*release)(void* context) = nullptr;
};

// Runs `use` under the layer's lock with the slot; false (and `use` not run) when the layer is
// not started.
bool WithStartedLayer(void (*use)(TlsSlot& slot, void* argument), void* argument);

}  // namespace net_detail
