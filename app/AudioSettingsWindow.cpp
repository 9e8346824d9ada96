/*
 * Shows the audio settings in one window per process and keeps it fitted to its screen.
 * showSettingsWindow() builds a Window, which owns a Content with the device selector. When the
 * selector changes size, Content posts onLayout; Window::relayout() then measures screen, anchor
 * and selector, lets the free relayout() do the sums and applies the result. The close button,
 * Escape and Done meet in close(), which empties the shared slot and deletes the window later.
 * closeSettingsWindowNow() must run before the plug-in holder goes.
 */
#include "AudioSettingsWindow.h"

namespace zelto::audiosettings
{

namespace
{

constexpr int kNarrowScreen = 700;
constexpr int kContentWidth = 500;
constexpr int kMinContentHeight = 240;
// With kButtonStrip this adds up to kMinContentHeight (188 + 52 = 240), so the content height does
// not jump where the selector passes this limit.
constexpr int kSmallSelector = 188;
constexpr int kButtonStrip = 52;
constexpr int kMinTitleBar = 40;

std::unique_ptr<Window>& settingsWindow()
{
    static std::unique_ptr<Window> window;
    return window;
}

int channelsOf (juce::AudioProcessor* processor, bool input, int fallback)
{
    // Without a processor or a first bus the fallback counts; otherwise it is the bus's default
    // layout, not the one in use.
    if (processor == nullptr)
        return fallback;
    if (auto* bus = processor->getBus (input, 0))
        return bus->getDefaultLayout().size();
    return fallback;
}

} // namespace

Layout relayout (const LayoutInput& in)
{
    const auto area = in.area.isEmpty() ? juce::Rectangle<int> (0, 0, 1280, 800) : in.area;
    const int titleBar = juce::jmax (in.window.getHeight() - in.contentHeight, kMinTitleBar);
    const bool narrow = area.getWidth() < kNarrowScreen;
    const int availableW = area.getWidth() - (narrow ? 24 : 80);
    const int availableH = area.getHeight() - (narrow ? 12 : 40);

    Layout out;
    out.contentWidth = juce::jmin (availableW, kContentWidth);
    if (in.selectorHeight < kSmallSelector)
        out.contentHeight = kMinContentHeight;
    else
    {
        int h = availableH - titleBar;
        if (h <= kMinContentHeight)
            h = kMinContentHeight;
        // Example: area 1280 by 800, title bar 40, selector 400. The room is 760 - 40 = 720 and
        // the need 400 + 52 = 452, so the content is 452 high and the window 492. On a 640 by 480
        // area the room is 428, and the selector scrolls.
        out.contentHeight = juce::jmin (h, in.selectorHeight + kButtonStrip);
    }

    // the window is the content plus its title bar, never larger than the area
    const int w = juce::jmin (out.contentWidth, area.getWidth());
    const int h = juce::jmin (out.contentHeight + titleBar, area.getHeight());
    auto window = in.window.withSize (w, h);
    if (in.centre)
        window = window.withCentre ((in.anchor.isEmpty() ? area : in.anchor).getCentre());
    window.setX (juce::jlimit (area.getX(), area.getX() + juce::jmax (area.getWidth() - w, 0), window.getX()));
    window.setY (juce::jlimit (area.getY(), area.getY() + juce::jmax (area.getHeight() - h, 0), window.getY()));
    out.window = window;
    return out;
}

// ---------------------------------------------------------------------------------------------------

Content::Content (juce::StandalonePluginHolder& holder, std::function<void()> close)
    : selector_ (holder.deviceManager, 0, channelsOf (holder.processor.get(), true, 0), 0,
                 channelsOf (holder.processor.get(), false, 2), true,
                 holder.processor != nullptr && holder.processor->producesMidi(), true, false)
{
    selector_.setSize (500, 400);
    selector_.addComponentListener (this);
    // The viewport must not delete the selector, which is a member here.
    viewport_.setViewedComponent (&selector_, false);
    viewport_.setScrollBarsShown (true, false);
    addAndMakeVisible (viewport_);
    addAndMakeVisible (doneButton_);
    doneButton_.onClick = std::move (close);
    setSize (500, 400);
}

Content::~Content()
{
    selector_.removeComponentListener (this);
}

void Content::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

void Content::resized()
{
    // At 500 by 452 the viewport gets 500 by 400 and the button 96 by 32 at (388, 410), 16 from
    // the right edge.
    const int w = getWidth(), h = getHeight();
    const int strip = juce::jmin (h, kButtonStrip);
    viewport_.setBounds (0, 0, w, h - strip);
    const int buttonWidth = juce::jmin (juce::jmax (w - 32, 0), 96);
    doneButton_.setBounds (juce::jmax (w - 32, 0) - buttonWidth + 16, (h - strip) + 10, buttonWidth, juce::jmax (strip - 20, 0));
    const int width = selector_.getHeight() > viewport_.getHeight() ? w - viewport_.getScrollBarThickness() : w;
    if (selector_.getWidth() != width)
        selector_.setSize (width, selector_.getHeight());
}

void Content::componentMovedOrResized (juce::Component& component, bool, bool wasResized)
{
    if (&component != &selector_ || ! wasResized || ! onLayout)
        return;
    // Posted, not called here: onLayout resizes this content, and resized() may then resize the
    // selector inside the very resize being reported. The weak reference covers a window deleted
    // before the message runs.
    juce::WeakReference<Content> weak (this);
    juce::MessageManager::callAsync ([weak] {
        if (auto* content = weak.get())
            if (content->onLayout)
                content->onLayout();
    });
}

// ---------------------------------------------------------------------------------------------------

Window::Window (juce::StandalonePluginHolder& holder, juce::Component* anchor)
    : juce::DocumentWindow ("Audio/MIDI Settings", juce::Colours::black, juce::DocumentWindow::closeButton, true),
      holder_ (holder),
      anchor_ (anchor)
{
    auto content = std::make_unique<Content> (holder_, [this] { close(); });
    content_ = content.get();
    setBackgroundColour (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
    setUsingNativeTitleBar (true);
    setContentOwned (content.release(), true);
    setResizable (false, false);
    // Set once the content is in place, so resizes during construction find no callback and the
    // first layout is the centred one below.
    content_->onLayout = [this] { relayout (false); };
    relayout (true);
}

void Window::relayout (bool centre)
{
    LayoutInput in;
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    const auto* display = anchor_ != nullptr ? displays.getDisplayForRect (anchor_->getScreenBounds()) : displays.getPrimaryDisplay();
    if (display != nullptr)
        in.area = display->userArea;
    if (anchor_ != nullptr)
        in.anchor = anchor_->getScreenBounds();
    // The layout places the whole window, title bar included; JUCE's bounds of a window with the
    // system's title bar are its inside only. Before the window manager has framed it, the title
    // bar is taken to be the usual height.
    int frameTop = 0;
    if (auto* peer = getPeer())
        if (const auto frame = peer->getFrameSizeIfPresent())
            frameTop = frame->getTop();
    const int titleBar = juce::jmax (frameTop, kMinTitleBar);
    // Example: the inside starts at y 100 and the title bar is 40. The window passed on starts at
    // 60 and is 40 taller, which gives the function its title bar height back. Adding 40 to the
    // resulting y returns to 100 if nothing had to move.
    in.window = getBounds().withTop (getY() - titleBar);
    in.contentHeight = content_->getHeight();
    in.selectorHeight = content_->selectorHeight();
    in.centre = centre;
    const auto out = zelto::audiosettings::relayout (in);
    content_->setSize (out.contentWidth, out.contentHeight); // the window follows its content
    setTopLeftPosition (out.window.getX(), out.window.getY() + titleBar);
}

void Window::closeButtonPressed()
{
    close();
}

bool Window::keyPressed (const juce::KeyPress& key)
{
    if (key == juce::KeyPress::escapeKey)
    {
        close();
        return true;
    }
    return juce::DocumentWindow::keyPressed (key);
}

void Window::close()
{
    holder_.saveAudioDeviceState();
    setVisible (false);
    // deleted a moment later, not from inside its own event handler; a new "audio" builds a new one
    auto& current = settingsWindow();
    // A second close finds the slot empty or holding a newer window, and must not release that
    // one.
    if (current.get() != this)
        return;
    // callAsync stores a copyable function, hence a shared pointer; the empty lambda's capture
    // keeps the window alive until the message has run.
    std::shared_ptr<Window> closing (current.release());
    juce::MessageManager::callAsync ([closing] {});
}

void showSettingsWindow (juce::StandalonePluginHolder& holder, juce::Component* editor)
{
    auto& window = settingsWindow();
    if (window == nullptr)
        window = std::make_unique<Window> (holder, editor != nullptr ? editor->getTopLevelComponent() : nullptr);
    window->setVisible (true);
    window->toFront (true);
}

void closeSettingsWindowNow()
{
    // Deleted at once, because the window refers to the holder and must not wait for a message
    // that comes after the holder has gone.
    settingsWindow().reset();
}

} // namespace zelto::audiosettings
