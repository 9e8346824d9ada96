// The X11 declarations are needed here only, and their macros (None, Bool, Status …) stay in this file.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "WindowFill.h"

namespace zelto
{

bool windowManagerFillsScreen (const juce::ComponentPeer* peer)
{
    // An existing X11 connection is used as it is; none is opened for the question.
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = system != nullptr ? system->getDisplay() : nullptr;
    if (peer == nullptr || display == nullptr)
        return false;
    const auto window = ::Window (reinterpret_cast<juce::pointer_sized_uint> (peer->getNativeHandle()));

    juce::XWindowSystemUtilities::ScopedXLock lock;
    using Atoms = juce::XWindowSystemUtilities::Atoms;
    // getIfExists() does not create the atom. None means that nobody has named it on this server,
    // so no window can carry it.
    const Atom state = Atoms::getIfExists (display, "_NET_WM_STATE");
    if (state == None)
        return false;
    const Atom vertical = Atoms::getIfExists (display, "_NET_WM_STATE_MAXIMIZED_VERT");
    const Atom horizontal = Atoms::getIfExists (display, "_NET_WM_STATE_MAXIMIZED_HORZ");
    const Atom fullScreen = Atoms::getIfExists (display, "_NET_WM_STATE_FULLSCREEN");

    // Reads at most 64 atoms and leaves the property in place; a window without it fails the type
    // check below.
    const juce::XWindowSystemUtilities::GetXProperty property (display, window, state, 0, 64, false, XA_ATOM);
    if (! property.success || property.actualType != XA_ATOM || property.actualFormat != 32 || property.data == nullptr)
        return false;
    // 32-bit items arrive as longs
    const auto* items = reinterpret_cast<const unsigned long*> (property.data);
    bool maximisedVertically = false, maximisedHorizontally = false;
    for (unsigned long i = 0; i < property.numItems; ++i)
    {
        // The None test keeps a state unknown to the server from matching an item of value 0.
        if (fullScreen != None && items[i] == fullScreen)
            return true;
        maximisedVertically = maximisedVertically || (vertical != None && items[i] == vertical);
        maximisedHorizontally = maximisedHorizontally || (horizontal != None && items[i] == horizontal);
    }
    // Each direction is an atom of its own and they come in any order, so a window maximised in
    // height alone gives false.
    return maximisedVertically && maximisedHorizontally;
}

} // namespace zelto
