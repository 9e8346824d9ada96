// The only translation unit that includes Boost.Beast: its compile cost is paid here once.
//
// Threads: the registry (open and close of sessions) runs on the callers' threads under one mutex;
// everything that touches a socket runs on the network thread, the one thread that runs the
// io_context. send/broadcast/close post into it. The list of sessions is read on the network thread
// and changed by open/close under its own mutex; a session's owner is called under the session's lock,
// so closing a session waits for a callback in progress and no callback starts afterwards. A session's
// launch codes are made on the callers' threads and used up on the network thread, under their own mutex.
//
// What a connection can cost is bounded: connections that have not yet become a page nor been answered
// are few (the oldest gives way to a new one) and give up after kRequestTimeout; pages per session are
// few; a page's unhandled messages pause its reading; and running out of descriptors never turns the
// accept loop into a busy loop.

#include "BridgeServer.h"

#include "JsonCheck.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelto
{

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

namespace
{

// A connection's whole request, from accept to the last byte of its answer.
constexpr auto kRequestTimeout = std::chrono::seconds(10);
constexpr std::size_t kMaxRequestBodyBytes = 4096;
constexpr std::size_t kTokenBytes = 32;
constexpr std::size_t kLaunchCodeBytes = 16;
constexpr auto kLaunchCodeLifetime = std::chrono::seconds(60);
// How long the accept loop rests when it cannot take a connection even through the spare descriptor.
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);

using Clock = std::chrono::steady_clock;

// count random bytes from the system's secure source, as lowercase hexadecimal.
bool secureHex(std::string& out, std::size_t count)
{
    unsigned char bytes[kTokenBytes];
    if (count > sizeof bytes)
        return false;
    std::size_t got = 0;
    while (got < count)
    {
        const auto n = ::getrandom(bytes + got, count - got, 0);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    static constexpr char hex[] = "0123456789abcdef";
    out.clear();
    for (std::size_t i = 0; i < count; ++i)
    {
        const auto b = bytes[i];
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return true;
}

// Time depends only on the expected token's length, never on where the texts differ.
bool sameToken(std::string_view given, std::string_view expected)
{
    unsigned diff = given.size() == expected.size() ? 0u : 1u;
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        const char g = i < given.size() ? given[i] : '\0';
        diff |= static_cast<unsigned char>(g ^ expected[i]);
    }
    return diff == 0;
}

std::string urlEncode(std::string_view text)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text)
    {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'
            || c == '.' || c == '~')
            out += ch;
        else
        {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The page's address in a session: its token, and the UI object's text as the "ui" parameter.
std::string pageAddress(int port, const std::string& token, const std::string& ui)
{
    return "http://127.0.0.1:" + std::to_string(port) + "/index.html?token=" + token + "&ui=" + urlEncode(ui);
}

// The path after the first "/" and before "?"; empty means the page.
std::string_view requestName(std::string_view target)
{
    const auto query = target.find('?');
    auto path = target.substr(0, query);
    const auto slash = path.find('/');
    if (slash != std::string_view::npos)
        path = path.substr(slash + 1);
    return path.empty() ? std::string_view("index.html") : path;
}

// The value of a query parameter, undecoded; empty when absent.
std::string_view queryValue(std::string_view target, std::string_view key)
{
    const auto query = target.find('?');
    if (query == std::string_view::npos)
        return {};
    auto rest = target.substr(query + 1);
    while (! rest.empty())
    {
        const auto amp = rest.find('&');
        const auto part = rest.substr(0, amp);
        if (part.size() > key.size() && part.substr(0, key.size()) == key && part[key.size()] == '=')
            return part.substr(key.size() + 1);
        if (amp == std::string_view::npos)
            break;
        rest = rest.substr(amp + 1);
    }
    return {};
}

// Replaced whole so a reader never sees half a URL; mkstemp creates it 0600.
void writeUrlFile(const std::string& url)
{
    const char* path = std::getenv("ZELTO_PANEL_URL_FILE");
    if (path == nullptr || *path == '\0')
        return;
    std::string temp = std::string(path) + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return;
    bool ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0;
    std::size_t done = 0;
    while (ok && done < url.size())
    {
        const auto n = ::write(fd, url.data() + done, url.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += static_cast<std::size_t>(n);
    }
    ok = ::close(fd) == 0 && ok;
    if (! ok || ::rename(temp.c_str(), path) != 0)
        ::unlink(temp.c_str());
}

class Server;

struct LaunchCode
{
    std::string code;
    std::string target; // the page's address, with the UI text of the moment the code was made
    Clock::time_point expires;
};

} // namespace

// Shared by the session's handle and its pages: the handle's thread writes `open` and the network
// thread calls the owner, both under `lock`; `pages` is counted on the network thread and read anywhere;
// `pageSlots` is the network thread's alone; launch codes are kept under `launchLock`.
struct BridgeSession::State
{
    std::string token;
    std::string url;
    int port = 0;
    Server* server = nullptr;
    bool acknowledges = false; // set before the session is shared
    std::atomic<int> pages { 0 };
    int pageSlots = 0; // pages open or in their handshake

    std::recursive_mutex lock; // held while the owner is called; recursive for owners that answer inline
    bool open = true;
    Owner owner;

    std::mutex launchLock;
    std::deque<LaunchCode> launchCodes; // oldest first

    bool isOpen()
    {
        std::lock_guard<std::recursive_mutex> hold(lock);
        return open;
    }

    std::string page()
    {
        std::lock_guard<std::recursive_mutex> hold(lock);
        if (! open || ! owner.page)
            return {};
        try
        {
            return owner.page();
        }
        catch (...)
        {
            return {};
        }
    }

    void deliver(BridgeConnectionId id, std::string text)
    {
        std::lock_guard<std::recursive_mutex> hold(lock);
        if (! open || ! owner.message)
            return;
        try
        {
            owner.message(id, std::move(text));
        }
        catch (...)
        {
        }
    }

    bool addLaunchCode(std::string& code, std::string target)
    {
        if (! secureHex(code, kLaunchCodeBytes))
            return false;
        std::lock_guard<std::mutex> hold(launchLock);
        launchCodes.push_back({ code, std::move(target), Clock::now() + kLaunchCodeLifetime });
        while (launchCodes.size() > kBridgeMaxLaunchCodes)
            launchCodes.pop_front();
        return true;
    }

    // A matching code is used up, even when it has expired. Every code is compared, whichever matches.
    // A valid one gives the address it leads to.
    bool redeemLaunchCode(std::string_view code, std::string& target)
    {
        const auto now = Clock::now();
        std::lock_guard<std::mutex> hold(launchLock);
        auto used = launchCodes.end();
        for (auto it = launchCodes.begin(); it != launchCodes.end(); ++it)
            if (sameToken(code, it->code))
                used = it;
        if (used == launchCodes.end())
            return false;
        const bool valid = now < used->expires;
        if (valid)
            target = std::move(used->target);
        launchCodes.erase(used);
        return valid;
    }
};

namespace
{

using Session = BridgeSession::State;

class PageSocket;
class Request;

// Network thread, except the constructor, start(), addSession/removeSession and the destructor, which
// the registry calls under its mutex.
class Server
{
public:
    ~Server()
    {
        ioc.stop();
        if (thread.joinable())
            thread.join();
        pages.clear();
        beast::error_code ec;
        acceptor.close(ec);
        if (spare >= 0)
            ::close(spare);
    }

    bool start()
    {
        // Created close-on-exec from the start, so a fork on another thread cannot inherit it.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        beast::error_code ec;
        acceptor.assign(tcp::v4(), fd, ec);
        if (ec)
        {
            ::close(fd);
            return false;
        }
        acceptor.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0), ec);
        if (! ec)
            acceptor.listen(asio::socket_base::max_listen_connections, ec);
        if (ec)
            return false;
        port = acceptor.local_endpoint(ec).port();
        if (ec)
            return false;
        spare = openSpare();
        waitForClient();
        thread = std::thread([this] { run(); });
        return true;
    }

    int listeningPort() const { return port; }

    void addSession(const std::shared_ptr<Session>& s)
    {
        std::lock_guard<std::mutex> hold(sessionsLock);
        sessions.push_back(s);
    }

    void removeSession(const std::shared_ptr<Session>& s)
    {
        {
            std::lock_guard<std::mutex> hold(sessionsLock);
            sessions.erase(std::remove(sessions.begin(), sessions.end(), s), sessions.end());
        }
        {
            std::lock_guard<std::recursive_mutex> hold(s->lock);
            s->open = false;
        }
        asio::post(ioc, [this, s] { dropPagesOf(s.get(), 0); });
    }

    std::shared_ptr<Session> findSession(std::string_view token)
    {
        std::lock_guard<std::mutex> hold(sessionsLock);
        std::shared_ptr<Session> found;
        for (auto& s : sessions) // every token is compared, whichever matches
            if (sameToken(token, s->token))
                found = s;
        return found;
    }

    // Where a launch code leads, when it is still valid (empty otherwise); the code is used up.
    std::string redeemLaunchCode(std::string_view code)
    {
        std::lock_guard<std::mutex> hold(sessionsLock);
        std::string target;
        for (auto& s : sessions)
            s->redeemLaunchCode(code, target);
        return target;
    }

    bool hostAllowed(std::string_view host) const
    {
        const auto p = std::to_string(port);
        return host == "127.0.0.1:" + p || host == "localhost:" + p;
    }

    bool originAllowed(std::string_view origin) const
    {
        const auto p = std::to_string(port);
        return origin == "http://127.0.0.1:" + p || origin == "http://localhost:" + p;
    }

    std::string contentSecurityPolicy() const
    {
        const auto p = std::to_string(port);
        return "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data:; "
               "connect-src ws://127.0.0.1:"
               + p + " ws://localhost:" + p + "; form-action 'none'; base-uri 'none'; frame-ancestors 'none'";
    }

    asio::io_context& context() { return ioc; }

    void post(std::function<void()> job)
    {
        asio::post(ioc, std::move(job));
    }

    // Network thread.
    void addPage(const std::shared_ptr<PageSocket>& page);
    void forgetPage(BridgeConnectionId id) { pages.erase(id); }
    std::shared_ptr<PageSocket> pageOf(const Session* s, BridgeConnectionId id);
    void dropPagesOf(const Session* s, BridgeConnectionId only);
    void broadcast(const Session* s, const std::shared_ptr<const std::string>& text);
    BridgeConnectionId nextId() { return ++lastId; }

    // Connections still on their request (network thread; the list outlives the io_context, whose
    // destructor may end the last of them).
    void addRequest(Request& request);
    void forgetRequest(Request& request);

private:
    std::list<Request*> requests; // oldest first
    asio::io_context ioc;
    tcp::acceptor acceptor { ioc };
    asio::steady_timer retry { ioc };
    int spare = -1; // kept open to be given up when the process runs out of descriptors
    int port = 0;
    std::thread thread;

    std::mutex sessionsLock;
    std::vector<std::shared_ptr<Session>> sessions;

    std::map<BridgeConnectionId, std::shared_ptr<PageSocket>> pages;
    static inline std::atomic<BridgeConnectionId> lastId { 0 };

    void run()
    {
        for (;;)
        {
            try
            {
                ioc.run();
                return;
            }
            catch (...) // a failing handler costs its connection, not the server
            {
            }
        }
    }

    static int openSpare() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

    void waitForClient();
    void acceptClient();
    void retryLater();
    bool closeOldestRequest();
};

// A page's connection: the bytes that arrived together with its upgrade request wait in the read
// buffer and are read before anything new from the socket, so frames a page sends at once are kept.
using PageStream = beast::buffered_read_stream<beast::tcp_stream, beast::flat_buffer>;

// The WebSocket's closing handshake ends on the socket itself.
[[maybe_unused]] void teardown(beast::role_type role, PageStream& s, beast::error_code& ec)
{
    using beast::websocket::teardown;
    teardown(role, s.next_layer(), ec);
}

template <class Handler>
void async_teardown(beast::role_type role, PageStream& s, Handler&& handler)
{
    using beast::websocket::async_teardown;
    async_teardown(role, s.next_layer(), std::forward<Handler>(handler));
}

// One page's WebSocket. Network thread only.
class PageSocket : public std::enable_shared_from_this<PageSocket>
{
public:
    PageSocket(Server& srv, std::shared_ptr<Session> s, beast::tcp_stream&& stream, beast::flat_buffer&& early)
        : server(srv), session(std::move(s)), ws(std::move(stream)), id(srv.nextId())
    {
        auto& waiting = ws.next_layer().buffer();
        waiting.commit(asio::buffer_copy(waiting.prepare(early.size()), early.data()));
        ++session->pageSlots;
    }

    ~PageSocket() { releaseSlot(); }

    BridgeConnectionId connectionId() const { return id; }
    const Session* owner() const { return session.get(); }

    void accept(http::request<http::string_body> request)
    {
        beast::get_lowest_layer(ws).expires_never();
        ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws.read_message_max(kBridgeMaxMessageBytes);
        ws.async_accept(request, [self = shared_from_this()](beast::error_code ec) {
            if (ec || ! self->session->isOpen())
                return; // a session closed during the handshake gets no new page
            self->accepted = true;
            self->session->pages.fetch_add(1);
            self->server.addPage(self);
            self->read();
        });
    }

    void enqueue(std::shared_ptr<const std::string> text)
    {
        if (dropped)
            return;
        if (queue.size() >= kBridgeMaxQueuedMessages || queuedBytes + text->size() > kBridgeMaxQueuedBytes)
        {
            drop(); // a page that does not keep up is dropped, never waited for
            return;
        }
        queuedBytes += text->size();
        queue.push_back(std::move(text));
        if (queue.size() == 1)
            writeNext();
    }

    // The owner has handled this page's oldest outstanding message; reading resumes below the bound.
    void handled()
    {
        if (outstanding.empty())
            return;
        unhandled -= outstanding.front();
        outstanding.pop_front();
        if (paused && ! dropped && unhandled < kBridgeMaxUnhandledBytes)
        {
            paused = false;
            read();
        }
    }

    void drop()
    {
        if (dropped)
            return;
        dropped = true;
        beast::error_code ec;
        beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ec);
        beast::get_lowest_layer(ws).socket().close(ec);
        queue.clear();
        queuedBytes = 0;
        releaseSlot();
        if (accepted)
        {
            session->pages.fetch_sub(1);
            server.forgetPage(id);
        }
    }

private:
    Server& server;
    std::shared_ptr<Session> session;
    websocket::stream<PageStream> ws;
    BridgeConnectionId id;
    beast::flat_buffer incoming;
    std::deque<std::shared_ptr<const std::string>> queue;
    std::size_t queuedBytes = 0;
    std::size_t unhandled = 0;             // given to an acknowledging owner and not yet handled
    std::deque<std::size_t> outstanding;   // what each of those messages counts, oldest first
    bool paused = false;       // no read pending until the owner catches up
    bool accepted = false;
    bool dropped = false;
    bool holdsSlot = true;

    void releaseSlot()
    {
        if (holdsSlot)
            --session->pageSlots;
        holdsSlot = false;
    }

    void read()
    {
        ws.async_read(incoming, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            self->received(ec);
        });
    }

    void received(beast::error_code ec)
    {
        if (dropped)
            return;
        if (ec || ! ws.got_text())
        {
            drop();
            return;
        }
        std::string text = beast::buffers_to_string(incoming.data());
        incoming.consume(incoming.size());
        if (! isJsonObjectText(text))
        {
            drop();
            return;
        }
        if (session->acknowledges)
        {
            outstanding.push_back(text.size() + kBridgeHandOverCostBytes);
            unhandled += outstanding.back();
        }
        session->deliver(id, std::move(text));
        if (unhandled >= kBridgeMaxUnhandledBytes)
        {
            paused = true; // handled() reads on
            return;
        }
        read();
    }

    void writeNext()
    {
        ws.text(true);
        // the handler holds the text: a page dropped meanwhile empties the queue, not the buffer in use
        auto text = queue.front();
        ws.async_write(asio::buffer(*text), [self = shared_from_this(), text](beast::error_code ec, std::size_t) {
            if (self->dropped)
                return;
            if (ec)
            {
                self->drop();
                return;
            }
            self->queuedBytes -= self->queue.front()->size();
            self->queue.pop_front();
            if (! self->queue.empty())
                self->writeNext();
        });
    }
};

