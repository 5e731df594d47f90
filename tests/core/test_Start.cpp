// How the program starts, decided before any toolkit is loaded: which display
// the environment names, whether it answers, and whether the run then shows
// windows, runs on standard output, or says the window needs a display.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <map>

#include "TestSupport.h"
#include "core/platform/Descriptors.h"
#include "core/platform/Display.h"
#include "core/run/uStart.h"

using platform::TDisplay;
using platform::TDisplaySocket;

namespace {

const std::string kX0 = "/tmp/.X11-unix/X0";
const std::string kAbstractX0 = std::string(1, '\0') + kX0;

// Sockets that answer (1), refuse (absent: 0) or cannot be told (-1).
struct FakeSockets {
    std::map<std::string, int> Answers;
    std::vector<std::string> Asked;
    int operator()(const TDisplaySocket& s) {
        const std::string key = s.Path.empty() ? s.Host + ":" + std::to_string(s.Port) : s.Path;
        Asked.push_back(key);
        const auto it = Answers.find(key);
        return it == Answers.end() ? 0 : it->second;
    }
};

TDisplay Probe(const platform::TDisplayEnv& env, FakeSockets& sockets) {
    return platform::ProbeDisplay(env, [&](const TDisplaySocket& s) { return sockets(s); });
}

}  // namespace

TEST(Display, XDisplayNamesAndWhereTheyAreServed) {
    const TDisplaySocket local0{kAbstractX0, {}, 0};
    const TDisplaySocket path0{kX0, {}, 0};
    EXPECT_EQ(platform::XSockets(":0"), (std::vector<TDisplaySocket>{local0, path0}));
    EXPECT_EQ(platform::XSockets(":0.1"), (std::vector<TDisplaySocket>{local0, path0}));
    EXPECT_EQ(platform::XSockets("unix:0"), (std::vector<TDisplaySocket>{local0, path0}));
    EXPECT_EQ(platform::XSockets("localhost:10.0"), (std::vector<TDisplaySocket>{{{}, "localhost", 6010}}));
    EXPECT_EQ(platform::XSockets("tcp/127.0.0.1:2"), (std::vector<TDisplaySocket>{{{}, "127.0.0.1", 6002}}));
    for (const char* bad : {"", "0", ":", ":x", "host", ":123456"}) EXPECT_TRUE(platform::XSockets(bad).empty()) << bad;
}

// What the environment names, and what answers there.
TEST(Display, ProbeFollowsThePlatformAndTheSockets) {
    struct Case {
        const char* what;
        platform::TDisplayEnv env;
        std::map<std::string, int> answers;
        TDisplay expected;
    };
    const Case cases[] = {
        {"nothing named", {}, {}, TDisplay::None},
        {"an X display that answers", {nullptr, ":0", nullptr, nullptr}, {{kAbstractX0, 1}}, TDisplay::Answers},
        {"its socket file only", {nullptr, ":0", nullptr, nullptr}, {{kX0, 1}}, TDisplay::Answers},
        {"a stale DISPLAY", {nullptr, ":99", nullptr, nullptr}, {}, TDisplay::None},
        {"a closed ssh -X", {nullptr, "localhost:10.0", nullptr, nullptr}, {}, TDisplay::None},
        {"a remote host", {nullptr, "far:0", nullptr, nullptr}, {{"far:6000", -1}}, TDisplay::Unsure},
        {"Wayland in the runtime folder", {nullptr, nullptr, "wayland-1", "/run/user/7"},
         {{"/run/user/7/wayland-1", 1}}, TDisplay::Answers},
        {"a stale Wayland, X answers", {nullptr, ":0", "wayland-1", "/run/user/7"}, {{kX0, 1}}, TDisplay::Answers},
        {"Wayland named but gone", {nullptr, nullptr, "wayland-1", "/run/user/7"}, {}, TDisplay::None},
        {"QT_QPA_PLATFORM=wayland, no compositor", {"wayland", nullptr, nullptr, "/run/user/7"}, {},
         TDisplay::None},
        {"QT_QPA_PLATFORM=wayland, default socket", {"wayland", nullptr, nullptr, "/run/user/7"},
         {{"/run/user/7/wayland-0", 1}}, TDisplay::Answers},
        {"QT_QPA_PLATFORM=xcb, stale DISPLAY", {"xcb", ":99", nullptr, nullptr}, {}, TDisplay::None},
        {"QT_QPA_PLATFORM=xcb, no DISPLAY, Wayland there", {"xcb", nullptr, "/w", nullptr}, {{"/w", 1}},
         TDisplay::None},
        {"QT_QPA_PLATFORM=xcb;wayland, X answers", {"xcb;wayland", ":0", nullptr, nullptr}, {{kX0, 1}},
         TDisplay::Answers},
        {"offscreen", {"offscreen", ":0", nullptr, nullptr}, {{kX0, 1}}, TDisplay::Offscreen},
        {"minimal", {"minimal", nullptr, nullptr, nullptr}, {}, TDisplay::Offscreen},
        {"a frame buffer", {"linuxfb:fb=/dev/fb0", nullptr, nullptr, nullptr}, {}, TDisplay::AsRequested},
    };
    for (const Case& c : cases) {
        FakeSockets sockets{c.answers, {}};
        EXPECT_EQ(Probe(c.env, sockets), c.expected) << c.what;
    }
}

// A two-argument run shows windows only where they are surely seen; the
// window refuses only a display surely gone.
TEST(Start, WindowsHeadlessOrNoDisplay) {
    using D = TDisplay;
    const struct {
        D display;
        TStart unattended;
        TStart window;
    } cases[] = {
        {D::Answers, TStart::Windows, TStart::Windows},     {D::None, TStart::Headless, TStart::NoDisplay},
        {D::Unsure, TStart::Headless, TStart::Windows},     {D::Offscreen, TStart::Headless, TStart::Windows},
        {D::AsRequested, TStart::Windows, TStart::Windows},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ChooseStart(true, c.display), c.unattended) << static_cast<int>(c.display);
        EXPECT_EQ(ChooseStart(false, c.display), c.window) << static_cast<int>(c.display);
    }
}

// Through real sockets: a listening socket in the runtime folder answers;
// once it is gone nothing does.
TEST(Display, RealSocketsAnswerOrNot) {
    testsupport::TempDir runtime;
    const std::string path = runtime / "wayland-7";
    platform::TFd server(::socket(AF_UNIX, SOCK_STREAM, 0));
    ASSERT_GE(server.get(), 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(server.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(server.get(), 4), 0);
    platform::TDisplayEnv env;
    env.QtPlatform = "wayland";
    env.WaylandDisplay = "wayland-7";
    env.RuntimeDir = runtime.path().c_str();
    EXPECT_EQ(platform::ProbeDisplay(env, platform::ConnectDisplay), TDisplay::Answers);
    server.reset();
    EXPECT_EQ(platform::ProbeDisplay(env, platform::ConnectDisplay), TDisplay::None) << "a socket left by a dead server";
    ::unlink(path.c_str());
    EXPECT_EQ(platform::ProbeDisplay(env, platform::ConnectDisplay), TDisplay::None);
}
