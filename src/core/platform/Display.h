#pragma once
// Whether a window could be shown, asked of the environment and the display
// servers' sockets alone: no toolkit is loaded for it, so a run that needs
// no window never pays for one, and a display that is gone (a DISPLAY left
// in a crontab, a closed ssh -X) is found out before anything depends on it.
#include <functional>
#include <vector>
#include <string>

namespace platform {

enum class TDisplay {
    Answers,      // an X or Wayland display server takes a connection
    None,         // none is named, or the one named does not answer
    Unsure,       // one is named that cannot be asked here (a remote host)
    Offscreen,    // QT_QPA_PLATFORM names a platform that shows nothing
    AsRequested,  // QT_QPA_PLATFORM names a platform of its own (a frame buffer, VNC)
};

// The environment a display is looked for in (nullptr = unset).
struct TDisplayEnv {
    const char* QtPlatform = nullptr;  // QT_QPA_PLATFORM
    const char* Display = nullptr;     // DISPLAY
    const char* WaylandDisplay = nullptr;
    const char* RuntimeDir = nullptr;  // XDG_RUNTIME_DIR, where Wayland sockets live
};

// Where a display server listens: a local socket (a leading NUL byte names
// one in the abstract namespace), or a TCP port on a host.
struct TDisplaySocket {
    std::string Path;
    std::string Host;
    int Port = 0;
    bool operator==(const TDisplaySocket&) const = default;
};
// Answers 1 when a connection was taken, 0 when refused or nobody listens,
// -1 when it cannot be told.
using TConnect = std::function<int(const TDisplaySocket&)>;

// Connects to `socket` for real, waiting a second at most.
int ConnectDisplay(const TDisplaySocket& socket);

// The rule, for tests: what `env` names, asked through `connect`.
TDisplay ProbeDisplay(const TDisplayEnv& env, const TConnect& connect);
// This process's environment, asked through real sockets.
TDisplay ProbeDisplay();

// Where the X display `display` (":0", "unix:1.0", "localhost:10.0") is
// served, in the order a client tries; empty when the name is not one.
std::vector<TDisplaySocket> XSockets(const std::string& display);

}  // namespace platform