void Server::addPage(const std::shared_ptr<PageSocket>& page)
{
    pages[page->connectionId()] = page;
}

std::shared_ptr<PageSocket> Server::pageOf(const Session* s, BridgeConnectionId id)
{
    const auto it = pages.find(id);
    if (it == pages.end() || it->second->owner() != s)
        return {};
    return it->second;
}

void Server::dropPagesOf(const Session* s, BridgeConnectionId only)
{
    std::vector<std::shared_ptr<PageSocket>> doomed;
    for (auto& [id, page] : pages)
        if (page->owner() == s && (only == 0 || id == only))
            doomed.push_back(page);
    for (auto& page : doomed)
        page->drop();
}

void Server::broadcast(const Session* s, const std::shared_ptr<const std::string>& text)
{
    std::vector<std::shared_ptr<PageSocket>> targets;
    for (auto& [id, page] : pages)
        if (page->owner() == s)
            targets.push_back(page);
    for (auto& page : targets) // enqueue may drop a page, which edits the map
        page->enqueue(text);
}

// One HTTP request: the page, a launch address, or the upgrade of a page's WebSocket. Network thread
// only.
class Request : public std::enable_shared_from_this<Request>
{
public:
    Request(Server& srv, tcp::socket socket) : server(srv), stream(std::move(socket)) {}
    ~Request() { server.forgetRequest(*this); }

