/*
 * Puts the panel page in the editor window and carries traffic between pages and the engine. A
 * page's message arrives on the network thread, is posted to the message thread and goes through
 * the dispatcher to the native functions; replies go back through the session, and a timer
 * broadcasts ticks to the connected pages. The editor also keeps the window's size and zoom in the
 * processor, runs the options commands and replaces the web view when its process ends. Posted
 * work holds a weak reference, since the editor may close before it runs.
 */
#include "ZeltoEditor.h"

#include "JsonRead.h"
#include "PageBundle.h"
#include "SystemBrowser.h"
#include "UiSettings.h"

#include <cmath>

namespace zelto
{

namespace
{

constexpr juce::uint32 kBackground = 0xFF0B0B0C;
constexpr double kAspect = double (ZeltoEditor::kDesignWidth) / double (ZeltoEditor::kDesignHeight);

// Not owned, and null unless a standalone shell was set, so it is checked before use.
StandaloneShell* standaloneShell = nullptr;
// Kept outside the editor so that makePanel() can give a rebuilt panel the last setting; the
// standalone ignores it.
bool keysToPanel = false; // one panel at a time takes keys

bool runsStandalone (const ZeltoProcessor& processor, ZeltoEditor::Mode mode)
{
    if (mode == ZeltoEditor::Mode::automatic)
        return processor.wrapperType == juce::AudioProcessor::wrapperType_Standalone;
    return mode == ZeltoEditor::Mode::standalone;
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// The editor

ZeltoEditor::ZeltoEditor (ZeltoProcessor& owner) : ZeltoEditor (owner, Options {})
{
}

// The order of the steps matters: the dispatcher is built on the functions, the session's messages
// need the dispatcher, and the panel's address needs the session.
ZeltoEditor::ZeltoEditor (ZeltoProcessor& owner, Options options)
    : juce::AudioProcessorEditor (owner),
      processor_ (owner),
      standalone_ (runsStandalone (owner, options.mode)),
      webView_ (options.webView)
{
    const auto stored = UiSettings::readUiObject();
    startLast_ = UiSettings::startLastOf (stored);
    functions_ = std::make_unique<PanelFunctions> (processor_, static_cast<PanelHost&> (*this), std::move (options.exchangeChoosers),
                                                   std::move (options.kitChoosers));
    juce::WeakReference<ZeltoEditor> weak (this);
    // The session is opened further down and may fail to open, so it is looked up at the time of
    // each reply and not captured here.
    dispatch_ = std::make_unique<PanelDispatch> (*functions_, [weak] (BridgeConnectionId page, std::string text) {
        if (auto* editor = weak.get())
            if (editor->session_ != nullptr)
                editor->session_->send (page, std::move (text));
    });
    ui_ = UiSettings::makeUiObject (stored, standalone_);

    BridgeSession::Owner pages;
    pages.page = [] { return panelPageHtml(); };
    // A page's messages count against it until handled here, so a page that floods the bridge waits
    // for the message thread instead of filling its queue.
    pages.acknowledges = true;
    pages.message = [weak] (BridgeConnectionId page, std::string text) {
        // network thread: hand over and return at once
        juce::MessageManager::callAsync ([weak, page, text = std::move (text)] {
            if (auto* editor = weak.get())
            {
                editor->dispatch_->handle (page, text);
                // looked up again: handling the message may have closed the editor
                if (auto* still = weak.get(); still != nullptr && still->session_ != nullptr)
                    still->session_->handled (page);
            }
        });
    };
    // May come back null; then no panel is made and paint() says why.
    session_ = BridgeSession::open (UiSettings::toText (ui_).toStdString(), std::move (pages));

    makePanel();
    openInBrowser_.onClick = [this] { openInBrowser(); };
    addChildComponent (openInBrowser_);

    setResizable (true, false);
    setResizeLimits (kDesignWidth / 2, kDesignHeight / 2, kMaxSize, kMaxSize);
    // Only the plug-in's window is held to the design's proportions; the standalone's may take
    // another shape.
    if (! standalone_)
        if (auto* aspect = getConstrainer())
            aspect->setFixedAspectRatio (kAspect);
    // A width of 0 means the processor holds no size yet, so the one in the settings file may be
    // used. A size already in the processor wins.
    if (standalone_ && processor_.uiW.load() == 0)
    {
        // the page may store these keys too: whatever they hold, only a finite number counts
        const int w = pageInt (stored.getProperty (ui::kWindowWidthKey, 0)).value_or (0);
        const int h = pageInt (stored.getProperty (ui::kWindowHeightKey, 0)).value_or (0);
        // Width and height count only as a pair: if either is below half the design size, both are
        // ignored.
        if (w >= kDesignWidth / 2 && h >= kDesignHeight / 2)
        {
            processor_.uiW.store (w);
            processor_.uiH.store (h);
        }
    }
    const int w = processor_.uiW.load();
    const int h = processor_.uiH.load();
    // The same test again, now on the processor's values, whatever their source. A usable size is
    // capped at kMaxSize; otherwise the saved scale decides.
    if (w >= kDesignWidth / 2 && h >= kDesignHeight / 2)
        setSize (juce::jmin (w, kMaxSize), juce::jmin (h, kMaxSize));
    else
        setZoom (double (processor_.uiScale.load()));

    // Until here resized() stores nothing, so the resizes during construction cannot overwrite the
    // saved size before it has been read.
    constructed_ = true;
    startTimer (kTimerMs);
}

ZeltoEditor::~ZeltoEditor()
{
    // The timer goes first because its callback uses the panel, the functions and the session,
    // which are taken down below.
    stopTimer();
    // Clears the shared switch while the panel still exists, so that a plug-in panel opened later
    // does not start out taking keys.
    if (! standalone_)
        setWebKeys (false);
    session_.reset(); // no more messages from pages
    panel_.reset();
    dispatch_.reset();
    functions_.reset(); // drops late chooser replies
}

// Keeps the bare pointer: the shell must stay alive while it is set, or be cleared with nullptr.
void ZeltoEditor::setStandaloneShell (StandaloneShell* shell)
{
    standaloneShell = shell;
}

juce::String ZeltoEditor::startUrl() const
{
    if (session_ == nullptr)
        return {};
    // Built from ui_ at the time of the call, so a reload starts the page with the settings now in
    // use.
    return juce::String (session_->pageUrl (UiSettings::toText (ui_).toStdString()));
}

void ZeltoEditor::openInBrowser()
{
    if (session_ != nullptr)
        openInSystemBrowser (juce::String (session_->launchUrl (UiSettings::toText (ui_).toStdString())));
}

// Tries the saved size first. If there is none and the window fills the screen, its bounds would
// be the screen's, so the size comes from the zoom instead: a scale of 1.0 gives exactly the
// design size.
juce::Point<int> ZeltoEditor::windowedSize() const
{
    // resized() keeps these while the window is not full screen
    const int w = processor_.uiW.load(), h = processor_.uiH.load();
    if (w >= kDesignWidth / 2 && h >= kDesignHeight / 2)
        return { w, h };
    if (isFullScreen())
    {
        const double zoom = juce::jlimit (kMinZoom, kMaxZoom, double (processor_.uiScale.load()));
        return { juce::roundToInt (kDesignWidth * zoom), juce::roundToInt (kDesignHeight * zoom) };
    }
    return { getWidth(), getHeight() };
}

void ZeltoEditor::makePanel()
{
    if (! webView_ || session_ == nullptr)
        return;
    juce::WeakReference<ZeltoEditor> weak (this);
    panel_ = std::make_unique<PanelView> ("http://127.0.0.1:" + juce::String (session_->port()), [weak] {
        // Posted and not called directly: rebuildPanel() deletes the PanelView, which is still
        // running the function that reported the end.
        juce::MessageManager::callAsync ([weak] {
            if (auto* editor = weak.get())
                editor->rebuildPanel();
        });
    });
    panel_->setWantsKeys (standalone_ || keysToPanel);
    addAndMakeVisible (*panel_);
    // The helper is not running yet, so the view only remembers this address and loads it once it
    // is showing.
    panel_->goToURL (startUrl());
}

void ZeltoEditor::rebuildPanel()
{
    // The count is not set back when a rebuild succeeds, so a page process that keeps ending is
    // replaced at most kMaxRebuilds times in this editor's life.
    if (rebuilds_ >= kMaxRebuilds || panel_ == nullptr)
        return;
    ++rebuilds_;
    removeChildComponent (panel_.get());
    panel_.reset();
    // The new page knows nothing, so the next tick must carry every parameter again.
    functions_->forgetSent();
    makePanel();
    // The editor's own size has not changed, so no resize would come by itself and the new panel
    // would stay without bounds.
    resized();
}

bool ZeltoEditor::isFullScreen() const
{
    auto* top = getTopLevelComponent();
    // ScreenFilling is asked first, so a window that is also a ResizableWindow answers through its
    // own fillsScreen(). A top component that is neither, as in a host's window, counts as not
    // full screen.
    if (auto* window = dynamic_cast<const ScreenFilling*> (top))
        return window->fillsScreen();
    if (auto* window = dynamic_cast<juce::ResizableWindow*> (top))
        return window->isFullScreen();
    return false;
}

void ZeltoEditor::setZoom (double zoom)
{
    // A NaN would pass through jlimit, as its comparisons are all false, so a value that is not
    // finite becomes kMinZoom first.
    zoom = juce::jlimit (kMinZoom, kMaxZoom, std::isfinite (zoom) ? zoom : kMinZoom);
    // Stored here as well as in resized(), which keeps nothing during construction or in full
    // screen.
    processor_.uiScale.store (float (zoom));
    // Full screen is left before the size is set, because resized() does not record a size while
    // it lasts.
    if (standalone_)
        if (auto* window = dynamic_cast<juce::ResizableWindow*> (getTopLevelComponent()))
            if (window->isFullScreen())
                window->setFullScreen (false);
    setSize (juce::roundToInt (kDesignWidth * zoom), juce::roundToInt (kDesignHeight * zoom));
}

void ZeltoEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (kBackground));
    juce::String message;
    if (webView_ && session_ == nullptr)
        message = "The panel could not start: no local connection is available.\n"
                  "The sound engine keeps running; restart the plug-in or the application to try again.";
    else if (panel_ != nullptr && ! panel_->started())
        message = "The panel's web view could not start: " + juce::String (PanelView::kHelperName)
                  + " is missing next to Zelto or cannot open the display.\n"
                    "The sound engine keeps running, and the panel works in a web browser too.";
    if (message.isNotEmpty())
    {
        g.setColour (juce::Colour (0xFFE8DCC4));
        g.setFont (16.0f);
        g.drawFittedText (message, getLocalBounds().reduced (24), juce::Justification::centred, 4);
    }
}

void ZeltoEditor::resized()
{
    if (panel_ != nullptr)
        panel_->setBounds (getLocalBounds());
    // Centred 90 pixels below the middle, the button spans 73 to 107 below it, clear of the
    // message, whose four lines at most of 16-pixel text end about 32 below.
    openInBrowser_.setBounds (getLocalBounds().withSizeKeepingCentre (320, 34).translated (0, 90));
    // A full-screen size is not kept, so windowedSize() can still tell what to go back to.
    if (! constructed_ || isFullScreen())
        return;
    processor_.uiW.store (getWidth());
    processor_.uiH.store (getHeight());
    // The scale follows the width alone: one and a half times the design width is 1.5, whatever
    // the height.
    processor_.uiScale.store (float (getWidth() / double (kDesignWidth)));
}

// ---------------------------------------------------------------------------------------------------
// Pushing the engine state

bool ZeltoEditor::pageVisible() const
{
    // A page open in a web browser counts too, even while this window is hidden.
    return isShowing() || (session_ != nullptr && session_->connectedPages() > 0);
}

bool ZeltoEditor::pushTick (std::uint32_t nowMs)
{
    // Called before the visibility check, so hits and peak are consumed while nobody watches and
    // do not pile up for the next page shown.
    auto payload = functions_->tick (nowMs);
    if (! payload || session_ == nullptr || ! pageVisible())
        return false;
    session_->broadcast (PanelDispatch::eventText ("tick", *payload));
    return true;
}

void ZeltoEditor::timerCallback()
{
    // The helper starts only once the view is showing, so a failure can come long after
    // construction and is looked for here. Hiding the panel makes the test false, so the problem
    // is handled once per panel.
    if (panel_ != nullptr && ! panel_->started() && panel_->isVisible())
        showPanelProblem();
    pushTick (juce::Time::getMillisecondCounter());
}

void ZeltoEditor::showPanelProblem()
{
    // the view is opaque: while it shows, nothing under it does
    panel_->setVisible (false);
    // The button needs the session for its address; without one only the message is shown.
    openInBrowser_.setVisible (session_ != nullptr);
    repaint();
}

// ---------------------------------------------------------------------------------------------------
// Options commands, keys and drags

void ZeltoEditor::appAction (const juce::String& command)
{
    juce::WeakReference<ZeltoEditor> weak (this);
    // Size changes wait until the current call has returned, and are dropped if the editor is gone
    // by then.
    const auto later = [weak] (std::function<void (ZeltoEditor&)> action) {
        juce::MessageManager::callAsync ([weak, action] {
            if (auto* editor = weak.get())
                action (*editor);
        });
    };
    // Cuts at the first colon only, so "ui:" followed by JSON keeps the colons inside the JSON. A
    // command without a colon gives an empty value.
    const auto value = command.fromFirstOccurrenceOf (":", false, false);

    // The value is a width in pixels, turned into a zoom: half the design width gives 0.5. Text
    // that is no number is ignored.
    if (command.startsWith ("size:"))
        if (const auto width = pageInt (value))
            later ([zoom = *width / double (kDesignWidth)] (ZeltoEditor& e) { e.setZoom (zoom); }); // setZoom clamps
    if (command.startsWith ("zoom:"))
        if (const auto number = pageNumber (value))
            later ([zoom = *number] (ZeltoEditor& e) { e.setZoom (zoom); });
    if (command.startsWith ("ui:"))
        if (const auto changes = readJsonObject (value.toStdString()))
            applyUiSettings (*changes);
    if (command.startsWith ("outputs:"))
    {
        // Only the ending ":1" turns separate outputs on; "outputs:0" or a bare "outputs:" turns
        // them off.
        processor_.separateOutputs.store (command.endsWith (":1"));
        // This setting is not a parameter, so the host has to be told that the plug-in's state
        // changed.
        processor_.updateHostDisplay (juce::AudioProcessor::ChangeDetails().withNonParameterStateChanged (true));
    }
    if (command == "gm:0" || command == "gm:1")
        if (auto* p = processor_.parameters().getParameter ("note_map"))
            p->setValueNotifyingHost (command == "gm:1" ? 1.0f : 0.0f);
    if (command == "reset")
        reset();
    if (standalone_ && standaloneShell != nullptr)
    {
        if (command == "audio")
            standaloneShell->showAudioSettings();
        if (command == "save")
            standaloneShell->saveStateFile();
        if (command == "load")
            standaloneShell->loadStateFile();
    }
    if (command == "browser")
        openInBrowser();
}

void ZeltoEditor::applyUiSettings (const juce::var& changes)
{
    auto* changed = changes.getDynamicObject();
    if (changed == nullptr)
        return;
    // Starts from the stored object and not from ui_, which lacks "pluginIface" and "mirror";
    // writing ui_ back would lose them.
    auto stored = UiSettings::readUiObject();
    const bool before = UiSettings::startLastOf (stored);
    auto* o = stored.getDynamicObject();
    // Merges key by key: a key the page does not name keeps its stored value.
    for (const auto& property : changed->getProperties())
    {
        // The page knows its theme only as "iface". In the plug-in it is stored as "pluginIface",
        // so the standalone's choice stays untouched; makeUiObject() maps it back.
        if (property.name == juce::Identifier (ui::kThemeKey))
            o->setProperty (standalone_ ? ui::kThemeKey : ui::kPluginThemeKey, property.value);
        else
            o->setProperty (property.name, property.value);
    }
    if (! UiSettings::fitsPageLimit (stored))
        return; // too large: the stored object stays as it was
    UiSettings::writeUiObject (stored); // a folder that cannot be written still leaves the change in use
    ui_ = UiSettings::makeUiObject (stored, standalone_);
    startLast_ = UiSettings::startLastOf (stored);
    // The shell hears of "startLast" only when its value really changed.
    if (standalone_ && before != startLast_ && standaloneShell != nullptr)
        standaloneShell->saveStateOnQuit (startLast_);
}

void ZeltoEditor::reset()
{
    // The note map is left as the user set it. Default values are normalised, as
    // setValueNotifyingHost() expects.
    for (auto* p : processor_.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            if (ranged->getParameterID() != "note_map")
                ranged->setValueNotifyingHost (ranged->getDefaultValue());
    processor_.sequencer().replaceAll (SequencerState {});
    processor_.kits().resetToFactoryKit();
    reloadPage();
}

// Posted, so the page is not replaced in the middle of the call that asked for it.
void ZeltoEditor::reloadPage()
{
    juce::WeakReference<ZeltoEditor> weak (this);
    juce::MessageManager::callAsync ([weak] {
        if (auto* editor = weak.get())
            if (editor->panel_ != nullptr)
                editor->panel_->goToURL (editor->startUrl());
    });
}

void ZeltoEditor::setWebKeys (bool on)
{
    if (standalone_)
        return;
    // Recorded even when there is no panel, since makePanel() reads it for the next one.
    keysToPanel = on;
    if (panel_ == nullptr)
        return;
    panel_->setWantsKeys (on);
}

juce::String ZeltoEditor::audioProblem() const
{
    return standalone_ && standaloneShell != nullptr ? standaloneShell->audioProblem() : juce::String();
}

// Until the helper's window is embedded, the drag also takes the JUCE path; the false there offers
// the file as a copy, not a move.
void ZeltoEditor::startFileDrag (const juce::String& path, std::function<void (bool)> done)
{
    // The button was pressed in the web view's window, which another process owns: that process
    // starts the drag. Without a web view, JUCE's own drag from this window.
    if (panel_ != nullptr && panel_->embedded() != nullptr)
        panel_->startFileDrag (path, std::move (done));
    else
        done (juce::DragAndDropContainer::performExternalDragDropOfFiles ({ path }, false, this));
}

} // namespace zelto

// The plug-in's entry point: the processor with this editor.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // Set before the processor exists, so no request for an editor can come first. The caller owns
    // the returned processor.
    zelto::ZeltoProcessor::setEditorFactory (&zelto::ZeltoEditor::create);
    return new zelto::ZeltoProcessor();
}
