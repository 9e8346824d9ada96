#include "UpdateChecker.h"

#include "SystemBrowser.h"
#include "UserFiles.h"

#include <array>
#include <cstddef>
#include <limits>

#ifndef JucePlugin_VersionString
 #error "UpdateChecker is built into the plug-in's shared code, which defines the program version"
#endif

namespace zelto
{

namespace
{
// The service address, its header and the names used in the settings file and in the answer are
// kept scrambled in the binary and put together only when needed, so a plain text search of the
// program finds none of them.
template <std::size_t N>
class Scrambled
{
public:
    constexpr explicit Scrambled (const char (&text)[N])
    {
        for (std::size_t i = 0; i + 1 < N; ++i)
            bytes_[i] = static_cast<unsigned char> (static_cast<unsigned char> (text[i]) ^ mask (i));
    }

    juce::String text() const
    {
        // read through volatile so the compiler cannot work the plain text out ahead of time
        const volatile unsigned char* scrambled = bytes_.data();
        std::array<char, N> plain {};
        for (std::size_t i = 0; i + 1 < N; ++i)
            plain[i] = static_cast<char> (scrambled[i] ^ mask (i));
        return juce::String::fromUTF8 (plain.data(), static_cast<int> (N - 1));
    }

private:
    static constexpr unsigned char mask (std::size_t i)
    {
        return static_cast<unsigned char> ((0xa7u + 0x3du * i) ^ (i >> 2));
    }

    std::array<unsigned char, N> bytes_ {};
};

constexpr Scrambled kServiceAddress { "https://fennick.audio/api/update/zelto" };
constexpr Scrambled kClientHeaderName { "X-Fennick-Client" };
constexpr Scrambled kPagePrefix { "https://fennick.audio/zelto/" };
constexpr Scrambled kStoredVersionKey { "seenVersion" };
constexpr Scrambled kStoredPageKey { "seenPage" };
constexpr Scrambled kLastCheckKey { "askedAt" };
constexpr Scrambled kAnswerVersionMember { "version" };
constexpr Scrambled kAnswerPageMember { "page" };

constexpr const char* kProductMember = "Zelto";
constexpr int kMaxEndpointLength = 2048;

// JUCE's JSON parser recurses once per nesting level; a well-formed answer is two levels deep, and
// an answer of nothing but brackets must not run the thread out of stack.
constexpr int kMaxAnswerDepth = 16;

// Characters a page address or service address may contain: the plain URL set, without anything a
// shell inside double quotes (the Linux browser launch), an HTML attribute or a header would read
// as markup: no spaces or control characters, quotes, angle brackets, backslash, $, backtick, braces,
// brackets, parentheses, | or ^.
bool isPlainUrlText (const juce::String& text)
{
    return text.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~:/?#@!&*+,;=%");
}

// Reads the leading digits of text (after an optional minus sign) as a 64-bit number, saturating
// instead of overflowing; no digits read 0.
juce::int64 leadingNumber (const juce::String& text)
{
    constexpr auto kMax = std::numeric_limits<juce::int64>::max();
    auto p = text.getCharPointer();
    const bool negative = *p == '-';
    if (negative)
        ++p;
    juce::int64 value = 0;
    for (; juce::CharacterFunctions::isDigit (*p); ++p)
    {
        const int digit = static_cast<int> (*p - '0');
        value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
    }
    return negative ? -value : value;
}

bool isRedirect (int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The address a redirect leads to: absolute addresses as they are, "/path" on the same origin.
// Anything else (relative paths, "//host") gives "", which no endpoint rule accepts.
juce::String redirectTarget (const juce::String& from, const juce::String& location)
{
    const auto target = location.trim();
    if (target.startsWith ("//"))
        return {};
    if (target.startsWithChar ('/'))
    {
        const int authority = from.indexOf ("://");
        if (authority < 0)
            return {};
        const int pathStart = from.indexOfAnyOf ("/?#", authority + 3);
        return (pathStart < 0 ? from : from.substring (0, pathStart)) + target;
    }
    return target.contains ("://") ? target : juce::String();
}

bool isShallowJson (const juce::String& text)
{
    int depth = 0;
    juce::juce_wchar quote = 0; // the open string's quote, or 0
    bool escaped = false;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (quote != 0)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == quote)
                quote = 0;
        }
        else if (c == '"' || c == '\'')
            quote = c;
        else if (c == '{' || c == '[')
        {
            if (++depth > kMaxAnswerDepth)
                return false;
        }
        else if (c == '}' || c == ']')
            --depth;
    }
    return true;
}

juce::PropertiesFile::Options settingsOptions()
{
    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.millisecondsBeforeSaving = -1; // saved explicitly, from the checker's thread
    return options;
}