    void start()
    {
        server.addRequest(*this);
        parser.emplace();
        parser->body_limit(kMaxRequestBodyBytes);
        stream.expires_after(kRequestTimeout);
        http::async_read(stream, buffer, *parser, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (! ec)
                self->handle();
        });
    }

    // Gives way to a newer connection: whatever it was doing ends with an error.
    void abandon() { stream.close(); }

    // Its place in the server's list of pending requests, kept by the server.
    std::list<Request*>::iterator entry;
    bool listed = false;

private:
    Server& server;
    beast::tcp_stream stream;
    beast::flat_buffer buffer;
    std::optional<http::request_parser<http::string_body>> parser;
    http::response<http::string_body> response;

    void handle()
    {
        auto request = parser->release();
        const std::string_view target(request.target().data(), request.target().size());
        const auto header = [&](http::field f) {
            const auto v = request[f];
            return std::string_view(v.data(), v.size());
        };
        const bool upgrade = websocket::is_upgrade(request);
        const auto name = requestName(target);

        if (! server.hostAllowed(header(http::field::host))
            || (upgrade && ! server.originAllowed(header(http::field::origin))))
            return reply(request, http::status::forbidden, "forbidden");
        if (name == "launch" && ! upgrade)
            return launch(request, queryValue(target, "code"));
        auto session = server.findSession(queryValue(target, "token"));
        if (! session)
            return reply(request, http::status::forbidden, "forbidden");

        if (upgrade)
        {
            if (name != "bridge")
                return reply(request, http::status::not_found, "not found");
            if (session->pageSlots >= kBridgeMaxPagesPerSession)
                return reply(request, http::status::service_unavailable, "too many pages");
            // bytes read past the request belong to the WebSocket
            auto page = std::make_shared<PageSocket>(server, std::move(session), std::move(stream), std::move(buffer));
            page->accept(std::move(request));
            return;
        }
        if (name != "index.html")
            return reply(request, http::status::not_found, "not found");
        if (request.method() != http::verb::get)
            return reply(request, http::status::method_not_allowed, "method not allowed");

        auto body = session->page();
        if (body.empty())
            return reply(request, http::status::not_found, "not found");
        response = {};
        response.result(http::status::ok);
        response.set(http::field::content_type, "text/html; charset=utf-8");
        response.set("Content-Security-Policy", server.contentSecurityPolicy());
        response.body() = std::move(body);
        send(request);
    }

    // A one-time address: sends the browser on to its session's start URL.
    void launch(const http::request<http::string_body>& request, std::string_view code)
    {
        if (request.method() != http::verb::get)
            return reply(request, http::status::method_not_allowed, "method not allowed");
        auto target = server.redeemLaunchCode(code);
        if (target.empty())
            return reply(request, http::status::forbidden, "forbidden");
        response = {};
        response.result(http::status::see_other);
        response.set(http::field::location, std::move(target));
        response.set(http::field::content_type, "text/plain; charset=utf-8");
        response.body() = "see other";
        send(request);
    }

    void reply(const http::request<http::string_body>& request, http::status status, const char* text)
    {
        response = {};
        response.result(status);
        response.set(http::field::content_type, "text/plain; charset=utf-8");
        response.body() = text;
        send(request);
    }

    void send(const http::request<http::string_body>& request)
    {
        response.version(request.version());
        response.set(http::field::cache_control, "no-store");
        response.set("Referrer-Policy", "no-referrer");
        response.set("X-Content-Type-Options", "nosniff");
        response.keep_alive(false);
        response.prepare_payload();
        http::async_write(stream, response, [self = shared_from_this()](beast::error_code, std::size_t) {
            beast::error_code ignored;
            self->stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        });
    }
};

