#pragma once
// The network session of the running application: website data, caches and cookies inside its data
// container (DataContainer::current()), so nothing is written under the user's own WebKit folders; an
// ephemeral session, kept in memory, when there is no container. Every web view of the application
// shares it. For the GTK backend's sources only (it names a WebKit type).
//
// Threads: main thread only. Ownership: the sessions live as long as the process, as WebKit's own state
// does; callers do not take a reference.

typedef struct _WebKitNetworkSession WebKitNetworkSession;

namespace orv {

// The session of the current data container (made on first use), with the cookie accept policy of the
// network settings applied.
WebKitNetworkSession* applicationNetworkSession();

}  // namespace orv