struct Answer
{
    juce::String version;
    juce::String page;
};
} // namespace

// ---------------------------------------------------------------------------------------------------
// Creation and lifetime

std::shared_ptr<UpdateChecker> UpdateChecker::shared()
{
    static juce::SpinLock sharedLock;
    static std::weak_ptr<UpdateChecker> current;

    const juce::SpinLock::ScopedLockType hold (sharedLock);
    if (auto checker = current.lock())
        return checker;

    std::shared_ptr<UpdateChecker> checker (new UpdateChecker ({ kServiceAddress.text(), kPagePrefix.text(), kStartDelayMs, {} }));
    checker->startThread (juce::Thread::Priority::low);
    current = checker;
    return checker;
}

std::unique_ptr<UpdateChecker> UpdateChecker::create (Setup setup)
{
    setup.startDelayMs = juce::jmax (0, setup.startDelayMs);
    std::unique_ptr<UpdateChecker> checker (new UpdateChecker (std::move (setup)));
    const auto& prefix = checker->setup_.pagePrefix;
    if (! checker->isAllowedEndpoint (checker->setup_.endpoint) || ! prefix.startsWith ("https://") || ! isPlainUrlText (prefix))
        return nullptr;
    checker->startThread (juce::Thread::Priority::low);
    return checker;
}

UpdateChecker::UpdateChecker (Setup setup)
    : juce::Thread ("Fennick update"), setup_ (std::move (setup))
{
    addListener (this);
}

UpdateChecker::~UpdateChecker()
{
    stopThread (kStopWaitMs);
    removeListener (this);
}

// Called by whoever stops the thread: a request in flight would otherwise hold it for the whole
// connection timeout.
void UpdateChecker::exitSignalSent()
{
    const std::lock_guard<std::mutex> hold (requestLock_);
    if (request_ != nullptr)
        request_->cancel();
}

// ---------------------------------------------------------------------------------------------------
// The notice

UpdateChecker::Notice UpdateChecker::notice() const
{
    const juce::ScopedLock hold (lock_);
    return notice_;
}

juce::String UpdateChecker::noticeVersion() const
{
    const juce::ScopedLock hold (lock_);
    return notice_.version;
}

void UpdateChecker::setNotice (const juce::String& version, const juce::String& page)
{
    // A stored notice is read back from a file anyone can edit, so it meets the same checks as an answer.
    const auto v = version.trim();
    const auto p = page.trim();
    Notice next;
    if (isVersionText (v) && isAllowedUrl (p) && isNewerVersion (v, programVersion()))
        next = { v, p };

    const juce::ScopedLock hold (lock_);
    if (next.version != notice_.version || next.page != notice_.page)
    {
        notice_ = next;
        ++changes_;
    }
}

void UpdateChecker::openNotice() const
{
    const auto current = notice();
    if (current.version.isNotEmpty() && current.page.isNotEmpty() && isAllowedUrl (current.page))
        openInSystemBrowser (current.page);
}

bool UpdateChecker::isAllowedUrl (const juce::String& text) const
{
    return text.startsWith (setup_.pagePrefix) && text.length() <= kMaxPageLength && isPlainUrlText (text);
}

bool UpdateChecker::isVersionText (const juce::String& text)
{
    return text.isNotEmpty() && text.length() <= kMaxVersionLength && text.containsOnly ("0123456789.");
}

bool UpdateChecker::isNewerVersion (const juce::String& candidate, const juce::String& current)
{
    const auto a = juce::StringArray::fromTokens (candidate.trim(), ".", "");
    const auto b = juce::StringArray::fromTokens (current.trim(), ".", "");
    for (int i = 0; i < juce::jmax (a.size(), b.size()); ++i)
    {
        const auto x = leadingNumber (a[i]);
        const auto y = leadingNumber (b[i]);
        if (x != y)
            return x > y;
    }
    return false;
}

juce::String UpdateChecker::programVersion()
{
    return JucePlugin_VersionString;
}

juce::File UpdateChecker::settingsFile()
{
    return settingsFolder().getChildFile ("Update.settings");
}

juce::File UpdateChecker::uiSettingsFile()
{
    return settingsFolder().getChildFile ("UI.settings");
}

bool UpdateChecker::checkingAllowed()
{
    // only read here: the panel owns the file
    const juce::PropertiesFile ui (uiSettingsFile(), settingsOptions());
    const auto object = juce::JSON::parse (ui.getValue (kUiKey));
    const auto setting = object.getDynamicObject() != nullptr ? object.getProperty (kUpdateCheckSetting, true) : juce::var (true);
    return ! setting.isBool() || bool (setting);
}

// ---------------------------------------------------------------------------------------------------
// The check