void Server::addRequest(Request& request)
{
    if (requests.size() >= kBridgeMaxPendingRequests)
        closeOldestRequest();
    request.entry = requests.insert(requests.end(), &request);
    request.listed = true;
}

void Server::forgetRequest(Request& request)
{
    if (request.listed)
        requests.erase(request.entry);
    request.listed = false;
}

bool Server::closeOldestRequest()
{
    if (requests.empty())
        return false;
    Request* oldest = requests.front();
    forgetRequest(*oldest);
    oldest->abandon();
    return true;
}

void Server::waitForClient()
{
    acceptor.async_wait(tcp::acceptor::wait_read, [this](beast::error_code ec) {
        if (ec == asio::error::operation_aborted || ! acceptor.is_open())
            return;
        if (ec)
            return retryLater();
        acceptClient();
    });
}

void Server::acceptClient()
{
    // accept4 so the connection is close-on-exec from its first instant.
    const auto acceptOne = [this] {
        return ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    };
    const auto outOfDescriptors = [](int error) { return error == EMFILE || error == ENFILE; };

    int fd = acceptOne();
    int error = fd < 0 ? errno : 0;
    // Out of descriptors, the connection would stay ready and the wait would return at once, forever.
    // A connection that has not made its request yet gives way; failing that, the spare descriptor
    // makes room to take the new one and close it; failing that, the loop rests.
    if (fd < 0 && outOfDescriptors(error) && closeOldestRequest())
    {
        fd = acceptOne();
        error = fd < 0 ? errno : 0;
    }
    if (fd < 0 && outOfDescriptors(error))
    {
        if (spare < 0)
            return retryLater();
        ::close(spare);
        const int refused = acceptOne();
        error = refused < 0 ? errno : 0;
        if (refused >= 0)
            ::close(refused);
        spare = openSpare();
        return (outOfDescriptors(error) || spare < 0) ? retryLater() : waitForClient();
    }
    if (fd < 0)
    {
        // gone before it was taken, or a spurious wake-up
        if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED || error == EPROTO)
            return waitForClient();
        return retryLater();
    }

    tcp::socket socket(ioc);
    beast::error_code assignError;
    socket.assign(tcp::v4(), fd, assignError);
    if (assignError)
        ::close(fd);
    else
    {
        // small messages both ways: without this, Nagle's wait for the page's delayed
        // ACK holds a reply back for up to 40 ms
        beast::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        std::make_shared<Request>(*this, std::move(socket))->start();
    }
    waitForClient();
}

