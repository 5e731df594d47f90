#include "core/platform/Display.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/platform/Descriptors.h"

namespace platform {

namespace {

constexpr int kXPortBase = 6000;
constexpr int kConnectTimeoutMs = 1000;

bool IsSet(const char* value) { return value != nullptr && *value != '\0'; }

// The first platform Qt would try: QT_QPA_PLATFORM may list several with
// ';' and give options after ':'.
std::string FirstPlatform(std::string_view value) {
    const auto end = value.find_first_of(";:");
    return std::string(value.substr(0, end));
}

bool AllDigits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

std::vector<TDisplaySocket> WaylandSockets(const TDisplayEnv& env, const char* name) {
    const std::string display = IsSet(name) ? name : "wayland-0";
    if (display.front() == '/') return {{display, {}, 0}};
    if (!IsSet(env.RuntimeDir)) return {};
    std::string dir = env.RuntimeDir;
    if (dir.back() != '/') dir += '/';
    return {{dir + display, {}, 0}};
}

// 1 when any socket answers, 0 when none does, -1 when one could not be told.
int AnyAnswers(const std::vector<TDisplaySocket>& sockets, const TConnect& connect) {
    int result = 0;
    for (const TDisplaySocket& socket : sockets) {
        const int answer = connect(socket);
        if (answer == 1) return 1;
        if (answer < 0) result = -1;
    }
    return result;
}

TDisplay FromAnswer(int answer) {
    return answer > 0 ? TDisplay::Answers : answer == 0 ? TDisplay::None : TDisplay::Unsure;
}

int WaitConnected(int fd) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, kConnectTimeoutMs) != 1) return -1;
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return -1;
    return err == 0 ? 1 : (err == ECONNREFUSED || err == ENOENT) ? 0 : -1;
}

int ConnectLocal(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return -1;
    std::memcpy(address.sun_path, path.data(), path.size());
    // An abstract name is exactly its bytes; a path ends at its NUL.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() +
                                               (path.front() == '\0' ? 0 : 1));
    const TFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) return -1;
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) == 0) return 1;
    if (errno == EINPROGRESS || errno == EAGAIN) return WaitConnected(fd.get());
    return (errno == ECONNREFUSED || errno == ENOENT) ? 0 : -1;
}

int ConnectTcp(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    // Names are looked up only when they are addresses or this machine's
    // own: a lookup of a remote name may hang a run on the network.
    hints.ai_flags = AI_NUMERICSERV | (host == "localhost" ? 0 : AI_NUMERICHOST);
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
    int result = 0;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        const TFd fd(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol));
        if (fd.get() < 0) {
            result = -1;
            continue;
        }
        int answer = 0;
        if (::connect(fd.get(), a->ai_addr, a->ai_addrlen) == 0)
            answer = 1;
        else if (errno == EINPROGRESS)
            answer = WaitConnected(fd.get());
        else
            answer = errno == ECONNREFUSED ? 0 : -1;
        if (answer == 1) {
            result = 1;
            break;
        }
        if (answer < 0) result = -1;
    }
    ::freeaddrinfo(found);
    return result;
}

}  // namespace

int ConnectDisplay(const TDisplaySocket& socket) {
    return socket.Path.empty() ? ConnectTcp(socket.Host, socket.Port) : ConnectLocal(socket.Path);
}

std::vector<TDisplaySocket> XSockets(const std::string& display) {
    // [host]:number[.screen]; a host of "unix" (or none) is this machine's
    // local socket, any other host is reached over TCP.
    const auto colon = display.rfind(':');
    if (colon == std::string::npos) return {};
    std::string host = display.substr(0, colon);
    std::string number = display.substr(colon + 1);
    if (const auto dot = number.find('.'); dot != std::string::npos) number.resize(dot);
    if (!AllDigits(number) || number.size() > 5) return {};
    // "tcp/host" and "unix/host" name the transport.
    bool tcp = false;
    if (const auto slash = host.find('/'); slash != std::string::npos && host.front() != '/') {
        tcp = host.substr(0, slash) != "unix";
        host = host.substr(slash + 1);
    }
    if (!host.empty() && host.front() == '/') return {{host + ":" + number, {}, 0}};
    if (!tcp && (host.empty() || host == "unix")) {
        const std::string path = "/tmp/.X11-unix/X" + number;
        return {{std::string(1, '\0') + path, {}, 0}, {path, {}, 0}};
    }
    return {{{}, host.empty() ? "localhost" : host, kXPortBase + std::atoi(number.c_str())}};
}

TDisplay ProbeDisplay(const TDisplayEnv& env, const TConnect& connect) {
    if (IsSet(env.QtPlatform)) {
        const std::string platform = FirstPlatform(env.QtPlatform);
        if (platform == "xcb")
            return IsSet(env.Display) ? FromAnswer(AnyAnswers(XSockets(env.Display), connect)) : TDisplay::None;
        if (platform.rfind("wayland", 0) == 0)
            return FromAnswer(AnyAnswers(WaylandSockets(env, env.WaylandDisplay), connect));
        if (platform == "eglfs" || platform == "linuxfb" || platform == "vnc" || platform == "vkkhrdisplay")
            return TDisplay::AsRequested;
        // offscreen, minimal, and whatever else no window is seen on.
        return TDisplay::Offscreen;
    }
    int answer = 0;
    if (IsSet(env.WaylandDisplay)) answer = AnyAnswers(WaylandSockets(env, env.WaylandDisplay), connect);
    if (answer != 1 && IsSet(env.Display)) {
        const int x = AnyAnswers(XSockets(env.Display), connect);
        answer = x == 1 ? 1 : (x < 0 || answer < 0) ? -1 : 0;
    }
    return FromAnswer(answer);
}

TDisplay ProbeDisplay() {
    TDisplayEnv env;
    env.QtPlatform = std::getenv("QT_QPA_PLATFORM");
    env.Display = std::getenv("DISPLAY");
    env.WaylandDisplay = std::getenv("WAYLAND_DISPLAY");
    env.RuntimeDir = std::getenv("XDG_RUNTIME_DIR");
    return ProbeDisplay(env, ConnectDisplay);
}

}  // namespace platform