namespace
{
// The product's member of a parsed answer, when it holds a plain version and an allowed page.
bool readAnswer (const juce::String& text, const UpdateChecker& checker, Answer& answer)
{
    if (text.isEmpty() || ! isShallowJson (text))
        return false;
    juce::var parsed;
    if (juce::JSON::parse (text, parsed).failed() || ! parsed.isObject())
        return false;
    const auto product = parsed.getProperty (kProductMember, {});
    if (! product.isObject())
        return false;
    answer.version = product.getProperty (kAnswerVersionMember.text(), {}).toString().trim();
    answer.page = product.getProperty (kAnswerPageMember.text(), {}).toString().trim();
    return UpdateChecker::isVersionText (answer.version) && checker.isAllowedUrl (answer.page);
}
} // namespace

void UpdateChecker::run()
{
    if (setup_.startDelayMs > 0 && wait (setup_.startDelayMs))
        return;
    if (threadShouldExit() || ! checkingAllowed())
        return;

    juce::PropertiesFile settings (settingsFile(), settingsOptions());
    setNotice (settings.getValue (kStoredVersionKey.text()), settings.getValue (kStoredPageKey.text()));

    const juce::int64 now = juce::Time::currentTimeMillis() / 1000;
    const juce::int64 last = leadingNumber (settings.getValue (kLastCheckKey.text()));
    const bool due = now < last || last < 1 || now - last >= kSecondsBetweenChecks;
    if (! due)
        return;

    // Stored before asking, so a failing service is asked again only a day later.
    settings.setValue (kLastCheckKey.text(), juce::String (now));
    settings.save();

    Answer answer;
    if (! readAnswer (fetchAnswer(), *this, answer) || threadShouldExit())
        return;

    settings.setValue (kStoredVersionKey.text(), answer.version);
    settings.setValue (kStoredPageKey.text(), answer.page);
    settings.save();
    setNotice (answer.version, answer.page);
}

bool UpdateChecker::isAllowedEndpoint (const juce::String& address) const
{
    if (address.length() > kMaxEndpointLength || ! isPlainUrlText (address))
        return false;
    if (address.startsWith ("https://") && address.length() > 8)
        return true;
    return setup_.alsoAllowed != nullptr && setup_.alsoAllowed (address);
}

std::unique_ptr<juce::WebInputStream> UpdateChecker::openRequest (const juce::String& address)
{
    // Redirects are followed here rather than by the network layer, so every hop meets the endpoint rule.
    auto stream = std::make_unique<juce::WebInputStream> (juce::URL (address), false);
    stream->withExtraHeaders (kClientHeaderName.text() + ": Zelto/" + programVersion())
        .withConnectionTimeout (kConnectTimeoutMs)
        .withNumRedirectsToFollow (0);

    const std::lock_guard<std::mutex> hold (requestLock_);
    request_ = stream.get();
    // A stop signalled before the request was registered finds nothing to cancel; look again here.
    if (threadShouldExit())
        stream->cancel();
    return stream;
}

void UpdateChecker::forgetRequest (std::unique_ptr<juce::WebInputStream>& stream)
{
    {
        const std::lock_guard<std::mutex> hold (requestLock_);
        request_ = nullptr;
    }
    stream.reset();
}

juce::String UpdateChecker::fetchAnswer()
{
    auto address = setup_.endpoint;
    for (int hop = 0;; ++hop)
    {
        if (threadShouldExit() || ! isAllowedEndpoint (address))
            return {};

        auto stream = openRequest (address);
        const bool connected = stream->connect (nullptr);
        const int status = connected ? stream->getStatusCode() : 0;

        if (isRedirect (status))
        {
            const auto next = redirectTarget (address, stream->getResponseHeaders()["Location"]);
            forgetRequest (stream);
            if (hop >= kMaxRedirects)
                return {};
            address = next;
            continue;
        }

        juce::MemoryBlock body;
        bool complete = connected && status == 200;
        while (complete && ! threadShouldExit())
        {
            std::array<char, 4096> chunk;
            const int n = stream->read (chunk.data(), static_cast<int> (chunk.size()));
            if (n <= 0)
                break;
            body.append (chunk.data(), static_cast<size_t> (n));
            complete = body.getSize() <= static_cast<size_t> (kMaxAnswerBytes);
        }
        // a transfer broken off or cancelled half way is no answer
        complete = complete && ! threadShouldExit() && ! stream->isError();
        forgetRequest (stream);

        if (! complete || body.isEmpty())
            return {};
        const auto* bytes = static_cast<const char*> (body.getData());
        const int size = static_cast<int> (body.getSize());
        if (! juce::CharPointer_UTF8::isValidString (bytes, size))
            return {};
        return juce::String::fromUTF8 (bytes, size);
    }
}

} // namespace zelto