void Server::retryLater()
{
    retry.expires_after(kAcceptRetry);
    retry.async_wait([this](beast::error_code ec) {
        if (ec || ! acceptor.is_open())
            return;
        if (spare < 0)
            spare = openSpare();
        waitForClient();
    });
}

// The process's one server and the sessions that keep it running. Any thread, under its mutex.
struct Registry
{
    std::mutex lock;
    std::unique_ptr<Server> server;
    int sessions = 0;
    pid_t owner = ::getpid();

    // A copy of the process made by fork() (a web view started that way, in some hosts) has the
    // server's memory but not its thread: joining it at exit would wait forever, so the copy leaves it.
    ~Registry()
    {
        if (::getpid() != owner)
            static_cast<void>(server.release());
    }

    static Registry& get()
    {
        static Registry registry;
        return registry;
    }
};

} // namespace

std::unique_ptr<BridgeSession> BridgeSession::open(const std::string& ui, Owner owner) noexcept
{
    try
    {
        auto state = std::make_shared<State>();
        if (! secureHex(state->token, kTokenBytes))
            return nullptr;
        state->acknowledges = owner.acknowledges;
        state->owner = std::move(owner);

        auto& registry = Registry::get();
        std::lock_guard<std::mutex> hold(registry.lock);
        if (! registry.server)
        {
            auto server = std::make_unique<Server>();
            if (! server->start())
                return nullptr;
            registry.server = std::move(server);
        }
        state->server = registry.server.get();
        state->port = registry.server->listeningPort();
        state->url = pageAddress(state->port, state->token, ui);
        std::unique_ptr<BridgeSession> session(new BridgeSession(state));
        registry.server->addSession(state);
        ++registry.sessions;
        writeUrlFile(state->url);
        return session;
    }
    catch (...)
    {
        return nullptr;
    }
}

