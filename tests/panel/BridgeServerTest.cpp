/*
 * Runs the bridge server inside the test process and talks to it over loopback with an HTTP
 * helper, a WebSocket client and raw sockets. Sessions share one server and port, and the token or
 * launch code in a request selects the session. Messages from a page reach the session's owner on
 * the network thread, so the owners used here collect them under a lock and the tests wait with
 * time limits. Owner objects are declared before their session because its callbacks point into
 * them. Flow control is tested with an owner that holds messages back, and descriptor shortage in
 * a forked child with a small limit.
 */
#include "BridgeServer.h"
#include "PanelClient.h"
#include "ScratchFolder.h"
#include "WholeFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zelto
{
namespace
{

using namespace std::chrono_literals;
using test::httpGet;
using test::PageClient;

// The title doubles as a marker: refused requests are searched for it to show that no part of the
// page was sent along.
const std::string kPage = "<!doctype html><title>panel</title><script>/* inline */</script>";

// What a session's owner received, filled on the network thread.
struct Inbox
{
    // Guards messages, which the network thread fills while the test thread reads.
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<std::pair<BridgeConnectionId, std::string>> messages;

    BridgeSession::Owner owner(std::string page = kPage)
    {
        // The page text is copied into the first callback, but the second keeps a pointer to this
        // object. The inbox must therefore outlive each session opened with it.
        return { [page] { return page; },
                 [this](BridgeConnectionId id, std::string text) {
                     std::lock_guard<std::mutex> hold(lock);
                     messages.emplace_back(id, std::move(text));
                     arrived.notify_all();
                 } };
    }

    // Waits until at least count messages have come and returns the one at that place, counted
    // from 1, not the newest. After 5 seconds without it the result is empty. The condition also
    // covers messages that came before the call.
    std::optional<std::pair<BridgeConnectionId, std::string>> waitFor(std::size_t count)
    {
        std::unique_lock<std::mutex> hold(lock);
        if (! arrived.wait_for(hold, 5s, [&] { return messages.size() >= count; }))
            return std::nullopt;
        return messages[count - 1];
    }

    std::size_t size()
    {
        std::lock_guard<std::mutex> hold(lock);
        return messages.size();
    }
};

// Checks every 10 ms until the time is up, then once more, so a condition that came true during
// the last sleep is not missed. Used where the server's network thread changes a state that gives
// the test no signal of its own.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout = 5s)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end)
    {
        if (condition())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

// The exact Host header a browser would send for the start URL. The server compares the port too.
std::string hostOf(const BridgeSession& s) { return "127.0.0.1:" + std::to_string(s.port()); }

// The start URL's target: what follows "http://host:port".
std::string targetOf(const std::string& url)
{
    return url.substr(url.find('/', std::string("http://").size()));
}

// The payload goes in as raw JSON, so a string has to bring its own quotes. The id "tick" with
// payload 1 gives {"eventId":"tick","payload":1}.
std::string eventText(const std::string& id, const std::string& payload)
{
    return R"({"eventId":")" + id + R"(","payload":)" + payload + "}";
}

// For the process's own descriptor folder the count includes the descriptor used for listing it.
// That adds the same amount to each call, so two counts can still be compared.
std::size_t entriesIn(const char* folder)
{
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++n;
    return n;
}

// A missing header gives an empty string, so a comparison fails with a readable message instead of
// an exception.
std::string locationOf(const test::HttpReply& reply)
{
    const auto it = reply.headers.find("Location");
    return it == reply.headers.end() ? std::string() : it->second;
}

bool isLowerHex(const std::string& text)
{
    return ! text.empty() && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// A plain TCP connection to the server, for what the WebSocket client cannot do: stay silent, or send
// an upgrade request and frames in one write. Blocking, with every wait bounded.
class RawConnection
{
public:
    explicit RawConnection(int port)
    {
        // Close-on-exec, so this socket cannot be the one that fails the test of the server's own
        // descriptors.
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in server {};
        server.sin_family = AF_INET;
        server.sin_port = htons(static_cast<std::uint16_t>(port));
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A failed connect leaves fd at -1, which connected() reports and the other methods can
        // then meet without touching a closed descriptor.
        if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0)
        {
            ::close(fd);
            fd = -1;
        }
    }

    ~RawConnection()
    {
        if (fd >= 0)
            ::close(fd);
    }

    // A copy would close the same descriptor a second time, possibly after the number had been
    // given to another file.
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return fd >= 0; }

    // send may take only part of the bytes, so the rest is offered again until all are gone.
    // MSG_NOSIGNAL turns a connection closed by the server into a false result instead of a signal
    // that would end the test process.
    bool write(const std::string& bytes)
    {
        std::size_t done = 0;
        while (fd >= 0 && done < bytes.size())
        {
            const auto n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        return fd >= 0;
    }

    // What arrives until the text holds marker, the server closes, or the timeout passes.
    std::string readUntil(const std::string& marker, std::chrono::milliseconds timeout)
    {
        // The timeout applies to each wait for data, not to the whole call. The text may run on
        // past the marker, since whatever arrived in the same chunk is kept.
        std::string text;
        while (text.find(marker) == std::string::npos && receive(text, timeout) > 0)
        {
        }
        return text;
    }

    // True when the server ends the connection within the timeout; what it sends first is skipped.
    bool closedByServer(std::chrono::milliseconds timeout)
    {
        std::string skipped;
        for (;;)
        {
            const auto n = receive(skipped, timeout);
            if (n == 0)
                return true;
            // Running out of time means the connection is still open. Other errors mean it is
            // gone, which counts as closed.
            if (n < 0)
                return errno != ETIMEDOUT;
            skipped.clear();
        }
    }

private:
    int fd = -1;

    // > 0: bytes appended; 0: the server closed; < 0: errno says why (ETIMEDOUT: nothing came).
    ssize_t receive(std::string& text, std::chrono::milliseconds timeout)
    {
        pollfd ready { fd, POLLIN, 0 };
        const int polled = ::poll(&ready, 1, static_cast<int>(timeout.count()));
        if (polled <= 0)
        {
            // poll leaves errno alone when it merely times out, so the code is set here for
            // callers to tell waiting in vain from a real error.
            errno = polled == 0 ? ETIMEDOUT : errno;
            return -1;
        }
        char chunk[4096];
        const auto n = ::recv(fd, chunk, sizeof chunk, 0);
        // A server that closes a socket with unread data in it causes a reset instead of an
        // orderly end. For these tests both mean that the server closed the connection.
        if (n < 0 && errno == ECONNRESET)
            return 0;
        if (n > 0)
            text.append(chunk, static_cast<std::size_t>(n));
        return n;
    }
};

// A client's text frame of fewer than 126 bytes, masked as clients must.
std::string maskedTextFrame(const std::string& text)
{
    const unsigned char mask[4] = { 0x5a, 0x0f, 0xc3, 0x96 };
    std::string frame;
    // 0x81 marks a complete message of type text.
    frame += static_cast<char>(0x81);
    // The top bit says that a mask follows, and the other seven hold the length. A 31-byte text
    // gives 0x9f. The values 126 and 127 announce longer length fields, which is why the text must
    // stay below 126 bytes.
    frame += static_cast<char>(0x80 | text.size());
    frame.append(reinterpret_cast<const char*>(mask), sizeof mask);
    // Each byte is combined with the mask byte at its position modulo 4, so the fifth byte uses
    // the first mask byte again.
    for (std::size_t i = 0; i < text.size(); ++i)
        frame += static_cast<char>(static_cast<unsigned char>(text[i]) ^ mask[i % 4]);
    return frame;
}

TEST(BridgeServer, ServesThePageAtItsStartUrlWithProtectiveHeaders)
{
    Inbox inbox;
    // The space and the ampersand are there to test the escaping: left as it is, the ampersand
    // would end the ui parameter and start a new one.
    auto session = BridgeSession::open(R"({"iface":"caps","x":"a b&c"})", inbox.owner());
    ASSERT_NE(session, nullptr);
    const auto port = std::to_string(session->port());

    // 64 hex digits are 256 bits.
    ASSERT_EQ(session->token().size(), 64u);
    EXPECT_EQ(session->token().find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(session->startUrl(), "http://127.0.0.1:" + port + "/index.html?token=" + session->token()
                                       + "&ui=%7B%22iface%22%3A%22caps%22%2C%22x%22%3A%22a%20b%26c%22%7D");

    const auto reply = httpGet(session->port(), targetOf(session->startUrl()), hostOf(*session));
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, kPage);
    EXPECT_EQ(reply.headers.at("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(reply.headers.at("Cache-Control"), "no-store");
    EXPECT_EQ(reply.headers.at("Referrer-Policy"), "no-referrer");
    // The policy names the port, so it must be built for the running server. Both names of the
    // local machine are listed because the page may have been opened under either.
    EXPECT_EQ(reply.headers.at("Content-Security-Policy"),
              "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data:; "
              "connect-src ws://127.0.0.1:"
                  + port + " ws://localhost:" + port
                  + "; form-action 'none'; base-uri 'none'; frame-ancestors 'none'");

    // A second session in the same process joins the running server, so only its token tells the
    // two apart.
    auto other = BridgeSession::open("", inbox.owner());
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->port(), session->port()) << "one server per process";
    EXPECT_NE(other->token(), session->token());
}

// Every request is judged by its Host, Origin, target and whether it asks for a WebSocket.
TEST(BridgeServer, AnswersOnlyItsOwnHostOriginAndToken)
{
    Inbox inbox;
    auto session = BridgeSession::open("", inbox.owner());
    ASSERT_NE(session, nullptr);
    const auto token = session->token();
    const auto port = std::to_string(session->port());
    const auto nextPort = std::to_string(session->port() + 1);
    const auto local = "127.0.0.1:" + port;
    const auto named = "localhost:" + port;
    // One digit is changed and the length kept, so that it is the comparison of the token that has
    // to refuse it, not a check of its length. Shorter and longer tokens have rows of their own.
    std::string wrong = token;
    wrong.back() = wrong.back() == '0' ? '1' : '0';
    const auto launch = session->launchUrl("");
    // The code is what follows "code=", which is five characters long.
    const auto code = launch.substr(launch.find("code=") + 5);
    ASSERT_TRUE(isLowerHex(code)) << launch;
    std::string wrongCode = code;
    wrongCode.front() = wrongCode.front() == '0' ? '1' : '0';

    struct Case
    {
        std::string target;
        std::string host;
        std::string origin; // sent with upgrades only
        bool upgrade;
        int status;
    };
    // The rows run in order against one session. A path is judged after the token: an unknown path
    // gives 403 with a wrong token and 404 with the right one, so the answer does not tell a
    // stranger which paths exist. The launch rows depend on their order, because the code works
    // until the first 303 and is refused from then on.
    const Case cases[] = {
        // the page
        { "/index.html?token=" + token, local, "", false, 200 },
        { "/index.html?ui=%7B%7D&token=" + token, named, "", false, 200 },
        { "/?token=" + token, local, "", false, 200 },
        { "/index.html", local, "", false, 403 },
        { "/index.html?token=", local, "", false, 403 },
        { "/index.html?token=" + wrong, local, "", false, 403 },
        { "/index.html?token=" + token.substr(0, 32), local, "", false, 403 },
        { "/index.html?token=" + token + "0", local, "", false, 403 },
        { "/index.html?xtoken=" + token, local, "", false, 403 },
        { "/index.html?token=" + token, "evil.example:" + port, "", false, 403 },
        { "/index.html?token=" + token, "127.0.0.1", "", false, 403 },
        { "/index.html?token=" + token, "127.0.0.1:" + nextPort, "", false, 403 },
        { "/index.html?token=" + token, "", "", false, 403 },
        { "/style.css?token=" + wrong, local, "", false, 403 },
        { "/style.css?token=" + token, local, "", false, 404 },
        { "/bridge?token=" + token, local, "", false, 404 },
        { "/index.html/x?token=" + token, local, "", false, 404 },
        { "//index.html?token=" + token, local, "", false, 404 },
        // the page's WebSocket
        { "/bridge?token=" + token, local, "http://" + local, true, 101 },
        { "/bridge?token=" + token, named, "http://" + named, true, 101 },
        { "/bridge?token=" + token, local, "http://" + named, true, 101 },
        { "/bridge?token=" + token, local, "", true, 403 },
        { "/bridge?token=" + token, local, "null", true, 403 },
        { "/bridge?token=" + token, local, "http://evil.example", true, 403 },
        { "/bridge?token=" + token, local, "http://" + local + ".evil.example", true, 403 },
        { "/bridge?token=" + token, local, "https://" + local, true, 403 },
        { "/bridge?token=" + token, local, "http://127.0.0.1:" + nextPort, true, 403 },
        { "/bridge?token=" + token, "evil.example", "http://" + local, true, 403 },
        { "/bridge", local, "http://" + local, true, 403 },
        { "/bridge?token=" + token.substr(1), local, "http://" + local, true, 403 },
        { "/index.html?token=" + token, local, "http://" + local, true, 404 },
        { "/socket?token=" + token, local, "http://" + local, true, 404 },
        // a launch address; the refused requests do not use its code up
        { "/launch?code=" + code, "evil.example:" + port, "", false, 403 },
        { "/launch?code=" + code, "127.0.0.1:" + nextPort, "", false, 403 },
        { "/launch?code=" + code, local, "http://" + local, true, 403 },
        { "/launch?code=" + wrongCode, local, "", false, 403 },
        { "/launch?code=" + code.substr(1), local, "", false, 403 },
        { "/launch?code=" + code + "0", local, "", false, 403 },
        { "/launch?code=", local, "", false, 403 },
        { "/launch", local, "", false, 403 },
        { "/launch?token=" + token, local, "", false, 403 },
        { "/launch?code=" + code, named, "", false, 303 },
        { "/launch?code=" + code, local, "", false, 403 }, // used up by the row above
    };
    int opened = 0;
    // The clients are kept until the end of the test, since destroying one would close its
    // connection and spoil the count of connected pages.
    std::vector<std::unique_ptr<PageClient>> pages;
    for (const auto& c : cases)
    {
        const auto what = c.target + " Host: " + c.host + (c.upgrade ? " upgrade, Origin: " + c.origin : "");
        if (c.upgrade)
        {
            pages.push_back(std::make_unique<PageClient>());
            EXPECT_EQ(pages.back()->connect(session->port(), c.target, c.host, c.origin), c.status) << what;
            // Counts the rows that expect an accepted upgrade, three in this table. If a refused
            // upgrade had still been entered as a page, the count at the end would not match.
            opened += c.status == 101 ? 1 : 0;
            continue;
        }
        const auto reply = httpGet(session->port(), c.target, c.host);
        EXPECT_EQ(reply.status, c.status) << what;
        if (c.status != 200)
        {
            EXPECT_EQ(reply.body.find("<title>"), std::string::npos) << what;
        }
    }
    // The client may see the upgrade answer before the server has counted the page, so the count
    // is waited for.
    EXPECT_TRUE(eventually([&] { return session->connectedPages() == opened; }));
}

TEST(BridgeServer, AnswersGoOnlyToTheAskingPageAndEventsToEveryPage)
{
    Inbox inbox;
    auto session = BridgeSession::open("", inbox.owner());
    ASSERT_NE(session, nullptr);
    PageClient asking, watching;
    ASSERT_EQ(asking.connectBridge(session->port(), session->token()), 101);
    ASSERT_EQ(watching.connectBridge(session->port(), session->token()), 101);
    // Both pages must be registered before the broadcast, or the second could miss the event and
    // leave its read waiting.
    ASSERT_TRUE(eventually([&] { return session->connectedPages() == 2; }));

    const auto call = eventText("__juce__invoke", R"({"name":"getState","params":[],"resultId":7})");
    ASSERT_TRUE(asking.sendText(call));
    const auto received = inbox.waitFor(1);
    ASSERT_TRUE(received);
    // The owner gets the text exactly as the page sent it.
    EXPECT_EQ(received->second, call);

    const auto answer = eventText("__juce__complete", R"({"promiseId":7,"result":1})");
    // The id that came with the call is the address for the answer, so the owner does not need to
    // know anything else about the page.
    session->send(received->first, answer);
    session->send(received->first + 1000, eventText("stray", "0")); // no such page: goes nowhere
    session->broadcast(eventText("tick", "1"));

    EXPECT_EQ(asking.read(), answer);
    EXPECT_EQ(asking.read(), eventText("tick", "1"));
    // The answer was sent before the broadcast. Had it gone to this page as well, it would be the
    // first message read here.
    EXPECT_EQ(watching.read(), eventText("tick", "1")) << "the answer reached a page that did not ask";

    // Answers from any thread keep their order on the connection.
    std::thread other([&] {
        for (int i = 0; i < 100; ++i)
            session->send(received->first, eventText("n", std::to_string(i)));
    });
    other.join();
    // The numbers 0 to 99 must come back in order, although they were queued from a thread that is
    // neither the network thread nor the one that opened the session.
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(asking.read(), eventText("n", std::to_string(i)));
}

// Pages of one session stay healthy while a bad page of the same session is dropped.
class BadPage : public ::testing::Test
{
protected:
    // The order of these members matters: the session is opened from the inbox and is destroyed
    // before it, and the good page is disconnected before the session goes.
    Inbox inbox;
    std::unique_ptr<BridgeSession> session = BridgeSession::open("", inbox.owner());
    PageClient good;

    void SetUp() override
    {
        // The session is opened as the fixture is built, where an ASSERT cannot be used, so a
        // failure to open is caught here and the test body is skipped.
        ASSERT_NE(session, nullptr);
        ASSERT_EQ(good.connectBridge(session->port(), session->token()), 101);
        ASSERT_TRUE(eventually([&] { return session->connectedPages() == 1; }));
    }

    // Waits until the good page is the only one left, then sends one message in each direction.
    // The bad page being gone is thus part of what is checked.
    void expectGoodPageStillWorks()
    {
        EXPECT_TRUE(eventually([&] { return session->connectedPages() == 1; }));
        // The inbox may already hold messages from the test itself, so the new one is looked for
        // behind those.
        const auto before = inbox.size();
        ASSERT_TRUE(good.sendText(eventText("still", "true")));
        const auto received = inbox.waitFor(before + 1);
        ASSERT_TRUE(received);
        EXPECT_EQ(received->second, eventText("still", "true"));
        session->broadcast(eventText("tick", "2"));
        EXPECT_EQ(good.read(), eventText("tick", "2"));
    }
};

TEST_F(BadPage, MalformedMessagesCloseOnlyThatPageAndReachNoOne)
{
    struct Case
    {
        const char* name;
        std::string text;
        bool binary;
    };
    // Each message has one fault. The binary frame carries perfectly good JSON, so its type alone
    // must be what closes the page. The deep text is balanced, with 1000 brackets opened and
    // closed, so the nesting is its only problem. The last row has a raw control character inside
    // a string, which JSON forbids.
    const Case cases[] = {
        { "binary frame", eventText("a", "1"), true },
        { "not JSON", "hello", false },
        { "unclosed object", "{\"eventId\":\"a\"", false },
        { "array, not object", "[1,2]", false },
        { "too deep", "{\"a\":" + std::string(1000, '[') + std::string(1000, ']') + "}", false },
        { "not UTF-8", "{\"a\":\"\xff\xfe\"}", false },
        { "control character", "{\"a\":\"\x07\"}", false },
    };
    for (const auto& c : cases)
    {
        PageClient bad;
        ASSERT_EQ(bad.connectBridge(session->port(), session->token()), 101) << c.name;
        ASSERT_TRUE(c.binary ? bad.sendBinary(c.text) : bad.sendText(c.text)) << c.name;
        EXPECT_TRUE(bad.closedByServer()) << c.name;
        // Looked at after the page was closed, when the server has already judged the message.
        // None of these texts may have reached the owner.
        EXPECT_EQ(inbox.size(), 0u) << c.name;
    }
    expectGoodPageStillWorks();
}

TEST_F(BadPage, AFloodOfMalformedMessagesDropsOnlyThatPage)
{
    PageClient bad;
    ASSERT_EQ(bad.connectBridge(session->port(), session->token()), 101);
    ASSERT_TRUE(eventually([&] { return session->connectedPages() == 2; }));
    // Each text is an object that is never closed, such as {"eventId":17. The server may close the
    // page at the first of them, so a failed send ends the loop early and is not an error.
    for (int i = 0; i < 2000 && bad.sendText("{\"eventId\":" + std::to_string(i)); ++i)
    {
    }
    EXPECT_TRUE(bad.closedByServer());
    EXPECT_EQ(inbox.size(), 0u);
    expectGoodPageStillWorks();
}

TEST_F(BadPage, AMessageOverTheSizeLimitClosesOnlyThatPage)
{
    // Exactly at the limit still arrives.
    const std::string head = R"({"eventId":"big","payload":")";
    // The two bytes taken off are the closing quote and brace, so head, filler and ending add up
    // to exactly the limit.
    const std::string largest = head + std::string(kBridgeMaxMessageBytes - head.size() - 2, 'x') + "\"}";
    ASSERT_EQ(largest.size(), kBridgeMaxMessageBytes);
    PageClient big;
    ASSERT_EQ(big.connectBridge(session->port(), session->token()), 101);
    ASSERT_TRUE(big.sendText(largest));
    const auto received = inbox.waitFor(1);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->second.size(), kBridgeMaxMessageBytes);

    // One x more than before, which puts the message one byte over the limit.
    const auto oversized = head + std::string(kBridgeMaxMessageBytes - head.size() - 1, 'x') + "\"}";
    big.sendText(oversized); // the server may close before it has all of it
    EXPECT_TRUE(big.closedByServer());
    // Still the one message of exactly the permitted size, so no part of the oversized one was
    // handed on.
    EXPECT_EQ(inbox.size(), 1u);
    expectGoodPageStillWorks();
}

TEST_F(BadPage, AnOwnerCanCloseOnePage)
{
    PageClient bad;
    ASSERT_EQ(bad.connectBridge(session->port(), session->token()), 101);
    // The owner learns a page's id from its messages, so the page has to speak once before it can
    // be closed.
    ASSERT_TRUE(bad.sendText(eventText("unwanted", "1")));
    const auto received = inbox.waitFor(1);
    ASSERT_TRUE(received);
    session->close(received->first);
    EXPECT_TRUE(bad.closedByServer());
    expectGoodPageStillWorks();
}

TEST_F(BadPage, APageThatStopsReadingIsDroppedWhileAnotherKeepsReceiving)
{
    PageClient stuck;
    ASSERT_EQ(stuck.connectBridge(session->port(), session->token(), true), 101);
    ASSERT_TRUE(eventually([&] { return session->connectedPages() == 2; }));

    // Each event is read by the good page before the next; the stuck page reads nothing.
    const std::string payload = "\"" + std::string(64 * 1024, 'w') + "\"";
    int sent = 0;
    // Ends as soon as the server drops the stuck page, or after 2000 events, which are 125 MiB of
    // payload. Reaching that number means the server kept storing data for a page that takes none.
    for (; sent < 2000 && session->connectedPages() == 2; ++sent)
    {
        const auto event = eventText("wave", payload);
        session->broadcast(event);
        // Reading each event right away keeps the good page from falling behind, so it cannot be
        // dropped for the same reason as the other.
        const auto got = good.read();
        ASSERT_TRUE(got) << "the good page stopped receiving after " << sent << " events";
        ASSERT_EQ(got->size(), event.size());
    }
    EXPECT_TRUE(eventually([&] { return session->connectedPages() == 1; }))
        << "a page that stopped reading was still connected after " << sent << " events of 64 KiB";
    EXPECT_TRUE(stuck.closedByServer(30s));
    expectGoodPageStillWorks();
}

TEST(BridgeServer, SessionsDoNotSeeEachOthersPages)
{
    Inbox inboxA, inboxB;
    auto a = BridgeSession::open("", inboxA.owner("<p>A</p>"));
    auto b = BridgeSession::open("", inboxB.owner("<p>B</p>"));
    ASSERT_TRUE(a && b);
    const auto host = hostOf(*a);
    EXPECT_EQ(httpGet(a->port(), "/?token=" + a->token(), host).body, "<p>A</p>");
    // The request uses the port and host of the first session and the token of the second. The
    // page of the second comes back, so the token alone picks the session.
    EXPECT_EQ(httpGet(a->port(), "/?token=" + b->token(), host).body, "<p>B</p>");

    PageClient pageA, pageB;
    ASSERT_EQ(pageA.connectBridge(a->port(), a->token()), 101);
    ASSERT_EQ(pageB.connectBridge(b->port(), b->token()), 101);
    ASSERT_TRUE(eventually([&] { return a->connectedPages() == 1 && b->connectedPages() == 1; }));

    ASSERT_TRUE(pageA.sendText(eventText("fromA", "1")));
    ASSERT_TRUE(pageB.sendText(eventText("fromB", "1")));
    const auto atA = inboxA.waitFor(1);
    const auto atB = inboxB.waitFor(1);
    ASSERT_TRUE(atA && atB);
    EXPECT_EQ(atA->second, eventText("fromA", "1"));
    EXPECT_EQ(atB->second, eventText("fromB", "1"));

    // Each misdirected call is followed by a proper broadcast. If the answer had leaked, page A
    // would read it before its own tick. If the close had worked, the count of B's pages below
    // would have dropped.
    b->send(atA->first, eventText("leak", "1"));    // B answering A's page: refused
    b->broadcast(eventText("tickB", "1"));
    a->close(atB->first);                            // A closing B's page: refused
    a->broadcast(eventText("tickA", "1"));
    EXPECT_EQ(pageA.read(), eventText("tickA", "1"));
    EXPECT_EQ(pageB.read(), eventText("tickB", "1"));
    EXPECT_EQ(b->connectedPages(), 1);
    EXPECT_EQ(inboxA.size(), 1u);
    EXPECT_EQ(inboxB.size(), 1u);
}

TEST(BridgeServer, ClosingASessionClosesItsPagesAndTheLastClosesThePort)
{
    Inbox inbox;
    auto a = BridgeSession::open("", inbox.owner());
    auto b = BridgeSession::open("", inbox.owner());
    ASSERT_TRUE(a && b);
    // Port, host and token are copied now, because they are needed after the session object is
    // gone.
    const int port = a->port();
    const auto host = hostOf(*a);
    const auto tokenA = a->token();
    PageClient pageA;
    ASSERT_EQ(pageA.connectBridge(port, tokenA), 101);
    ASSERT_TRUE(eventually([&] { return a->connectedPages() == 1; }));

    a.reset();
    EXPECT_TRUE(pageA.closedByServer());
    // The other session keeps the server running, so the old token meets a 403 instead of a
    // refused connection.
    EXPECT_EQ(httpGet(port, "/?token=" + tokenA, host).status, 403);
    EXPECT_EQ(httpGet(port, "/?token=" + b->token(), host).status, 200);

    b.reset();
    // Status 0 stands for no HTTP answer at all, which is what a closed port gives.
    EXPECT_EQ(httpGet(port, "/?token=" + tokenA, host).status, 0) << "the port is still open";
}

TEST(BridgeServer, ItsSocketsAreCloseOnExec)
{
    Inbox inbox;
    auto session = BridgeSession::open("", inbox.owner());
    ASSERT_NE(session, nullptr);
    PageClient page;
    ASSERT_EQ(page.connectBridge(session->port(), session->token()), 101);
    ASSERT_TRUE(eventually([&] { return session->connectedPages() == 1; }));

    int sockets = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    {
        std::error_code ec;
        // For a socket the link reads "socket:" followed by a number, which tells it apart from
        // files and pipes.
        const auto link = std::filesystem::read_symlink(entry.path(), ec).string();
        const int fd = std::stoi(entry.path().filename().string());
        // The test client runs in this same process, so its own end of the connection is left out.
        // Just the sockets on the server's side are judged.
        if (ec || link.rfind("socket:", 0) != 0 || fd == page.socketDescriptor())
            continue;
        ++sockets;
        EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << "descriptor " << fd;
    }
    // Without this, the loop would also pass when it had found no sockets to check.
    EXPECT_GE(sockets, 2) << "the listening and the accepted socket";
}

TEST(BridgeServer, OpeningAndClosingLeaksNoThreadOrDescriptor)
{
    Inbox inbox;
    // The result is not kept, so the session closes again at once. The counts below are then taken
    // with no server running, but with lasting library state already in place.
    BridgeSession::open("", inbox.owner()); // first use: whatever the libraries set up once
    const auto descriptors = entriesIn("/proc/self/fd");
    const auto threads = entriesIn("/proc/self/task");

    // Each round closes the last session, so the server and its thread are started and stopped 200
    // times. Even one descriptor or thread lost per round would be plain to see.
    for (int i = 0; i < 200; ++i)
    {
        auto session = BridgeSession::open("", inbox.owner());
        ASSERT_NE(session, nullptr);
        // Rounds 0, 20, 40 and so on up to 180 also connect a page and fetch the document. The
        // other rounds cover a session that is opened and never used.
        if (i % 20 != 0)
            continue;
        PageClient page; // outlives the session: the server side must close on its own
        ASSERT_EQ(page.connectBridge(session->port(), session->token()), 101);
        ASSERT_TRUE(eventually([&] { return session->connectedPages() == 1; }));
        EXPECT_EQ(httpGet(session->port(), "/?token=" + session->token(), hostOf(*session)).status, 200);
        session.reset();
        EXPECT_TRUE(page.closedByServer());
    }
    EXPECT_EQ(entriesIn("/proc/self/fd"), descriptors);
    EXPECT_EQ(entriesIn("/proc/self/task"), threads);
}

TEST(BridgeServer, WritesTheStartUrlToTheNamedFileReadableOnlyByItsOwner)
{
    const zelto::test::ScratchFolder scratch("zelto-url");
    const std::filesystem::path folder = scratch.path();
    const auto file = folder / "panel-url";
    {
        // The file exists beforehand with old text and, below, with every permission set. The
        // server must replace both, which a fresh file would not show. The braces close the stream
        // before the permissions change.
        std::ofstream(file) << "stale";
    }
    std::filesystem::permissions(file, std::filesystem::perms::all);
    ::setenv("ZELTO_PANEL_URL_FILE", file.c_str(), 1);

    const auto readFile = [&] { return zelto::test::readWholeFile(file); };
    Inbox inbox;
    auto first = BridgeSession::open("", inbox.owner());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(readFile(), first->startUrl());
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask drops the bits for the file type and leaves the permissions: read and write for the
    // owner, nothing for anyone else.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(httpGet(first->port(), targetOf(readFile()), hostOf(*first)).status, 200);

    auto second = BridgeSession::open("", inbox.owner());
    ASSERT_NE(second, nullptr);
    // The file names the session opened last, so an older address is overwritten, not added to.
    EXPECT_EQ(readFile(), second->startUrl());
    EXPECT_EQ(entriesIn(folder.c_str()), 1u) << "a temporary file was left behind";

    ::unsetenv("ZELTO_PANEL_URL_FILE");
}

// A process copied by fork() while a session is open (as a web view may be started) must still be
// able to exit: it has the server's memory but not its network thread.
TEST(BridgeServer, AForkedCopyExitsWithoutWaitingForTheNetworkThread)
{
    Inbox inbox;
    auto session = BridgeSession::open("{}", inbox.owner());
    ASSERT_NE(session, nullptr);
    // fork copies the memory but only the calling thread. An exit that waited for the network
    // thread would wait for something the copy does not have.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        std::exit(0); // static destructors run here, as in the copy's exit
    int status = -1;
    pid_t done = 0;
    // Waits at most 100 times 20 ms, about two seconds, without blocking, so a copy that hangs
    // fails the test and does not stall it.
    for (int i = 0; i < 100 && done == 0; ++i)
    {
        done = ::waitpid(child, &status, WNOHANG);
        if (done == 0)
            std::this_thread::sleep_for(20ms);
    }
    // A copy that is still running is ended and collected here. Since done stays 0, the check
    // below still reports the hang.
    if (done == 0)
    {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    EXPECT_EQ(done, child) << "the copy hung at exit";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(BridgeServer, ALaunchAddressLeadsOnceToItsSessionsStartUrl)
{
    Inbox inbox;
    auto session = BridgeSession::open(R"({"iface":"caps"})", inbox.owner());
    auto other = BridgeSession::open("", inbox.owner());
    ASSERT_TRUE(session && other);
    const auto host = hostOf(*session);
    // The code is all that follows this prefix. The session's token does not appear in the
    // address; it is first handed over by the redirect.
    const auto prefix = "http://127.0.0.1:" + std::to_string(session->port()) + "/launch?code=";

    const auto url = session->launchUrl(R"({"iface":"caps"})");
    ASSERT_EQ(url.rfind(prefix, 0), 0u) << url;
    const auto code = url.substr(prefix.size());
    EXPECT_EQ(code.size(), 32u) << "128 random bits";
    EXPECT_TRUE(isLowerHex(code)) << url;

    const auto first = httpGet(session->port(), targetOf(url), host);
    ASSERT_EQ(first.status, 303);
    EXPECT_EQ(locationOf(first), session->startUrl());
    EXPECT_EQ(first.headers.at("Cache-Control"), "no-store");
    EXPECT_EQ(first.headers.at("Referrer-Policy"), "no-referrer");
    EXPECT_EQ(httpGet(session->port(), targetOf(session->startUrl()), host).body, kPage);
    EXPECT_EQ(httpGet(session->port(), targetOf(url), host).status, 403) << "a launch address worked twice";

    // Each address leads to the page of the session that made it; a newer one retires the oldest.
    std::vector<std::string> mine, theirs;
    // Makes one address more than a session may keep, alternating between two sessions. Each
    // session must drop its own oldest and nothing of the other's, so the limit is shown to count
    // per session.
    for (std::size_t i = 0; i <= kBridgeMaxLaunchCodes; ++i)
    {
        mine.push_back(session->launchUrl(R"({"iface":"caps"})"));
        theirs.push_back(other->launchUrl(""));
    }
    std::set<std::string> distinct(mine.begin(), mine.end());
    distinct.insert(theirs.begin(), theirs.end());
    distinct.insert(url);
    // Each list holds kBridgeMaxLaunchCodes + 1 addresses, and the one used above is added. A
    // repeated code would make the set smaller.
    EXPECT_EQ(distinct.size(), 2 * mine.size() + 1);
    EXPECT_EQ(httpGet(session->port(), targetOf(mine.front()), host).status, 403) << "the oldest outlived newer ones";
    EXPECT_EQ(httpGet(session->port(), targetOf(theirs.front()), host).status, 403) << "the oldest outlived newer ones";
    // Starts at 1 because the oldest address was just shown to be retired. The rest must all still
    // work, in both sessions.
    for (std::size_t i = 1; i < mine.size(); ++i)
    {
        const auto reply = httpGet(session->port(), targetOf(mine[i]), host);
        EXPECT_EQ(reply.status, 303) << mine[i];
        EXPECT_EQ(locationOf(reply), session->startUrl()) << mine[i];
        // Asked under the name localhost, while the answer still leads to the other session's
        // start URL as it stands.
        const auto elsewhere = httpGet(session->port(), targetOf(theirs[i]), "localhost:" + std::to_string(other->port()));
        EXPECT_EQ(elsewhere.status, 303) << theirs[i];
        EXPECT_EQ(locationOf(elsewhere), other->startUrl()) << theirs[i];
    }

    // The page opens with the UI text of the moment the address was made, not the session's first.
    const auto later = session->launchUrl(R"({"iface":"moss","zoom":1.5})");
    const auto moved = httpGet(session->port(), targetOf(later), host);
    ASSERT_EQ(moved.status, 303);
    // Everything before the ui parameter is the same as in the start URL, token included, so the
    // expected address is that part with the new text behind it.
    const auto startWithoutUi = session->startUrl().substr(0, session->startUrl().find("&ui="));
    EXPECT_EQ(locationOf(moved), startWithoutUi + "&ui=%7B%22iface%22%3A%22moss%22%2C%22zoom%22%3A1.5%7D");
}

TEST(BridgeServer, ASessionTakesALimitedNumberOfPages)
{
    Inbox inbox;
    auto session = BridgeSession::open("", inbox.owner());
    auto other = BridgeSession::open("", inbox.owner());
    ASSERT_TRUE(session && other);
    std::vector<std::unique_ptr<PageClient>> pages;
    for (int i = 0; i < kBridgeMaxPagesPerSession; ++i)
    {
        pages.push_back(std::make_unique<PageClient>());
        ASSERT_EQ(pages.back()->connectBridge(session->port(), session->token()), 101) << "page " << i;
    }
    PageClient refused;
    // 503 sets a full session apart from a bad token, which gives 403.
    EXPECT_EQ(refused.connectBridge(session->port(), session->token()), 503);
    PageClient elsewhere;
    EXPECT_EQ(elsewhere.connectBridge(other->port(), other->token()), 101) << "the limit is per session";

    // Destroying the client closes its connection. The server notices on its own thread, so the
    // freed place is waited for before the next page tries.
    pages.pop_back();
    ASSERT_TRUE(eventually([&] { return session->connectedPages() == kBridgeMaxPagesPerSession - 1; }));
    PageClient next;
    EXPECT_EQ(next.connectBridge(session->port(), session->token()), 101) << "a closed page kept its place";
}

TEST(BridgeServer, IdleConnectionsGiveWayToANewRequest)
{
    Inbox inbox;
    auto session = BridgeSession::open("", inbox.owner());
    ASSERT_NE(session, nullptr);
    std::vector<std::unique_ptr<RawConnection>> idle;
    // Two connections more than may wait at once, none of which sends a byte. With the page's
    // request that makes three too many.
    for (std::size_t i = 0; i < kBridgeMaxPendingRequests + 2; ++i)
    {
        idle.push_back(std::make_unique<RawConnection>(session->port()));
        ASSERT_TRUE(idle.back()->connected());
    }
    // Connections are taken in order, so the page's request comes after all of them.
    EXPECT_EQ(httpGet(session->port(), "/?token=" + session->token(), hostOf(*session)).status, 200)
        << "idle connections kept the page out";
    // Well within the time an idle connection is otherwise given.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(idle[i]->closedByServer(5s)) << "idle connection " << i << " was not closed to make room";
}

TEST(BridgeServer, FramesSentTogetherWithTheUpgradeRequestAreKept)
{
    Inbox inbox;
    auto session = BridgeSession::open("", inbox.owner());
    ASSERT_NE(session, nullptr);
    const auto host = hostOf(*session);
    const auto first = eventText("early", "1");
    const auto second = eventText("early", "2");
    // Written by hand because a WebSocket client waits for the 101 answer before it sends frames.
    // Host, Origin and token have to be right, or the upgrade would be refused.
    const std::string upgrade = "GET /bridge?token=" + session->token() + " HTTP/1.1\r\nHost: " + host
                                + "\r\nOrigin: http://" + host
                                + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

    RawConnection page(session->port());
    ASSERT_TRUE(page.connected());
    // One write, small enough to arrive and be read as one piece.
    ASSERT_TRUE(page.write(upgrade + maskedTextFrame(first) + maskedTextFrame(second)));
    const auto reply = page.readUntil("\r\n\r\n", 5s);
    ASSERT_EQ(reply.rfind("HTTP/1.1 101", 0), 0u) << reply;
    ASSERT_TRUE(inbox.waitFor(2)) << "frames that came with the upgrade request were lost";
    // The messages are read directly here, so the lock is needed against the network thread that
    // fills them.
    std::lock_guard<std::mutex> hold(inbox.lock);
    EXPECT_EQ(inbox.messages[0].second, first);
    EXPECT_EQ(inbox.messages[1].second, second);
}

// Stands in for the message thread of an owner that hands messages on: they wait in its queue until it
// is let go, are handled one at a time in order, and each is then acknowledged. A getState call is
// answered. What the session handed over and what is still unhandled is counted per page.
class HandlingThread
{
public:
    // The promise id matches the result id 1 in the call that the flood test sends.
    static inline const std::string kAnswer = eventText("__juce__complete", R"({"promiseId":1,"result":"state"})");

    BridgeSession::Owner owner()
    {
        BridgeSession::Owner owner;
        owner.page = [] { return kPage; };
        // Tells the session that delivery is not the end of a message: each one counts as
        // unhandled until handled() is called for its page.
        owner.acknowledges = true;
        owner.message = [this](BridgeConnectionId page, std::string text) {
            // Runs on the network thread and just records and queues, so a slow owner does not
            // hold that thread up.
            std::lock_guard<std::mutex> hold(lock);
            auto& outstanding = unhandled[page];
            // Taken before the new text is added, so it shows how much was waiting when the server
            // chose to deliver one more. When the third of three 48-byte messages arrives with
            // none handled, 96 is recorded.
            mostUnhandledAtDelivery[page] = std::max(mostUnhandledAtDelivery[page], outstanding);
            outstanding += text.size();
            ++delivered[page];
            queue.push_back({ page, std::move(text) });
            changed.notify_all();
        };
        return owner;
    }

    // The session can only be passed in here, because it is opened with the owner that this object
    // makes. It must stay alive until stop() has returned.
    void start(BridgeSession& s)
    {
        session = &s;
        worker = std::thread([this] { run(); });
    }

    void letGo()
    {
        std::lock_guard<std::mutex> hold(lock);
        gateOpen = true;
        changed.notify_all();
    }

    // The flag is set under the lock, but the join happens outside it, because the worker needs
    // the lock to see the flag. Messages still queued at that point are left unhandled. A thread
    // that was never started is simply not joined.
    void stop()
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            stopping = true;
            changed.notify_all();
        }
        if (worker.joinable())
            worker.join();
    }

    // condition() runs under the lock, with the counts below.
    template <typename Condition>
    bool waitUntil(std::chrono::milliseconds timeout, Condition condition)
    {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, timeout, condition);
    }

    // Poll-style waits for what the counts alone cannot say, such as the state of a socket.
    template <typename Condition>
    bool pollUntil(std::chrono::milliseconds timeout, Condition condition)
    {
        // The lock is held while the condition runs, so the condition may read the counts but must
        // not take the lock itself. It is let go between two checks, so messages keep arriving.
        return eventually([&] {
            std::lock_guard<std::mutex> hold(lock);
            return condition();
        }, timeout);
    }

    // Guards the counts below as well as the queue and the two flags.
    std::mutex lock;
    std::map<BridgeConnectionId, std::size_t> delivered;
    std::map<BridgeConnectionId, std::size_t> unhandled;
    std::map<BridgeConnectionId, std::size_t> mostUnhandledAtDelivery; // before the one delivered
    // One entry per handled message, in order, so a test can see how many messages of one page
    // went ahead of another's.
    std::vector<BridgeConnectionId> handledOrder;

private:
    struct Message
    {
        BridgeConnectionId page;
        std::string text;
    };

    std::condition_variable changed;
    std::deque<Message> queue;
    // Closed at the start, so messages pile up, and never closed again once letGo() has opened it.
    bool gateOpen = false;
    bool stopping = false;
    BridgeSession* session = nullptr;
    std::thread worker;

    void run()
    {
        std::unique_lock<std::mutex> hold(lock);
        for (;;)
        {
            // Stopping is checked first, so it works even while the gate is closed or messages are
            // waiting.
            changed.wait(hold, [&] { return stopping || (gateOpen && ! queue.empty()); });
            if (stopping)
                return;
            auto message = std::move(queue.front());
            queue.pop_front();
            // counted as handled before the session hears of it, so the counts never run behind
            unhandled[message.page] -= message.text.size();
            handledOrder.push_back(message.page);
            changed.notify_all();
            // The session is called without the lock. The delivery callback takes the same lock on
            // the network thread, and holding it here would keep that thread waiting during the
            // calls.
            hold.unlock();
            if (message.text.find(R"("name":"getState")") != std::string::npos)
                session->send(message.page, kAnswer);
            // One acknowledgement per message, sent after any answer. It lets the server lower the
            // page's unhandled amount and go on reading from it.
            session->handled(message.page);
            hold.lock();
        }
    }
};

class AcknowledgingOwner : public ::testing::Test
{
protected:
    // Declared before the session, which is opened from it and destroyed before it.
    HandlingThread handling;
    std::unique_ptr<BridgeSession> session = BridgeSession::open("", handling.owner());
    PageClient flooding;
    std::string flood;
    // Counted by the sending thread and watched by the test thread, which sees a stalled flood by
    // this number standing still.
    std::atomic<std::size_t> sent { 0 };
    std::atomic<bool> sendFailed { false };
    std::thread sender;

    void SetUp() override
    {
        ASSERT_NE(session, nullptr);
        handling.start(*session);
    }

    void TearDown() override
    {
        // The order matters. The sender may be blocked because the server has stopped reading, so
        // the owner has to go on first. The worker stops once the sender has finished, and both
        // are done before the session is destroyed.
        handling.letGo(); // a stalled sender goes on once its messages are handled
        if (sender.joinable())
            sender.join();
        handling.stop();
    }

    // Sends frames copies of flood from the flooding page, on a thread of its own.
    void floodWhileAnotherPageAsks(std::size_t frameBytes, std::size_t frames);

    void startFlood(std::size_t frames)
    {
        sender = std::thread([this, frames] {
            for (std::size_t i = 0; i < frames; ++i)
            {
                // A send that stalls for a while is what the test wants, so the limit is long. It
                // just has to outlast the time during which the owner holds back.
                if (! flooding.sendText(flood, 120s))
                {
                    sendFailed = true;
                    return;
                }
                ++sent;
            }
        });
    }
};

// One page floods with frames of a size, the owner holding back at first; another page asks meanwhile.
// Each message costs its text and a fixed hand-over cost, so the page is held after the same number of
// frames whether they are large or tiny.
void AcknowledgingOwner::floodWhileAnotherPageAsks(std::size_t kFrameBytes, std::size_t kFrames)
{
    const std::size_t kCost = kFrameBytes + kBridgeHandOverCostBytes;
    // Division rounded up, because the server goes on until the waiting cost reaches the bound,
    // and the last message may overshoot it. With a bound of 100 and a cost of 30, three messages
    // leave 90 and a fourth is still taken, giving 4.
    const std::size_t kBoundFrames = (kBridgeMaxUnhandledBytes + kCost - 1) / kCost;
    // The envelope with an empty string is measured first and the rest filled with f. It takes 32
    // bytes, so a 48-byte frame gets 16 of them.
    flood = eventText("flood", "\"" + std::string(kFrameBytes - eventText("flood", "\"\"").size(), 'f') + "\"");
    ASSERT_EQ(flood.size(), kFrameBytes);

    PageClient asking;
    ASSERT_EQ(flooding.connectBridge(session->port(), session->token()), 101);
    ASSERT_EQ(asking.connectBridge(session->port(), session->token()), 101);
    startFlood(kFrames);
    // The pages are known to the owner by id alone. The flooding one is the page with more than
    // one message, as the other page sends a single call. Callers must hold the lock.
    const auto floodPage = [&]() -> std::optional<BridgeConnectionId> {
        for (const auto& [page, count] : handling.delivered)
            if (count > 1)
                return page;
        return std::nullopt;
    };

    // The owner handles nothing yet. The server must stop reading the flooding page at the bound, which
    // leaves the sender stuck; a server that reads on lets it send everything.
    std::size_t lastSent = 0;
    auto lastProgress = std::chrono::steady_clock::now();
    // Ends when everything was sent, or when the owner has received the expected number and the
    // sender has made no progress for a second. Stopping in the first case as well lets a server
    // that reads too far fail at the count below, not after a minute of waiting.
    ASSERT_TRUE(handling.pollUntil(60s, [&] {
        const auto now = std::chrono::steady_clock::now();
        if (sent != lastSent)
        {
            lastSent = sent;
            lastProgress = now;
        }
        const auto page = floodPage();
        return sent == kFrames || (page && handling.delivered[*page] >= kBoundFrames && now - lastProgress > 1s);
    })) << "waited for the flood to reach the owner and the sender to finish or stall";
    // The lock is taken because floodPage reads counts that the network thread may be changing.
    const auto floodId = [&] {
        std::lock_guard<std::mutex> hold(handling.lock);
        return *floodPage();
    }();

    // Another page's call reaches the owner while the flooding page is held.
    const auto call = eventText("__juce__invoke", R"({"name":"getState","params":[],"resultId":1})");
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(asking.sendText(call));
    // A page gets an entry with its first delivery, so two entries mean that the call has arrived
    // even though nothing of the flood was handled.
    ASSERT_TRUE(handling.waitUntil(30s, [&] { return handling.delivered.size() == 2; }))
        << "waited for the other page's call to reach the owner";
    {
        std::lock_guard<std::mutex> hold(handling.lock);
        // An exact count: fewer would mean the page was held too early, more that the server read
        // on while the owner was behind.
        EXPECT_EQ(handling.delivered[floodId], kBoundFrames) << "the server read on past the bound";
        // A message may be delivered only while less than the bound is waiting. The count here is
        // of text alone, without the hand-over cost.
        EXPECT_LT(handling.mostUnhandledAtDelivery[floodId], kBridgeMaxUnhandledBytes);
    }

    // Once the owner gets going, the call waits behind the bound's worth of the flood only.
    handling.letGo();
    const auto answer = asking.read(30s);
    const auto answered = std::chrono::steady_clock::now();
    ASSERT_EQ(answer, HandlingThread::kAnswer) << "waited 30 s for the answer";
    // Written to the test report for information. No limit is set on it.
    RecordProperty("answeredAfterMs",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(answered - asked).count()));
    {
        std::lock_guard<std::mutex> hold(handling.lock);
        const auto& order = handling.handledOrder;
        // The first entry from another page is the call. Its position is the number of flood
        // messages handled before it, which must be just those delivered before the server stopped
        // reading.
        const auto callAt = std::find_if(order.begin(), order.end(), [&](auto page) { return page != floodId; });
        ASSERT_NE(callAt, order.end());
        EXPECT_EQ(static_cast<std::size_t>(callAt - order.begin()), kBoundFrames)
            << "the call was handled after this many messages of the flood";
    }

    // Reading resumes as the owner catches up, and nothing of the flood is lost.
    EXPECT_TRUE(handling.waitUntil(120s, [&] {
        return std::count(handling.handledOrder.begin(), handling.handledOrder.end(), floodId)
               == static_cast<std::ptrdiff_t>(kFrames);
    })) << "waited for every message of the flood to be handled";
    sender.join();
    EXPECT_FALSE(sendFailed);
    std::lock_guard<std::mutex> hold(handling.lock);
    // Checked again after the whole flood: the bound must also have held each time reading was
    // resumed.
    EXPECT_LT(handling.mostUnhandledAtDelivery[floodId], kBridgeMaxUnhandledBytes);
}

