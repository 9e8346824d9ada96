#include "BridgeServer.h"
#include "PanelClient.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace zelto
{
namespace
{

using namespace std::chrono_literals;
using test::httpGet;
using test::PageClient;

const std::string kPage = "<!doctype html><title>panel</title><script>/* inline */</script>";

// What a session's owner received, filled on the network thread.
struct Inbox
{
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<std::pair<BridgeConnectionId, std::string>> messages;

    BridgeSession::Owner owner(std::string page = kPage)
    {
        return { [page] { return page; },
                 [this](BridgeConnectionId id, std::string text) {
                     std::lock_guard<std::mutex> hold(lock);
                     messages.emplace_back(id, std::move(text));
                     arrived.notify_all();
                 } };
    }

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

template <typename Condition>
bool eventually(Condition condition)
{
    for (int i = 0; i < 500; ++i)
    {
        if (condition())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

std::string hostOf(const BridgeSession& s) { return "127.0.0.1:" + std::to_string(s.port()); }

// The start URL's target: what follows "http://host:port".
std::string targetOf(const std::string& url)
{
    return url.substr(url.find('/', std::string("http://").size()));
}

std::string eventText(const std::string& id, const std::string& payload)
{
    return R"({"eventId":")" + id + R"(","payload":)" + payload + "}";
}

std::size_t entriesIn(const char* folder)
{
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++n;
    return n;
}

TEST(BridgeServer, ServesThePageAtItsStartUrlWithProtectiveHeaders)
{
    Inbox inbox;
    auto session = BridgeSession::open(R"({"iface":"caps","x":"a b&c"})", inbox.owner());
    ASSERT_NE(session, nullptr);
    const auto port = std::to_string(session->port());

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
    EXPECT_EQ(reply.headers.at("Content-Security-Policy"),
              "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data:; "
              "connect-src ws://127.0.0.1:"
                  + port + " ws://localhost:" + port);

    auto other = BridgeSession::open("", inbox.owner());
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->port(), session->port()) << "one server per process";
    EXPECT_NE(other->token(), session->token());
}

TEST(BridgeServer, RefusesForeignRequestsAndServesNothingButThePage)
{
    Inbox inbox;
    auto session = BridgeSession::open("", inbox.owner());
    ASSERT_NE(session, nullptr);
    const auto token = session->token();
    const auto port = std::to_string(session->port());
    const auto nextPort = std::to_string(session->port() + 1);
    std::string wrong = token;
    wrong.back() = wrong.back() == '0' ? '1' : '0';

    struct Case
    {
        std::string target;
        std::string host;
        int status;
    };
    const Case cases[] = {
        { "/index.html?token=" + token, "127.0.0.1:" + port, 200 },
        { "/index.html?ui=%7B%7D&token=" + token, "localhost:" + port, 200 },
        { "/?token=" + token, "127.0.0.1:" + port, 200 },
        { "/index.html", "127.0.0.1:" + port, 403 },
        { "/index.html?token=", "127.0.0.1:" + port, 403 },
        { "/index.html?token=" + wrong, "127.0.0.1:" + port, 403 },
        { "/index.html?token=" + token.substr(0, 32), "127.0.0.1:" + port, 403 },
        { "/index.html?token=" + token + "0", "127.0.0.1:" + port, 403 },
        { "/index.html?xtoken=" + token, "127.0.0.1:" + port, 403 },
        { "/index.html?token=" + token, "evil.example:" + port, 403 },
        { "/index.html?token=" + token, "127.0.0.1", 403 },
        { "/index.html?token=" + token, "127.0.0.1:" + nextPort, 403 },
        { "/index.html?token=" + token, "", 403 },
        { "/style.css?token=" + wrong, "127.0.0.1:" + port, 403 },
        { "/style.css?token=" + token, "127.0.0.1:" + port, 404 },
        { "/bridge?token=" + token, "127.0.0.1:" + port, 404 },
        { "/index.html/x?token=" + token, "127.0.0.1:" + port, 404 },
        { "//index.html?token=" + token, "127.0.0.1:" + port, 404 },
    };
    for (const auto& c : cases)
    {
        const auto reply = httpGet(session->port(), c.target, c.host);
        EXPECT_EQ(reply.status, c.status) << c.target << " Host: " << c.host;
        if (c.status != 200)
        {
            EXPECT_EQ(reply.body.find("<title>"), std::string::npos) << c.target;
        }
    }
}

TEST(BridgeServer, OpensWebSocketsOnlyForItsOwnOriginAndToken)
{
    Inbox inbox;
    auto session = BridgeSession::open("", inbox.owner());
    ASSERT_NE(session, nullptr);
    const auto token = session->token();
    const auto port = std::to_string(session->port());
    const auto local = "127.0.0.1:" + port;
    const auto named = "localhost:" + port;

    struct Case
    {
        std::string target;
        std::string host;
        std::string origin;
        int status;
    };
    const Case cases[] = {
        { "/bridge?token=" + token, local, "http://" + local, 101 },
        { "/bridge?token=" + token, named, "http://" + named, 101 },
        { "/bridge?token=" + token, local, "http://" + named, 101 },
        { "/bridge?token=" + token, local, "", 403 },
        { "/bridge?token=" + token, local, "null", 403 },
        { "/bridge?token=" + token, local, "http://evil.example", 403 },
        { "/bridge?token=" + token, local, "http://" + local + ".evil.example", 403 },
        { "/bridge?token=" + token, local, "https://" + local, 403 },
        { "/bridge?token=" + token, local, "http://127.0.0.1:" + std::to_string(session->port() + 1), 403 },
        { "/bridge?token=" + token, "evil.example", "http://" + local, 403 },
        { "/bridge", local, "http://" + local, 403 },
        { "/bridge?token=" + token.substr(1), local, "http://" + local, 403 },
        { "/index.html?token=" + token, local, "http://" + local, 404 },
        { "/socket?token=" + token, local, "http://" + local, 404 },
    };
    int opened = 0;
    std::vector<std::unique_ptr<PageClient>> pages;
    for (const auto& c : cases)
    {
        pages.push_back(std::make_unique<PageClient>());
        EXPECT_EQ(pages.back()->connect(session->port(), c.target, c.host, c.origin), c.status)
            << c.target << " Host: " << c.host << " Origin: " << c.origin;
        opened += c.status == 101 ? 1 : 0;
    }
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
    ASSERT_TRUE(eventually([&] { return session->connectedPages() == 2; }));

    const auto call = eventText("__juce__invoke", R"({"name":"getState","params":[],"resultId":7})");
    ASSERT_TRUE(asking.sendText(call));
    const auto received = inbox.waitFor(1);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->second, call);

    const auto answer = eventText("__juce__complete", R"({"promiseId":7,"result":1})");
    session->send(received->first, answer);
    session->send(received->first + 1000, eventText("stray", "0")); // no such page: goes nowhere
    session->broadcast(eventText("tick", "1"));

    EXPECT_EQ(asking.read(), answer);
    EXPECT_EQ(asking.read(), eventText("tick", "1"));
    EXPECT_EQ(watching.read(), eventText("tick", "1")) << "the answer reached a page that did not ask";

    // Answers from any thread keep their order on the connection.
    std::thread other([&] {
        for (int i = 0; i < 100; ++i)
            session->send(received->first, eventText("n", std::to_string(i)));
    });
    other.join();
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(asking.read(), eventText("n", std::to_string(i)));
}

// Pages of one session stay healthy while a bad page of the same session is dropped.
class BadPage : public ::testing::Test
{
protected:
    Inbox inbox;
    std::unique_ptr<BridgeSession> session = BridgeSession::open("", inbox.owner());
    PageClient good;

    void SetUp() override
    {
        ASSERT_NE(session, nullptr);
        ASSERT_EQ(good.connectBridge(session->port(), session->token()), 101);
        ASSERT_TRUE(eventually([&] { return session->connectedPages() == 1; }));
    }

    void expectGoodPageStillWorks()
    {
        EXPECT_TRUE(eventually([&] { return session->connectedPages() == 1; }));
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
        EXPECT_EQ(inbox.size(), 0u) << c.name;
    }
    expectGoodPageStillWorks();
}

TEST_F(BadPage, AFloodOfMalformedMessagesDropsOnlyThatPage)
{
    PageClient bad;
    ASSERT_EQ(bad.connectBridge(session->port(), session->token()), 101);
    ASSERT_TRUE(eventually([&] { return session->connectedPages() == 2; }));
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
    const std::string largest = head + std::string(kBridgeMaxMessageBytes - head.size() - 2, 'x') + "\"}";
    ASSERT_EQ(largest.size(), kBridgeMaxMessageBytes);
    PageClient big;
    ASSERT_EQ(big.connectBridge(session->port(), session->token()), 101);
    ASSERT_TRUE(big.sendText(largest));
    const auto received = inbox.waitFor(1);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->second.size(), kBridgeMaxMessageBytes);

    const auto oversized = head + std::string(kBridgeMaxMessageBytes - head.size() - 1, 'x') + "\"}";
    big.sendText(oversized); // the server may close before it has all of it
    EXPECT_TRUE(big.closedByServer());
    EXPECT_EQ(inbox.size(), 1u);
    expectGoodPageStillWorks();
}

TEST_F(BadPage, AnOwnerCanCloseOnePage)
{
    PageClient bad;
    ASSERT_EQ(bad.connectBridge(session->port(), session->token()), 101);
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
    for (; sent < 2000 && session->connectedPages() == 2; ++sent)
    {
        const auto event = eventText("wave", payload);
        session->broadcast(event);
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
    const int port = a->port();
    const auto host = hostOf(*a);
    const auto tokenA = a->token();
    PageClient pageA;
    ASSERT_EQ(pageA.connectBridge(port, tokenA), 101);
    ASSERT_TRUE(eventually([&] { return a->connectedPages() == 1; }));

    a.reset();
    EXPECT_TRUE(pageA.closedByServer());
    EXPECT_EQ(httpGet(port, "/?token=" + tokenA, host).status, 403);
    EXPECT_EQ(httpGet(port, "/?token=" + b->token(), host).status, 200);

    b.reset();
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
        const auto link = std::filesystem::read_symlink(entry.path(), ec).string();
        const int fd = std::stoi(entry.path().filename().string());
        if (ec || link.rfind("socket:", 0) != 0 || fd == page.socketDescriptor())
            continue;
        ++sockets;
        EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << "descriptor " << fd;
    }
    EXPECT_GE(sockets, 2) << "the listening and the accepted socket";
}

TEST(BridgeServer, OpeningAndClosingLeaksNoThreadOrDescriptor)
{
    Inbox inbox;
    BridgeSession::open("", inbox.owner()); // first use: whatever the libraries set up once
    const auto descriptors = entriesIn("/proc/self/fd");
    const auto threads = entriesIn("/proc/self/task");

    for (int i = 0; i < 200; ++i)
    {
        auto session = BridgeSession::open("", inbox.owner());
        ASSERT_NE(session, nullptr);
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
    const auto folder = std::filesystem::temp_directory_path() / ("zelto-url-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto file = folder / "panel-url";
    {
        std::ofstream(file) << "stale";
    }
    std::filesystem::permissions(file, std::filesystem::perms::all);
    ::setenv("ZELTO_PANEL_URL_FILE", file.c_str(), 1);

    const auto readFile = [&] {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    Inbox inbox;
    auto first = BridgeSession::open("", inbox.owner());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(readFile(), first->startUrl());
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(httpGet(first->port(), targetOf(readFile()), hostOf(*first)).status, 200);

    auto second = BridgeSession::open("", inbox.owner());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(readFile(), second->startUrl());
    EXPECT_EQ(entriesIn(folder.c_str()), 1u) << "a temporary file was left behind";

    ::unsetenv("ZELTO_PANEL_URL_FILE");
    std::filesystem::remove_all(folder);
}

// A process copied by fork() while a session is open (as a web view may be started) must still be
// able to exit: it has the server's memory but not its network thread.
TEST(BridgeServer, AForkedCopyExitsWithoutWaitingForTheNetworkThread)
{
    Inbox inbox;
    auto session = BridgeSession::open("{}", inbox.owner());
    ASSERT_NE(session, nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        std::exit(0); // static destructors run here, as in the copy's exit
    int status = -1;
    pid_t done = 0;
    for (int i = 0; i < 100 && done == 0; ++i)
    {
        done = ::waitpid(child, &status, WNOHANG);
        if (done == 0)
            std::this_thread::sleep_for(20ms);
    }
    if (done == 0)
    {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    EXPECT_EQ(done, child) << "the copy hung at exit";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

} // namespace
} // namespace zelto