BridgeSession::BridgeSession(std::shared_ptr<State> s) : state(std::move(s)) {}

BridgeSession::~BridgeSession()
{
    try
    {
        auto& registry = Registry::get();
        std::lock_guard<std::mutex> hold(registry.lock);
        state->server->removeSession(state);
        if (--registry.sessions == 0)
            registry.server.reset();
    }
    catch (...)
    {
    }
}

const std::string& BridgeSession::token() const noexcept { return state->token; }
const std::string& BridgeSession::startUrl() const noexcept { return state->url; }

std::string BridgeSession::pageUrl(const std::string& ui) const noexcept
{
    try
    {
        return pageAddress(state->port, state->token, ui);
    }
    catch (...)
    {
        return {};
    }
}
int BridgeSession::port() const noexcept { return state->port; }
int BridgeSession::connectedPages() const noexcept { return state->pages.load(); }

void BridgeSession::send(BridgeConnectionId connection, std::string text) noexcept
{
    try
    {
        auto message = std::make_shared<const std::string>(std::move(text));
        auto* server = state->server;
        server->post([server, s = state, connection, message] {
            if (auto page = server->pageOf(s.get(), connection))
                page->enqueue(message);
        });
    }
    catch (...)
    {
    }
}

void BridgeSession::broadcast(std::string text) noexcept
{
    try
    {
        auto message = std::make_shared<const std::string>(std::move(text));
        auto* server = state->server;
        server->post([server, s = state, message] { server->broadcast(s.get(), message); });
    }
    catch (...)
    {
    }
}

std::string BridgeSession::launchUrl(const std::string& ui) noexcept
{
    try
    {
        std::string code;
        if (! state->addLaunchCode(code, pageAddress(state->port, state->token, ui)))
            return {};
        return "http://127.0.0.1:" + std::to_string(state->port) + "/launch?code=" + code;
    }
    catch (...)
    {
        return {};
    }
}

void BridgeSession::handled(BridgeConnectionId connection) noexcept
{
    try
    {
        auto* server = state->server;
        server->post([server, s = state, connection] {
            if (auto page = server->pageOf(s.get(), connection))
                page->handled();
        });
    }
    catch (...)
    {
    }
}

void BridgeSession::close(BridgeConnectionId connection) noexcept
{
    try
    {
        auto* server = state->server;
        server->post([server, s = state, connection] {
            if (connection != 0)
                server->dropPagesOf(s.get(), connection);
        });
    }
    catch (...)
    {
    }
}

} // namespace zelto
