#pragma once

// Which of the navigations the web view refuses go on to the system's browser: only those the user
// started (a click on a link, not a script setting the location), and at most one a second, so that
// a page can neither open a browser on its own nor open a dozen at once.
//
// Threads: one (the helper's main thread). Standard library only.

#include <cctype>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace zelto
{

class BrowserHandOff
{
public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration kMinGap = std::chrono::seconds (1);

    // Whether a refused navigation at `now` goes to the browser; an accepted one starts the gap.
    bool allow (bool userGesture, Clock::time_point now)
    {
        if (! userGesture || (last_ && now - *last_ < kMinGap))
            return false;
        last_ = now;
        return true;
    }

    // An address on this machine's loopback, in any spelling a browser takes (the page's own bridge,
    // whose address carries its token, or another local service), or any IPv4 address written as a
    // number, among whose many spellings the loopback hides. The page links to none of these, so such an address
    // never goes to a browser, whatever the gesture.
    static bool isLocalOrNumericAddress (std::string_view url)
    {
        const auto scheme = url.find ("://");
        if (scheme == std::string_view::npos)
            return false;
        auto authority = url.substr (scheme + 3);
        authority = authority.substr (0, authority.find_first_of ("/?#\\"));
        if (const auto at = authority.rfind ('@'); at != std::string_view::npos)
            authority = authority.substr (at + 1);
        std::string host;
        if (! authority.empty() && authority.front() == '[')
            host = std::string (authority.substr (0, authority.find (']') + 1));
        else
            host = std::string (authority.substr (0, authority.find (':')));
        for (auto& c : host)
            c = char (std::tolower ((unsigned char) c));
        while (! host.empty() && host.back() == '.')
            host.pop_back();
        if (host.empty() || host == "localhost" || (host.size() > 10 && host.compare (host.size() - 10, 10, ".localhost") == 0))
            return true;
        if (host.front() == '[') // IPv6: the loopback, the unspecified address, IPv4 mapped
            return host == "[::1]" || host == "[::]" || host.rfind ("[0:0:0:0:0:0:0:", 0) == 0 || host.rfind ("[::ffff:", 0) == 0;
        // IPv4 in any of the forms browsers read (127.0.0.1, 127.1, 2130706433, 0x7f.1, 0177.0.0.1):
        // a host of digits, dots and hex letters only is taken for an address, and only public names
        // are handed on
        bool numeric = true;
        for (const char c : host)
            numeric = numeric && (std::isxdigit ((unsigned char) c) || c == '.' || c == 'x');
        return numeric && std::isdigit ((unsigned char) host.front());
    }

private:
    std::optional<Clock::time_point> last_;
};

} // namespace zelto
