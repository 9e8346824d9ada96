// The LV2 plug-in's own window, opened as a host opens it (the UI descriptor with instance access, on
// a window of the host's): what the plug-in changes by itself reaches the host's parameter ports, and
// values the window wrote that come back late from the host do not undo a later change.

#include "Lv2Host.h"
#include "VirtualDisplay.h"

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

namespace zelto::hosts
{
namespace
{

// The plug-in's window inside a top-level window of the "host", with every write it makes kept.
class Lv2Window
{
public:
    explicit Lv2Window (Lv2Instance& plugin) : plugin_ (plugin)
    {
        library_ = dlopen ((std::string (ZELTO_LV2_BUNDLE) + "/libZelto.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library_ == nullptr)
            return;
        const auto entry = reinterpret_cast<const LV2UI_Descriptor* (*) (uint32_t)> (dlsym (library_, "lv2ui_descriptor"));
        descriptor_ = entry != nullptr ? entry (0) : nullptr;
        display_ = XOpenDisplay (nullptr);
        if (descriptor_ == nullptr || display_ == nullptr)
            return;
        parent_ = XCreateSimpleWindow (display_, DefaultRootWindow (display_), 0, 0, 1000, 700, 0, 0, 0);
        XMapWindow (display_, parent_);
        XFlush (display_);

        features_[0] = { LV2_URID__map, plugin.uridMap() };
        features_[1] = { LV2_INSTANCE_ACCESS_URI, plugin.handle() };
        features_[2] = { LV2_UI__parent, reinterpret_cast<void*> (parent_) };
        const LV2_Feature* list[] = { &features_[0], &features_[1], &features_[2], nullptr };
        const auto write = [] (LV2UI_Controller self, uint32_t port, uint32_t size, uint32_t protocol, const void* data) {
            if (protocol == 0 && size == sizeof (float))
                static_cast<Lv2Window*> (self)->written_.emplace_back (int (port), *static_cast<const float*> (data));
        };
        LV2UI_Widget widget = nullptr;
        handle_ = descriptor_->instantiate (descriptor_, kPluginUri, ZELTO_LV2_BUNDLE, write, this, &widget, list);
        idle_ = static_cast<const LV2UI_Idle_Interface*> (descriptor_->extension_data (LV2_UI__idleInterface));
    }

    ~Lv2Window()
    {
        if (handle_ != nullptr)
            descriptor_->cleanup (handle_);
        if (display_ != nullptr)
        {
            XDestroyWindow (display_, parent_);
            XCloseDisplay (display_);
        }
        if (library_ != nullptr)
            dlclose (library_);
    }

    bool open() const { return handle_ != nullptr && idle_ != nullptr; }

    // Gives the window the host's idle calls for `ms` milliseconds, or until `done` says so.
    bool idleUntil (const std::function<bool()>& done, int ms = 10000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (ms);
        while (std::chrono::steady_clock::now() < deadline)
        {
            idle_->idle (handle_);
            if (done && done())
                return true;
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
        return false;
    }

    // The last value written to the port of parameter `id`, or NaN.
    float lastWritten (const char* id) const
    {
        const int port = Lv2Instance::portIndex (id);
        for (auto it = written_.rbegin(); it != written_.rend(); ++it)
            if (it->first == port)
                return it->second;
        return std::numeric_limits<float>::quiet_NaN();
    }

    std::vector<std::pair<int, float>> written_;

private:
    Lv2Instance& plugin_;
    void* library_ = nullptr;
    const LV2UI_Descriptor* descriptor_ = nullptr;
    Display* display_ = nullptr;
    Window parent_ = 0;
    LV2_Feature features_[3];
    LV2UI_Handle handle_ = nullptr;
    const LV2UI_Idle_Interface* idle_ = nullptr;
};

// What a desktop's window manager defines on a display: JUCE looks these atoms up without making
// them, and sends requests with the missing ones (atom 0) that a bare virtual display refuses.
class WindowManagerAtoms : public ::testing::Environment
{
public:
    void SetUp() override
    {
        // held open to the end: when its last client leaves, an X server resets and forgets its atoms
        display = XOpenDisplay (nullptr);
        ASSERT_NE (display, nullptr);
        for (const char* name : { "KWM_WIN_DECORATION", "WM_CHANGE_STATE", "WM_DELETE_WINDOW", "WM_PROTOCOLS", "WM_STATE",
                                  "WM_TAKE_FOCUS", "_KDE_NET_WM_WINDOW_TYPE_OVERRIDE", "_MOTIF_WM_HINTS", "_NET_FRAME_EXTENTS",
                                  "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_PING", "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN",
                                  "_NET_WM_STATE_HIDDEN", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_COMBO",
                                  "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WORKAREA", "_WIN_HINTS" })
            XInternAtom (display, name, False);
        XFlush (display);
    }

    void TearDown() override
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

    Display* display = nullptr;
};

TEST (Lv2Window, WritesWhatThePluginChangedToTheHostsPortsAndLateEchoesUndoNothing)
{
    ASSERT_NE (Lv2World::get().plugin, nullptr);
    Lv2Instance plugin (48000.0, 256);
    ASSERT_TRUE (plugin.valid());
    plugin.run (256);
    const auto valueInState = [&] (const std::string& id) {
        const auto state = plugin.savedState();
        const auto* param = state != nullptr ? state->getChildByAttribute ("id", id) : nullptr;
        return param != nullptr ? float (param->getDoubleAttribute ("value", -1.0)) : -1.0f;
    };

    Lv2Window window (plugin);
    ASSERT_TRUE (window.open());
    window.idleUntil ({}, 300);
    EXPECT_TRUE (window.written_.empty()) << "host and plug-in agree: nothing to write";

    // the plug-in changes by itself (a kit chosen without the host's ports: Tape Disco)
    ASSERT_TRUE (plugin.restoreProgramOnly (2));
    plugin.run (256);
    const float tapeDisco = valueInState ("bd_decay");
    ASSERT_NE (tapeDisco, 44.0f);
    ASSERT_TRUE (window.idleUntil ([&] { return window.lastWritten ("bd_decay") == tapeDisco; }))
        << "the window wrote " << window.lastWritten ("bd_decay") << ", the plug-in has " << tapeDisco;
    // every port written holds what the plug-in has
    for (const auto& def : parameterDefinitions())
        if (const float written = window.lastWritten (def.key.c_str()); ! std::isnan (written))
            EXPECT_EQ (written, valueInState (def.key)) << def.key;

    // before the host passes the written value on, the plug-in moves on (Dry Room); the late echo of
    // the window's own value must not take it back
    ASSERT_TRUE (plugin.restoreProgramOnly (1));
    plugin.run (256);
    const float dryRoom = valueInState ("bd_decay");
    ASSERT_NE (dryRoom, tapeDisco);
    ASSERT_TRUE (plugin.writeParameter ("bd_decay", tapeDisco));
    plugin.run (256);
    EXPECT_EQ (valueInState ("bd_decay"), dryRoom) << "a late echo undid the plug-in's change";

    // and the window brings the host's port to what the plug-in has
    EXPECT_TRUE (window.idleUntil ([&] { return window.lastWritten ("bd_decay") == dryRoom; }));

    // a change of the host's own still reaches the plug-in
    ASSERT_TRUE (plugin.writeParameter ("bd_decay", 101.0f));
    plugin.run (256);
    EXPECT_EQ (valueInState ("bd_decay"), 101.0f);
}

} // namespace
} // namespace zelto::hosts

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    // a private Xvfb, set as DISPLAY before the plug-in's JUCE opens a display, kept until the process
    // ends (the plug-in's copy closes its connection when the library goes)
    ::testing::AddGlobalTestEnvironment (new zelto::test::VirtualDisplay (true));
    ::testing::AddGlobalTestEnvironment (new zelto::hosts::WindowManagerAtoms);
    return RUN_ALL_TESTS();
}