TEST_F(AcknowledgingOwner, AFloodOfLargeFramesWaitsForItsMessagesToBeHandledWhileOtherPagesAreAnswered)
{
    // Eight such frames reach the bound by their text alone, so the page is held after at most
    // eight of the 192.
    floodWhileAnotherPageAsks(kBridgeMaxUnhandledBytes / 8, 192); // 48 MiB: more than the sockets' buffers hold
}

TEST_F(AcknowledgingOwner, AFloodOfTinyFramesIsHeldAfterAsManyCallsAsTheBoundAllows)
{
    // 48 bytes is little more than the 32-byte envelope. Here it is mostly the hand-over cost that
    // fills the bound, so counting text alone would let far more messages pile up.
    floodWhileAnotherPageAsks(48, 6000);
}

// A session in a child process whose descriptor table is small. The child reports its port and token,
// then answers one-letter commands: 'f' takes every free descriptor, 'r' gives them back, 'q' ends.
class SmallChild
{
public:
    explicit SmallChild(rlim_t descriptors)
    {
        // One pipe in each direction. Close-on-exec keeps them out of programs started from the
        // test process.
        int commands[2], replies[2];
        if (::pipe2(commands, O_CLOEXEC) != 0 || ::pipe2(replies, O_CLOEXEC) != 0)
            return;
        pid = ::fork();
        // The child closes the parent's ends. If it kept the writing end of its own command pipe,
        // it would never see that pipe end when the parent goes away. It leaves with _exit, so it
        // does not run the parent's static destructors or the rest of the tests.
        if (pid == 0)
        {
            ::close(commands[1]);
            ::close(replies[0]);
            ::_exit(runChild(commands[0], replies[1], descriptors));
        }
        ::close(commands[0]);
        ::close(replies[1]);
        toChild = commands[1];
        fromChild = replies[0];
        if (pid < 0)
            return;
        // The first line holds port and token. If the child failed or said nothing in time, they
        // stay 0 and empty, and started() reports it.
        std::istringstream hello(readLine(30s));
        hello >> port >> token;
    }

    ~SmallChild()
    {
        if (toChild >= 0)
            ::close(toChild); // the child ends when its command pipe closes
        if (fromChild >= 0)
            ::close(fromChild);
        // Does nothing more when finish() has already collected the child. A child that does not
        // leave in time is killed and then collected, so none remains after the test.
        if (pid > 0 && ! waitForExit(30s))
        {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    bool started() const { return pid > 0 && port > 0 && ! token.empty(); }

    // The child repeats the letter once the work is done, so a true result means the descriptors
    // really are taken or given back.
    bool command(char c)
    {
        if (::write(toChild, &c, 1) != 1)
            return false;
        return readLine(30s) == std::string(1, c);
    }

    // The child's CPU time so far, user and system, from the kernel's accounting.
    std::chrono::milliseconds cpuTime() const
    {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string stat;
        std::getline(in, stat);
        // The program's name stands in parentheses and may itself contain spaces or parentheses,
        // so counting starts behind the last closing one. The next field is number 3, hence the
        // loop's first value.
        std::istringstream fields(stat.substr(stat.rfind(')') + 1));
        std::string field;
        long ticks = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) // fields 14 and 15: utime, stime
            if (i >= 14)
                ticks += std::stol(field);
        // The kernel counts in clock ticks. At 100 ticks a second, 7 ticks are 70 ms.
        return std::chrono::milliseconds(ticks * 1000 / ::sysconf(_SC_CLK_TCK));
    }

    // Asks the child to end and expects exit code 0, so an error or a crash while the session
    // closes fails the test too. This command is not repeated back.
    bool finish()
    {
        if (::write(toChild, "q", 1) != 1)
            return false;
        return waitForExit(30s) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    int port = 0;
    std::string token;

private:
    pid_t pid = -1;
    int toChild = -1;
    int fromChild = -1;
    int status = 0;
    // Remembers that the child has been collected, since its exit status can be fetched once only
    // and the process number may then be reused.
    bool exited = false;

    static int runChild(int commands, int replies, rlim_t descriptors)
    {
        // Closes what was inherited from the test process, sparing the three standard streams and
        // the two pipe ends.
        for (int fd = 3; fd < 1024; ++fd) // only what the session itself opens counts against the limit
            if (fd != commands && fd != replies)
                ::close(fd);
        // Both the soft and the hard limit. Descriptors that are already open keep working, and
        // new ones get no number at or above the limit.
        const rlimit limit { descriptors, descriptors };
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
            return 3;
        Inbox inbox;
        auto session = BridgeSession::open("", inbox.owner());
        if (! session)
            return 4;
        const auto say = [&](const std::string& text) {
            return ::write(replies, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        };
        say(std::to_string(session->port()) + " " + session->token() + "\n");
        std::vector<int> taken;
        char c = 0;
        // Also ends when the pipe is closed, so the child does not outlive a test that stopped
        // early.
        while (::read(commands, &c, 1) == 1 && c != 'q')
        {
            // Opens files until the system refuses, so not one free descriptor is left for the
            // session.
            for (int fd; c == 'f' && (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
                taken.push_back(fd);
            for (; c == 'r' && ! taken.empty(); taken.pop_back())
                ::close(taken.back());
            say(std::string(1, c) + "\n");
        }
        for (const int fd : taken)
            ::close(fd);
        session.reset();
        return 0;
    }

    std::string readLine(std::chrono::milliseconds timeout)
    {
        std::string line;
        const auto end = std::chrono::steady_clock::now() + timeout;
        char c = 0;
        while (std::chrono::steady_clock::now() < end)
        {
            // Reads one byte at a time, so nothing behind the newline is taken from a later
            // answer. When the time is up or the pipe ends, whatever came so far is returned, and
            // it then fails to match what the caller expects.
            pollfd ready { fromChild, POLLIN, 0 };
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            // The wait is at least 1 ms, because poll takes a negative time as waiting without
            // end. A timeout or an interrupted call just leads back to the check of the clock.
            if (::poll(&ready, 1, static_cast<int>(std::max(left.count(), 1L))) <= 0)
                continue;
            if (::read(fromChild, &c, 1) != 1 || c == '\n')
                break;
            line += c;
        }
        return line;
    }

    bool waitForExit(std::chrono::milliseconds timeout)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        // Once the child has been collected, later calls return true at once and the stored status
        // stays valid.
        while (! exited && std::chrono::steady_clock::now() < end)
        {
            exited = ::waitpid(pid, &status, WNOHANG) == pid;
            if (! exited)
                std::this_thread::sleep_for(10ms);
        }
        return exited;
    }
};

// Out of descriptors, the server neither spins on connections it cannot take nor stops for good.
TEST(BridgeServer, RunningOutOfDescriptorsNeitherSpinsNorStopsServing)
{
    struct Case
    {
        const char* name;
        bool processTakesTheRest; // else idle connections take them
    };
    const Case cases[] = {
        { "idle connections hold every free descriptor", false },
        { "the rest of the process holds every free descriptor", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        SmallChild child(32);
        ASSERT_TRUE(child.started());
        const auto page = "/?token=" + child.token;
        const auto host = "127.0.0.1:" + std::to_string(child.port);
        // Shows that the page is served before descriptors run short, so a later failure is due to
        // the shortage.
        ASSERT_EQ(httpGet(child.port, page, host).status, 200);
        if (c.processTakesTheRest)
        {
            ASSERT_TRUE(child.command('f'));
        }

        std::vector<std::unique_ptr<RawConnection>> flood;
        // Far more than the 32 descriptors the child may have. The kernel can complete a
        // connection before the server accepts it, so connecting succeeds even while the server
        // cannot take it.
        for (int i = 0; i < 100; ++i)
        {
            flood.push_back(std::make_unique<RawConnection>(child.port));
            ASSERT_TRUE(flood.back()->connected()) << "connection " << i;
        }
        // A server that spins uses nearly all of the window, even on a busy machine; one that rests
        // uses a few milliseconds.
        const auto cpuBefore = child.cpuTime();
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(1500ms);
        const auto window = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        const auto used = child.cpuTime() - cpuBefore;
        // Less than a tenth of the window, so under about 150 ms of CPU time in 1500 ms.
        EXPECT_LT(used.count() * 10, window.count()) << used.count() << " ms of CPU in " << window.count() << " ms";
        RecordProperty(c.processTakesTheRest ? "cpuMsTakenByProcess" : "cpuMsTakenByIdleConnections",
                       static_cast<int>(used.count()));

        // When idle connections hold the descriptors, the server can close some and serve the page
        // at once. When the rest of the process holds them, it has none of its own to free, so the
        // page is only expected after they are given back.
        if (! c.processTakesTheRest)
        {
            EXPECT_EQ(httpGet(child.port, page, host).status, 200) << "idle connections kept the page out";
        }
        flood.clear();
        if (c.processTakesTheRest)
        {
            ASSERT_TRUE(child.command('r'));
        }
        // Nothing tells the test when the server starts accepting again, so the page is requested
        // until it arrives.
        EXPECT_TRUE(eventually([&] { return httpGet(child.port, page, host).status == 200; }, 30s))
            << "waited for the page to be served again";
        EXPECT_TRUE(child.finish());
    }
}

} // namespace
} // namespace zelto
